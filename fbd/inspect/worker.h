#ifndef WORKER_H
#define WORKER_H

#include "inspectoptions.h"

// The worker: fbd-inspect started by the supervisor with the internal option --worker.
// It takes over the standard input and output it was started with as its channel, points
// both at the null device for the modules it loads, and inspects one module per request
// until the supervisor closes the channel.  After a module threw, it ends itself, since
// the process may be left unsound.  Returns the process's exit status.
// Stages are marked in `stageFile` when it is given, else sent as messages.
// Icons travel to the supervisor only when it draws them.
int runWorker(const InspectOptions &options, const QString &stageFile, bool withIcons);

#endif // WORKER_H
