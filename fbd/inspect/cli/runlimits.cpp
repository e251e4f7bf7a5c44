#include "cli/runlimits.h"

#include "model/wording.h"
#include "worker/modulechild.h"

#include <QtCore/qtextstream.h>

#include <algorithm>

#ifdef Q_OS_UNIX
#  include <sys/resource.h>
#endif

namespace {

// What the run opens for itself (its libraries' descriptors, the files it reads and
// writes, the modules it reads while it lists them), and what each worker holds: its
// channel, standard error, bwrap's status, its pidfd, its stage page, and while it
// starts the ends of its pipes and its arguments.
const int runDescriptors = 64;
const int workerDescriptors = 16;

} // namespace

int RunLimits::raiseDescriptorLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // poll() and select() take no more; nothing here needs more.
    const rlim_t most = 1 << 20;
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most ? int(most) : int(limit.rlim_cur);
#else
    return 0;
#endif
}

int RunLimits::workersFor(int wanted, int modules, int descriptors)
{
    int workers = std::min(wanted, modules);
    if (descriptors > 0)
        workers = std::min(workers, std::max(1, (descriptors - runDescriptors) / workerDescriptors));
    return std::max(workers, 0);
}

qint64 RunLimits::within(Resource resource, qint64 wanted)
{
#ifdef Q_OS_UNIX
    const int codes[] = {RLIMIT_AS, RLIMIT_CPU, RLIMIT_NPROC};
    rlimit limit{};
    if (getrlimit(codes[resource], &limit) != 0 || limit.rlim_max == RLIM_INFINITY)
        return wanted;
    const qint64 hard = qint64(std::min<rlim_t>(limit.rlim_max, rlim_t(1) << 62));
    return wanted <= 0 || wanted > hard ? hard : wanted;
#else
    Q_UNUSED(resource);
    return wanted;
#endif
}

namespace {

QString countText(qint64 value)
{
    return QString::number(value);
}

QString secondsText(qint64 value)
{
    return QString::number(value) + QStringLiteral(" s");
}

// Says that the run's hard limit bounds a module's, where it does.
qint64 bounded(RunLimits::Resource resource, qint64 wanted, const char *what, QString (*text)(qint64))
{
    const qint64 stands = RunLimits::within(resource, wanted);
    if (wanted > 0 && stands < wanted)
        QTextStream(stderr) << "fbd-inspect: each module's " << what << " is " << text(stands)
                            << ", not " << text(wanted) << ": the run's hard limit is lower\n";
    return stands;
}

} // namespace

RunLimits RunLimits::of(qint64 memoryBytes, int cpuSeconds, int tasks)
{
    RunLimits limits;
    limits.memoryBytes = bounded(Memory, memoryBytes, "memory limit", sizeText);
    limits.cpuSeconds = int(bounded(CpuTime, cpuSeconds, "processor time limit", secondsText));
    if (tasks > 0)
        limits.tasks = int(bounded(Tasks, tasks, "task limit", countText));
    return limits;
}

QStringList RunLimits::workerArguments() const
{
    QStringList arguments;
    if (cpuSeconds > 0)
        arguments << QStringLiteral("--cpu-limit") << QString::number(cpuSeconds);
    if (memoryBytes > 0)
        arguments << QStringLiteral("--memory-limit") << QString::number(memoryBytes);
    return arguments;
}
