#include "process/unixcalls.h"

#include <QtCore/qglobal.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

int openPidfd(pid_t pid)
{
#if defined(Q_OS_LINUX) && defined(SYS_pidfd_open)
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

void signalProcess(int pidfd, pid_t pid, int signal)
{
#if defined(Q_OS_LINUX) && defined(SYS_pidfd_send_signal)
    if (pidfd >= 0 && syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u) == 0)
        return;
    // Gone already: nothing to send, least of all to whoever has its pid now.
    if (pidfd >= 0 && errno == ESRCH)
        return;
#else
    Q_UNUSED(pidfd);
#endif
    kill(pid, signal);
}

bool endedUnreaped(pid_t pid, int *waitStatus)
{
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            *waitStatus = SIGKILL; // not ours: never a clean end
            return true;
        }
        if (info.si_pid != pid)
            return false;
        // The wait status waitpid() will give, from what waitid() says.
        *waitStatus = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8
            : (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
        return true;
    }
}

bool awaitEnd(int pidfd, pid_t pid, int milliseconds)
{
    for (int waited = 0;;) {
        int ignored = 0;
        if (endedUnreaped(pid, &ignored))
            return true;
        if (waited >= milliseconds)
            return false;
        // Its end, on its pidfd; without one, looked at every 2 ms.
        const int slice = pidfd >= 0 ? milliseconds - waited : 2;
        if (pidfd >= 0) {
            pollfd ended{pidfd, POLLIN, 0};
            if (poll(&ended, 1, slice) < 0 && errno != EINTR)
                sleepMilliseconds(2);
        } else {
            sleepMilliseconds(slice);
        }
        // The clock is not read here (it is not async-signal-safe to): a slice is counted
        // whole, which at worst ends the wait early.
        waited += slice > 0 ? slice : 1;
    }
}

namespace {

const int deepestTree = 32;

#ifdef Q_OS_LINUX
// What the kernel lists of a folder, without the C library's allocations.
struct DirectoryEntry
{
    quint64 inode;
    qint64 offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};
#endif

// Empties the folder open as `folder`, and closes it.
void emptyFolder(int folder, int depth)
{
#ifdef Q_OS_LINUX
    char buffer[2048];
    for (;;) {
        const long got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (got <= 0)
            break;
        bool removed = false;
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const DirectoryEntry *>(buffer + at);
            at += entry->length;
            const char *const name = entry->name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if (unlinkat(folder, name, 0) == 0) {
                removed = true;
                continue;
            }
            if (depth >= deepestTree)
                continue;
            const int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                emptyFolder(inner, depth + 1);
                removed = unlinkat(folder, name, AT_REMOVEDIR) == 0 || removed;
            }
        }
        // What was removed moves what is left: the listing starts again.
        if (removed)
            lseek(folder, 0, SEEK_SET);
        else
            break;
    }
#else
    Q_UNUSED(depth);
#endif
    ::close(folder);
}

// The first failed call: its name, and its errno as text, made once.
char failedCall[160] = {};

void append(char *to, size_t size, const char *text)
{
    size_t at = strlen(to);
    for (; *text && at + 1 < size; ++text)
        to[at++] = *text;
    to[at] = '\0';
}

} // namespace

void removeTree(const char *path)
{
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0)
        emptyFolder(folder, 0);
    rmdir(path);
}

bool checkedCall(const char *name, long result)
{
    if (result != -1)
        return true;
    const int error = errno;
    if (failedCall[0] == '\0') {
        append(failedCall, sizeof failedCall, name);
        append(failedCall, sizeof failedCall, ": ");
#ifdef __GLIBC__
        // The C library's own table, only read: no locale, no lock.
        const char *const text = strerrordesc_np(error);
#else
        const char *const text = nullptr;
#endif
        if (text) {
            append(failedCall, sizeof failedCall, text);
        } else {
            char number[24] = {};
            int at = int(sizeof number) - 1;
            for (unsigned value = unsigned(error); at == int(sizeof number) - 1 || value > 0; value /= 10)
                number[--at] = char('0' + value % 10);
            append(failedCall, sizeof failedCall, "errno ");
            append(failedCall, sizeof failedCall, number + at);
        }
    }
    errno = error;
    return false;
}

const char *failedCallText()
{
    return failedCall;
}
