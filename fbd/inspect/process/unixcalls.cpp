/*
 * Small stateless wrappers over system calls; reap() alone reports a result, the others return
 * nothing.
 */
#include "process/unixcalls.h"

#include <QtCore/qglobal.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#  include <sys/syscall.h>
#endif

void sleepMilliseconds(int milliseconds)
{
    // Must stay below 1000, as all of it goes into tv_nsec; after a signal nanosleep writes back
    // the time left.
    timespec pause{0, long(milliseconds) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

void closeFrom(int lowest)
{
#if defined(Q_OS_LINUX) && defined(SYS_close_range)
    if (syscall(SYS_close_range, unsigned(lowest), ~0u, 0u) == 0)
        return;
#endif
    // An unlimited or larger limit is capped at 65536, which bounds the loop.
    rlimit limit{};
    const int highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
        ? int(limit.rlim_cur) : 65536;
    for (int fd = lowest; fd < highest; ++fd)
        ::close(fd);
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void closeFd(int *fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

bool reap(pid_t pid, int milliseconds, int *status)
{
    for (int waited = 0;; waited += 2) {
        const pid_t got = waitpid(pid, status, WNOHANG);
        // ECHILD also counts as done, and leaves *status as the caller set it.
        if (got == pid || (got < 0 && errno != EINTR))
            return true;
        if (waited >= milliseconds)
            return false;
        sleepMilliseconds(2);
    }
}
