#ifndef WORKER_H
#define WORKER_H

#include "inspection/inspectoptions.h"
#include "worker/layers.h"

#include <QtCore/qstring.h>

// Where the worker marks its stages: a descriptor it was handed, or a file.
struct StageSource
{
    int descriptor = -1;
    QString file;
};

// The walls the worker puts up before the first module, and what they let it read and
// write.  A wall that cannot be put up ends the worker, saying why.
struct WorkerWalls
{
    Layers::Walls walls;
    Layers::Paths paths;
};

// The worker: fbd-inspect started by the supervisor with the internal option --worker.
// It takes over the standard input and output it was started with as its channel, points
// both at the null device for the modules it loads, and inspects one module per request
// until the supervisor closes the channel.  After each module it checks that it is as it
// was before; after a module threw or left something behind, it reports and ends itself.
// Returns the process's exit status.  Icons travel to the supervisor only when it draws.
int workerMain(const InspectOptions &options, const StageSource &stages, bool withIcons,
               const WorkerWalls &walls);

#endif // WORKER_H
