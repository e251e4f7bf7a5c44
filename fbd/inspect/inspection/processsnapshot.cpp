#include "inspection/processsnapshot.h"

#include "inspection/processmaps.h"
#include "model/wording.h"

#ifdef Q_OS_LINUX
#  include "process/childprocesses.h"
#endif

#include <QtCore/qstringlist.h>

#ifdef Q_OS_UNIX
#  include <cerrno>
#  include <csignal>
#  include <cstdio>
#  include <cstring>
#  include <dirent.h>
#  include <algorithm>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// The process's threads: the entries of /proc/self/task, read in one go where they fit.
int threadCount()
{
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int threads = 0;
    alignas(8) char buffer[8192];
    long got;
    while ((got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            if (entry->d_name[0] != '.')
                ++threads;
            at += entry->d_reclen;
        }
    }
    close(fd);
    return threads;
}

// Our child processes, dead or alive: one system call tells whether there is any, and
// only then are they counted.
int childCount()
{
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) != 0)
        return 0; // ECHILD: none
    // Counted only now that there is one at least; a zombie that is gone since counts.
    const int children = int(childProcesses(getpid()).size());
    return std::max(children, 1);
}
#endif

} // namespace

ProcessSnapshot::Identity ProcessSnapshot::identityOf(int descriptor)
{
#ifdef Q_OS_UNIX
    struct stat status{};
    if (fstat(descriptor, &status) == 0)
        return Identity{quint64(status.st_dev), quint64(status.st_ino)};
#else
    Q_UNUSED(descriptor);
#endif
    return Identity();
}

namespace {

// This process's maps, opened when the page is first looked at in it (a fork's are its
// own), and kept: a module may have kept this process from opening anything since.
int mapsOfThisProcess = -1;
#ifdef Q_OS_UNIX
pid_t mapsOpenedIn = 0;
#endif

} // namespace

ProcessSnapshot::Identity ProcessSnapshot::identityOfMapping(const void *page, bool capturing)
{
    // The file behind the page's mapping, by the address it is mapped at, as the maps
    // say both times: /proc/self/map_files, which would name it, needs CAP_SYS_ADMIN.
#ifdef Q_OS_UNIX
    if (capturing && mapsOpenedIn != getpid()) {
        if (mapsOfThisProcess >= 0)
            ::close(mapsOfThisProcess);
        mapsOfThisProcess = ProcessMaps::open();
        mapsOpenedIn = getpid();
    }
#else
    Q_UNUSED(capturing);
#endif
    const ProcessMaps::MappedFile file = ProcessMaps::at(page, mapsOfThisProcess);
    return file.found ? Identity{file.device, file.inode} : Identity();
}

bool ProcessSnapshot::singleThreaded()
{
#ifdef Q_OS_LINUX
    return threadCount() == 1;
#else
    return true;
#endif
}

void ProcessSnapshot::capture(const QVector<int> &descriptors, const void *page)
{
#ifdef Q_OS_LINUX
    m_threads = threadCount();
#endif
    m_descriptors = descriptors;
    m_identities.clear();
    for (const int descriptor : descriptors)
        m_identities.append(identityOf(descriptor));
    m_page = page;
    if (page)
        m_pageIdentity = identityOfMapping(page, true);
}

QString ProcessSnapshot::leftBehind(bool children) const
{
    QStringList found;
#ifndef Q_OS_LINUX
    Q_UNUSED(children);
#else
    const int threads = threadCount();
    if (threads > m_threads)
        found << counted(threads - m_threads, "thread still runs after unload",
                         "threads still run after unload");
    if (const int count = children ? childCount() : 0)
        found << counted(count, "child process", "child processes");
#endif
    for (int i = 0; i < m_descriptors.size(); ++i) {
        if (!(identityOf(m_descriptors.at(i)) == m_identities.at(i))) {
            found << QStringLiteral("the channel to fbd-inspect was replaced");
            break;
        }
    }
    if (m_page && !(identityOfMapping(m_page) == m_pageIdentity))
        found << QStringLiteral("the stage page was replaced");
    return found.join(QStringLiteral(", "));
}
