#ifndef WORKER_H
#define WORKER_H

#include "confinement/confinement.h"
#include "inspection/inspectoptions.h"
#include "worker/modulechild.h"

#include <QtCore/qstring.h>

// Where the worker marks its stages: a descriptor it was handed, or a file.
struct StageSource
{
    int descriptor = -1;
    QString file;
};

// The confinement the worker puts up before the first module, what it lets every module's
// process read and write, and that process's limits.  A layer that cannot be put up ends
// the worker, saying why.
struct WorkerConfinement
{
    Confinement::Available available;
    Confinement::Paths paths;   // paths.writable: the module's private folders, emptied after it
    bool inSandbox = false; // the worker runs in the namespaces, below the subreaper
    ModuleChild::Limits limits;
    int cpu = -1;           // the one CPU it and its modules' processes run on, or -1
};

// The variable its supervisor sets for a worker, with the value "1": --worker and the
// worker's other options are refused where it is not set, as on a command line.
constexpr char workerHandshakeVariable[] = "FBD_INSPECT_STARTED_AS_WORKER";

// The worker: fbd-inspect started by the supervisor with the internal option --worker.
// It takes over the standard input and output it was started with as its channel, points
// both at the null device, makes ready all that every module needs, and loads no module
// itself: on Linux, for each request it forks a process that inspects that one module,
// reports and ends (worker/modulechild), and then tells how that process ended and what
// it left; after anything was left, it ends itself.  Elsewhere it inspects one module in
// its own process and ends.  Returns the process's exit status.  Icons travel to the
// supervisor only when it draws.
int workerMain(const InspectOptions &options, const StageSource &stages, bool withIcons,
               const WorkerConfinement &confinement);

#endif // WORKER_H
