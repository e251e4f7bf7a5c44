#include "process/runningworkers.h"

#include "process/unixcalls.h"

#include <csignal>

namespace {

// How long a worker's tree may take to end once told to, before its head is killed.
const int endMilliseconds = 5000;

WorkerSlot runningWorkers[256];

} // namespace

WorkerSlot *takeWorkerSlot(pid_t pid)
{
    for (WorkerSlot &slot : runningWorkers) {
        pid_t free = 0;
        if (slot.pid.compare_exchange_strong(free, pid)) {
            slot.namespacePid = 0;
            return &slot;
        }
    }
    return nullptr;
}

int endWorkerTree(pid_t pid, pid_t namespacePid)
{
    int status = 0;
    if (namespacePid > 0)
        kill(namespacePid, SIGKILL);
    else
        kill(pid, SIGTERM);
    if (!reap(pid, endMilliseconds, &status)) {
        kill(pid, SIGKILL);
        reap(pid, endMilliseconds, &status);
    }
    return status;
}

void endEveryRunningWorker()
{
    for (WorkerSlot &slot : runningWorkers) {
        const pid_t pid = slot.pid.exchange(0);
        if (pid > 0)
            endWorkerTree(pid, slot.namespacePid);
    }
}
