#include "process/runningworkers.h"

#include "process/unixcalls.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include <climits>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long a worker's tree may take to end once told to, before its head is killed.
const int endMilliseconds = 5000;
// How long the handler waits for the starts under way: each is a fork and a few system
// calls, unless the machine is swamped.
const int startsMilliseconds = 10000;

// Made once, before any worker thread, and never freed: the handler may read it at any
// moment.
std::atomic<WorkerSlot *> slotTable{nullptr};
std::atomic<int> slotCount{0};

// A worker's own folder, with the confinement alone: `named` from before the worker's
// process makes it until it is removed.
struct ScratchSlot
{
    std::atomic<bool> taken{false};
    std::atomic<bool> named{false};
    char path[PATH_MAX] = {};
};
std::atomic<ScratchSlot *> scratchTable{nullptr};

std::atomic<bool> stopping{false};
std::atomic<int> startsUnderWay{0};

} // namespace

bool reserveWorkerSlots(int workers)
{
    if (slotTable.load())
        return slotCount.load() >= workers;
    WorkerSlot *table = new (std::nothrow) WorkerSlot[size_t(workers > 0 ? workers : 1)];
    if (!table)
        return false;
    ScratchSlot *const scratch = new (std::nothrow) ScratchSlot[size_t(workers > 0 ? workers : 1)];
    if (!scratch) {
        delete[] table;
        return false;
    }
    scratchTable = scratch;
    slotTable = table;
    slotCount = workers > 0 ? workers : 1;
    return true;
}

bool beginWorkerStart()
{
    // The count first, then the flag: a handler that has set the flag either sees this
    // start under way and waits for its slot, or this start sees the flag.
    startsUnderWay.fetch_add(1);
    if (!stopping.load())
        return true;
    startsUnderWay.fetch_sub(1);
    return false;
}

void endWorkerStart()
{
    startsUnderWay.fetch_sub(1);
}

bool workersStopping()
{
    return stopping.load();
}

WorkerSlot *takeWorkerSlot(pid_t pid, int pidfd, int life)
{
    WorkerSlot *const table = slotTable.load();
    const int count = slotCount.load();
    for (int i = 0; table && i < count; ++i) {
        WorkerSlot &slot = table[i];
        pid_t free = 0;
        if (slot.pid.compare_exchange_strong(free, pid)) {
            slot.pidfd = pidfd;
            slot.namespacePid = 0;
            slot.namespacePidfd = -1;
            slot.life = life;
            return &slot;
        }
    }
    return nullptr;
}

namespace {

void closeLife(WorkerSlot *slot)
{
    const int fd = slot->life.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

void giveWorkerSlotBack(WorkerSlot *slot, pid_t pid)
{
    if (!slot || !slot->pid.compare_exchange_strong(pid, 0))
        return;
    // Ours again: what it held goes.
    closeLife(slot);
    const int fd = slot->namespacePidfd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void nameNamespace(WorkerSlot *slot, pid_t namespacePid)
{
    // Its pidfd at once, while bwrap, which alone would reap it, has not ended.
    slot->namespacePidfd = openPidfd(namespacePid);
    slot->namespacePid = namespacePid;
}

namespace {

// Tells a worker's tree to end, and waits for nothing.
// The sandbox's first process, once known, and nothing else: bwrap ends after it, once
// its namespace is empty, so that bwrap reaped is the sandbox gone.  Before that, bwrap's
// guard, at the end of its pipe: bwrap has not yet made the sandbox, or its first
// process is still in bwrap's group, or dies with bwrap (--die-with-parent).
void signalWorkerTree(WorkerSlot *slot, pid_t pid)
{
    const pid_t namespacePid = slot->namespacePid.load();
    if (namespacePid > 0)
        signalProcess(slot->namespacePidfd.load(), namespacePid, SIGKILL);
    else if (slot->life.load() >= 0)
        closeLife(slot);
    else
        signalProcess(slot->pidfd.load(), pid, SIGTERM);
}

// Waits for the head to end, killed if it has not within endMilliseconds, and leaves it
// unreaped; its wait status.
int awaitWorker(const WorkerSlot &slot, pid_t pid)
{
    const int pidfd = slot.pidfd.load();
    if (!awaitEnd(pidfd, pid, endMilliseconds)) {
        signalProcess(pidfd, pid, SIGKILL);
        awaitEnd(pidfd, pid, endMilliseconds);
    }
    int status = SIGKILL;
    endedUnreaped(pid, &status);
    return status;
}

} // namespace

int endWorkerTree(const WorkerSlot &slot)
{
    WorkerSlot &told = const_cast<WorkerSlot &>(slot);
    const pid_t pid = slot.pid.load();
    signalWorkerTree(&told, pid);
    return awaitWorker(slot, pid);
}

int nameScratchFolder(const char *path)
{
    ScratchSlot *const table = scratchTable.load();
    if (!table || strlen(path) >= PATH_MAX)
        return -1;
    // One step of a start: the handler waits for it, so that it never misses a folder
    // being named, nor a folder named after it has looked.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int named = -1;
    if (beginWorkerStart()) {
        for (int i = 0; i < slotCount.load() && named < 0; ++i) {
            bool free = false;
            if (!table[i].taken.compare_exchange_strong(free, true))
                continue;
            strcpy(table[i].path, path);
            table[i].named = true;
            named = i;
        }
        endWorkerStart();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return named;
}

const char *scratchFolderPath(int index)
{
    return scratchTable.load()[index].path;
}

void removeScratchFolder(int index, bool made)
{
    ScratchSlot &slot = scratchTable.load()[index];
    // Left to the handler once it has begun: it removes every folder named.
    if (stopping.load())
        return;
    slot.named = false;
    if (made)
        removeTree(slot.path);
    slot.taken = false;
}

void stopEveryWorker()
{
    stopping = true;
    for (int waited = 0; startsUnderWay.load() > 0 && waited < startsMilliseconds; ++waited)
        sleepMilliseconds(1);
    WorkerSlot *const table = slotTable.load();
    const int count = slotCount.load();
    // All told first, then all reaped: the trees end side by side.  A session that
    // gives its slot back from now on leaves its worker unreaped, so that no pid read
    // here is another process's by the time it is signalled.
    for (int i = 0; table && i < count; ++i) {
        const pid_t pid = table[i].pid.load();
        if (pid > 0)
            signalWorkerTree(&table[i], pid);
    }
    for (int i = 0; table && i < count; ++i) {
        const pid_t pid = table[i].pid.load();
        if (pid <= 0)
            continue;
        awaitWorker(table[i], pid);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    // No worker is left to write into its folder.
    ScratchSlot *const scratch = scratchTable.load();
    for (int i = 0; scratch && i < count; ++i) {
        if (scratch[i].named.load())
            removeTree(scratch[i].path);
    }
}
