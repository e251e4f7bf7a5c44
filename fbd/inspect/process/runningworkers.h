#ifndef RUNNINGWORKERS_H
#define RUNNINGWORKERS_H

#include <atomic>

#include <sys/types.h>

// The workers that run, in a table that a handler of a terminating signal may read: it
// may read nothing else.
struct WorkerSlot
{
    std::atomic<pid_t> pid{0};          // our child: bwrap, or the keeper
    std::atomic<pid_t> namespacePid{0}; // the sandbox's first process, seen from here
};

// A free slot for `pid`, or null when all are taken.
WorkerSlot *takeWorkerSlot(pid_t pid);

// Ends the tree of one worker and reaps its head; async-signal-safe.  The sandbox's
// first process takes the namespace with it when it dies, and bwrap then ends; the keeper
// ends what is below it when told to.  Returns the head's wait status.
int endWorkerTree(pid_t pid, pid_t namespacePid);

// Ends every worker in the table, with what it started; async-signal-safe.
void endEveryRunningWorker();

#endif // RUNNINGWORKERS_H
