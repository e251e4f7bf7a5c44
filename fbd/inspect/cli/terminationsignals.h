#ifndef TERMINATIONSIGNALS_H
#define TERMINATIONSIGNALS_H

// On SIGINT, SIGTERM or SIGHUP the run stops every worker start from then on (the first
// thing the handler does), ends every worker with everything it started, a worker that
// was starting as the signal came included, and then ends by the same signal.  A reader
// that went away (SIGPIPE) is told by the failing write instead, so that the run can end
// quietly.
void installTerminationHandlers();

#endif // TERMINATIONSIGNALS_H
