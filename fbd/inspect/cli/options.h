#ifndef OPTIONS_H
#define OPTIONS_H

#include "cli/orchestration.h"
#include "inspection/inspectoptions.h"
#include "worker/workermain.h"

#include <QtCore/qstringlist.h>

// What the command line asks for: a run over the named paths, or, with the internal
// option --worker, a worker of such a run.
struct CommandLine
{
    bool worker = false;
    InspectOptions inspect; // either process
    StageSource stages;     // the worker's
    bool withIcons = false; // the worker's
    WorkerConfinement confinement;      // the worker's
    RunOptions run;         // the run's
};

// Reads `arguments` (the program's name first) by the table of options.  False on a
// usage error, which is said on standard error, with the exit status in `status`;
// --help and --version end the process.
bool parseCommandLine(const QStringList &arguments, CommandLine *line, int *status);

#endif // OPTIONS_H
