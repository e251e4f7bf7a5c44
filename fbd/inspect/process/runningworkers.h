#ifndef RUNNINGWORKERS_H
#define RUNNINGWORKERS_H

#include <atomic>

#include <sys/types.h>

// The workers that run, in a table that a handler of a terminating signal may read: it
// may read nothing else.  The table has a slot for every worker the run may have at once,
// made before any of them starts.
struct WorkerSlot
{
    std::atomic<pid_t> pid{0};          // our child: bwrap, or the keeper
    std::atomic<pid_t> namespacePid{0}; // the sandbox's first process, seen from here
    std::atomic<bool> ownGroup{false};  // `pid` leads a process group of its own (bwrap)
};

// Makes a slot for each of `workers` workers at once; before any worker starts, and
// before any thread that starts one.  False when the table cannot be had, or when it is
// there already with fewer slots.
bool reserveWorkerSlots(int workers);

// Starting a worker is one step for a terminating signal's handler, which waits for
// every start under way to have taken its slot before it ends the workers.  False (and
// nothing begun) once the run is being stopped.  The caller blocks the terminating
// signals from before it begins until it has ended, so that the handler never waits on
// its own thread.
bool beginWorkerStart();
void endWorkerStart();
// Whether a terminating signal has asked every worker to end.
bool workersStopping();

// A free slot for `pid`, or null when all are taken.
WorkerSlot *takeWorkerSlot(pid_t pid, bool ownGroup);
// The slot free again, unless the handler has taken it already.
void giveWorkerSlotBack(WorkerSlot *slot, pid_t pid);

// Ends the tree of one worker and reaps its head; async-signal-safe.  The sandbox's
// first process takes the namespace with it when it dies, and bwrap, killed with its
// whole process group (which holds the sandbox's first process until it makes a session
// of its own, and what bwrap forks before it), takes the rest; the keeper ends what is
// below it when told to.  Returns the head's wait status.
int endWorkerTree(pid_t pid, pid_t namespacePid, bool ownGroup);

// For the handler of a terminating signal: no worker starts any more, and every one in
// the table ends, with what it started; async-signal-safe.
void stopEveryWorker();

#endif // RUNNINGWORKERS_H
