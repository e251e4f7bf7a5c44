#ifndef WORKER_H
#define WORKER_H

#include "inspectoptions.h"

// The worker: fbd-inspect started by the supervisor with the internal option --worker.
// It takes over the standard input and output it was started with as its channel, points
// both at the null device for the modules it loads, and inspects one module per request
// until the supervisor closes the channel.  After a module threw, it ends itself, since
// the process may be left unsound.  Returns the process's exit status.
int runWorker(const InspectOptions &options);

#endif // WORKER_H
