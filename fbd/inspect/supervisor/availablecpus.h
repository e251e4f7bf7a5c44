#ifndef AVAILABLECPUS_H
#define AVAILABLECPUS_H

#include <QtCore/qthread.h>

#include <algorithm>

#ifdef Q_OS_LINUX
#  include <sched.h>
#endif

// The CPUs this process may run on, which may be fewer than the machine has: the default
// number of workers.
inline int availableCpus()
{
#ifdef Q_OS_LINUX
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    return std::max(1, QThread::idealThreadCount());
}

#endif // AVAILABLECPUS_H
