#ifndef SUBREAPER_H
#define SUBREAPER_H

// The subreaper of a plain worker (Unix), the first thing its process does: forks, runs
// the worker in the child and, in the parent, waits for it and then ends every process
// left below it, as their subreaper.  Returns in the worker only; the subreaper ends the
// process with the worker's exit status, passed on as exitcode.h says.  Called before
// anything else in the process starts, with the worker's command line.
void subreaperMain(int argc, char *argv[]);

#endif // SUBREAPER_H
