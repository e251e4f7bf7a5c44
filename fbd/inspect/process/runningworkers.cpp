#include "process/runningworkers.h"

#include "process/unixcalls.h"

#include <csignal>
#include <new>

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

WorkerSlot *takeWorkerSlot(pid_t pid, bool ownGroup)
{
    WorkerSlot *const table = slotTable.load();
    const int count = slotCount.load();
    for (int i = 0; table && i < count; ++i) {
        WorkerSlot &slot = table[i];
        pid_t free = 0;
        if (slot.pid.compare_exchange_strong(free, pid)) {
            slot.namespacePid = 0;
            slot.ownGroup = ownGroup;
            return &slot;
        }
    }
    return nullptr;
}

void giveWorkerSlotBack(WorkerSlot *slot, pid_t pid)
{
    if (slot)
        slot->pid.compare_exchange_strong(pid, 0);
}

namespace {

// Tells a worker's tree to end, and waits for nothing.
// The sandbox's first process, once known, and nothing else: bwrap ends after it, once
// its namespace is empty, so that bwrap reaped is the sandbox gone.  Before that, bwrap
// with its group: it has not yet made the sandbox, or its first process is still in the
// group, or the process dies with bwrap (--die-with-parent).
void signalWorkerTree(pid_t pid, pid_t namespacePid, bool ownGroup)
{
    if (namespacePid > 0)
        kill(namespacePid, SIGKILL);
    else if (ownGroup)
        kill(-pid, SIGKILL);
    else
        kill(pid, SIGTERM);
}

int reapWorker(pid_t pid, bool ownGroup)
{
    int status = 0;
    if (!reap(pid, endMilliseconds, &status)) {
        kill(ownGroup ? -pid : pid, SIGKILL);
        reap(pid, endMilliseconds, &status);
    }
    return status;
}

} // namespace

int endWorkerTree(pid_t pid, pid_t namespacePid, bool ownGroup)
{
    signalWorkerTree(pid, namespacePid, ownGroup);
    return reapWorker(pid, ownGroup);
}

void stopEveryWorker()
{
    stopping = true;
    for (int waited = 0; startsUnderWay.load() > 0 && waited < startsMilliseconds; ++waited)
        sleepMilliseconds(1);
    WorkerSlot *const table = slotTable.load();
    const int count = slotCount.load();
    // All told first, then all reaped: the trees end side by side.
    for (int i = 0; table && i < count; ++i) {
        const pid_t pid = table[i].pid.load();
        if (pid > 0)
            signalWorkerTree(pid, table[i].namespacePid, table[i].ownGroup);
    }
    for (int i = 0; table && i < count; ++i) {
        const pid_t pid = table[i].pid.exchange(0);
        if (pid > 0)
            reapWorker(pid, table[i].ownGroup);
    }
}
