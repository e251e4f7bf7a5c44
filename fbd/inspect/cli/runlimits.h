#ifndef RUNLIMITS_H
#define RUNLIMITS_H

#include <QtCore/qstringlist.h>

// The limits of the run are the run's: what it may open sizes its pool, and its hard
// limits bound what each module's process is given (a process cannot raise a hard
// limit, and a module's limit set above it would fail every module).  Each one that
// gives way is said once, on standard error; what stood goes into the JSON run object.
struct RunLimits
{
    qint64 memoryBytes = 0; // each module's address space; 0 for none
    int cpuSeconds = 0;     // each module's processor time; 0 for none
    int tasks = 0;          // each module's tasks, in the sandbox; 0 for none
    int descriptors = 0;    // what the run may open, once raised; 0 where unknown

    // The soft limit on open descriptors raised to the hard one, before anything is
    // opened; the number that stands.
    static int raiseDescriptorLimit();

    // Workers for `wanted` (--jobs, or the processors) and `modules`, as many as
    // `descriptors` allow (0: no bound).
    static int workersFor(int wanted, int modules, int descriptors);

    enum Resource { Memory, CpuTime, Tasks };
    // `wanted` of the resource (0 for none) within the run's hard limit of it, which is
    // what stands when there is one and `wanted` is larger or none.  Off Unix, `wanted`.
    static qint64 within(Resource resource, qint64 wanted);

    // The limits that stand for each module: `memoryBytes`, `cpuSeconds` and, in the
    // sandbox, `tasks` as wanted, each within the run's hard limit, said once where that
    // is lower.
    static RunLimits of(qint64 memoryBytes, int cpuSeconds, int tasks);
    // The worker's options for them; the task limit is the sandbox's to give.
    QStringList workerArguments() const;
};

#endif // RUNLIMITS_H
