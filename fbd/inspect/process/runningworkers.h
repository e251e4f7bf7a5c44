#ifndef RUNNINGWORKERS_H
#define RUNNINGWORKERS_H

#include <atomic>

#include <sys/types.h>

// The workers that run, in a table that a handler of a terminating signal may read: it
// may read nothing else.  The table has a slot for every worker the run may have at once,
// made before any of them starts.
struct WorkerSlot
{
    std::atomic<pid_t> pid{0};          // our child: bwrap's guard, or the subreaper
    std::atomic<int> pidfd{-1};         // its pidfd, or -1
    std::atomic<pid_t> namespacePid{0}; // the sandbox's first process, seen from here
    std::atomic<int> namespacePidfd{-1}; // its pidfd, or -1
    std::atomic<int> life{-1};          // bwrap's guard's pipe; -1 for the subreaper, or once closed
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

// A free slot for `pid` (with its pidfd, and the pipe of bwrap's guard, which the slot
// then holds and closes), or null when all are taken.
WorkerSlot *takeWorkerSlot(pid_t pid, int pidfd, int life);
// The slot free again, unless the handler has taken it already; its worker is to be
// reaped after, by its owner, unless workersStopping() (then the handler reaps it).
void giveWorkerSlotBack(WorkerSlot *slot, pid_t pid);
// The sandbox's first process, named once bwrap has said it.
void nameNamespace(WorkerSlot *slot, pid_t namespacePid);

// Ends the tree of one worker and awaits its head's end, without reaping it (its pid is
// not free for another process until its owner has given its slot back); async-signal-
// safe.  The sandbox's first process takes the namespace with it when it dies, and
// bwrap's guard, told by its pipe's end, ends bwrap with its whole process group (which
// holds the sandbox's first process until it makes a session of its own, and what bwrap
// forks before it), and then itself; the subreaper ends what is below it when told to.
// Returns the head's wait status.
int endWorkerTree(const WorkerSlot &slot);

// For the handler of a terminating signal: no worker starts any more, and every one in
// the table ends, with what it started, and then every worker's own folder is removed;
// async-signal-safe.
void stopEveryWorker();

// A worker's own folder (supervisor/scratchfolder), `path`, named in a table of its own
// with a place for each worker slot, which the handler reads; the worker's process makes
// it (WorkerProcess::start).  Named as one step of a start, which the handler waits for:
// the index of its place, or -1 when the table is full or the run is being stopped.
int nameScratchFolder(const char *path);
const char *scratchFolderPath(int index);
// Removes it with everything in it, unless not `made` (by a start that failed: the name
// may be another's), and frees its place.
void removeScratchFolder(int index, bool made);

#endif // RUNNINGWORKERS_H
