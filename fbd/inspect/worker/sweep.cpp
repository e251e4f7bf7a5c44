#include "worker/sweep.h"

#include "model/wording.h"

#include <QtCore/qfile.h>
#include <QtCore/qhash.h>

#include <algorithm>
#include <initializer_list>

#ifdef Q_OS_LINUX
#  include "process/childprocesses.h"

#  include <cerrno>
#  include <cstdio>
#  include <cstdlib>
#  include <cstring>
#  include <dirent.h>
#  include <fcntl.h>
#  include <ftw.h>
#  include <mqueue.h>
#  include <sched.h>
#  include <sys/ipc.h>
#  include <sys/msg.h>
#  include <sys/resource.h>
#  include <sys/sem.h>
#  include <sys/shm.h>
#  include <sys/stat.h>
#  include <sys/syscall.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// Whether the task `pid` has a child but `ours`, from its own list of children; true
// where the list cannot be read whole.
bool hasChildBut(pid_t pid, std::initializer_list<pid_t> ours)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", int(pid), int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char list[256];
    const ssize_t got = read(fd, list, sizeof list - 1);
    close(fd);
    if (got < 0 || got == ssize_t(sizeof list - 1))
        return true;
    list[got] = '\0';
    for (char *at = list, *end = nullptr;; at = end) {
        const long child = strtol(at, &end, 10);
        if (end == at)
            return false;
        if (std::find(ours.begin(), ours.end(), pid_t(child)) == ours.end())
            return true;
    }
}

// The processes in this PID namespace but the subreaper, us and `ours`.
int processesBut(std::initializer_list<pid_t> ours)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    const pid_t self = getpid();
    int found = 0;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        found += pid > 1 && *end == '\0' && pid != self
            && std::find(ours.begin(), ours.end(), pid_t(pid)) == ours.end();
    }
    closedir(proc);
    return found;
}

// The processes alive in this PID namespace but the subreaper, us and `ready`; zombies are
// reaped.
int otherProcesses(bool inSandbox, pid_t ready)
{
    // Everything a module started that outlived it is ours, as its subreaper (in the
    // sandbox too: nothing else runs there but the subreaper, which starts us alone), so
    // that the last reaping call, or our list of children, tells whether there is any,
    // and only then are they counted.
    pid_t reaped = 0;
    do
        reaped = waitpid(-1, nullptr, WNOHANG);
    while (reaped > 0 || (reaped < 0 && errno == EINTR));
    if ((reaped < 0 && errno == ECHILD) || (ready > 0 && !hasChildBut(getpid(), {ready})))
        return 0;
    const pid_t self = getpid();
    int found = 0;
    if (!inSandbox) {
        for (const pid_t child : childProcesses(self))
            found += child != self && child != ready;
        return found;
    }
    return processesBut({ready});
}

// The entries of /proc/sysvipc/<kind> but its heading.
int ipcObjectsListed(const char *kind)
{
    QFile table(QStringLiteral("/proc/sysvipc/") + QLatin1String(kind));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = table.readAll().trimmed().split('\n');
    return std::max(0, lines.size() - 1);
}

// The System V IPC objects of this IPC namespace, as the kernel counts them: three calls
// rather than three files read, which the tables take where a call is refused.
int ipcObjects()
{
    shm_info segments{};
    msginfo queues{};
    seminfo semaphores{};
    union
    {
        int value;
        seminfo *info;
    } semaphoreArgument{};
    semaphoreArgument.info = &semaphores;
    const int counted[] = {
        shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds *>(&segments)) >= 0 ? int(segments.used_ids) : -1,
        msgctl(0, MSG_INFO, reinterpret_cast<msqid_ds *>(&queues)) >= 0 ? queues.msgpool : -1,
        semctl(0, 0, SEM_INFO, semaphoreArgument) >= 0 ? semaphores.semusz : -1};
    const char *const kinds[] = {"shm", "msg", "sem"};
    int objects = 0;
    for (int i = 0; i < 3; ++i)
        objects += counted[i] >= 0 ? counted[i] : ipcObjectsListed(kinds[i]);
    return objects;
}

// The POSIX message queues of this IPC namespace, each removed where `remove` says so:
// the sandbox mounts their file system at /dev/mqueue, where a queue's name is all there
// is to find it by.
int queues(bool remove = true)
{
    DIR *queues = opendir("/dev/mqueue");
    if (!queues)
        return 0;
    int found = 0;
    while (const dirent *entry = readdir(queues)) {
        if (entry->d_name[0] == '.')
            continue;
        ++found;
        const QByteArray name = QByteArray("/") + entry->d_name;
        if (remove)
            mq_unlink(name.constData());
    }
    closedir(queues);
    return found;
}

// What was there before any module, with what it was: the walks' callbacks take no
// argument of ours.
struct KeptEntry
{
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0; // type and permissions
};
QHash<QByteArray, KeptEntry> &kept()
{
    static QHash<QByteArray, KeptEntry> paths;
    return paths;
}

int keepEntry(const char *path, const struct stat *status, int, FTW *)
{
    kept().insert(QByteArray(path), KeptEntry{status->st_dev, status->st_ino, status->st_mode});
    return 0;
}

// A kept entry as it was: its permissions put back; another file in its place (a folder
// replaced by a link, say) is not put back, and fails the sweep.
bool restored(const char *path)
{
    const auto found = kept().constFind(QByteArray::fromRawData(path, int(strlen(path))));
    struct stat now{};
    if (lstat(path, &now) != 0)
        return false;
    if (now.st_dev != found->device || now.st_ino != found->inode
        || (now.st_mode & S_IFMT) != (found->mode & S_IFMT))
        return false;
    return (now.st_mode & 07777) == (found->mode & 07777) || chmod(path, found->mode & 07777) == 0;
}

int removeEntry(const char *path, const struct stat *, int type, FTW *where)
{
    if (kept().contains(QByteArray::fromRawData(path, int(strlen(path)))))
        return restored(path) ? 0 : -1;
    if (where->level == 0)
        return 0;
    if (type == FTW_DP || type == FTW_DNR) {
        chmod(path, 0700);
        return rmdir(path) == 0 || errno == ENOENT ? 0 : -1;
    }
    return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
}

// What another process of the same user may change of this one, and every module's
// process inherits from it: its limits, its scheduling, its CPUs.
QByteArray ownSettings()
{
    QByteArray said;
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
        rlimit limit{};
        getrlimit(__rlimit_resource(resource), &limit);
        said += QByteArray::number(qulonglong(limit.rlim_cur)) + '/' + QByteArray::number(qulonglong(limit.rlim_max)) + ' ';
    }
    sched_param parameter{};
    sched_getparam(0, &parameter);
    said += QByteArray::number(sched_getscheduler(0)) + ' ' + QByteArray::number(parameter.sched_priority) + ' ';
    errno = 0;
    said += QByteArray::number(getpriority(PRIO_PROCESS, 0)) + ' ';
    const int ioprioWhoProcess = 1; // the kernel's IOPRIO_WHO_PROCESS
    said += QByteArray::number(qlonglong(syscall(SYS_ioprio_get, ioprioWhoProcess, 0))) + ' ';
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    said += QByteArray(reinterpret_cast<const char *>(&cpus), int(sizeof cpus));
    return said;
}

QByteArray &settingsAtStart()
{
    static QByteArray settings;
    return settings;
}

// Empties `folder`, never following a link nor leaving its file system.
bool empty(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // The folder itself as it was first, so that its walk can read it.
    if (kept().contains(path) && !restored(path.constData()))
        return false;
    // A folder a module made unreadable is opened to it again first.
    for (int pass = 0; pass < 2; ++pass) {
        if (nftw(path.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0)
            return true;
        nftw(path.constData(), [](const char *entry, const struct stat *, int type, FTW *) {
            if (type == FTW_D || type == FTW_DNR)
                chmod(entry, 0700);
            return 0;
        }, 16, FTW_PHYS | FTW_MOUNT);
    }
    return false;
}

// Empties every folder of `scratch`; what of them could not be.
QString emptied(const QStringList &scratch)
{
    QStringList found;
    for (const QString &folder : scratch) {
        if (!empty(folder))
            found << QStringLiteral("files in %1 that cannot be removed").arg(folder);
    }
    return found.join(QStringLiteral(", "));
}
#endif

} // namespace

namespace Sweep {

void keepWhatIsThere(const QStringList &scratch)
{
#ifdef Q_OS_LINUX
    settingsAtStart() = ownSettings();
    for (const QString &folder : scratch)
        nftw(QFile::encodeName(folder).constData(), keepEntry, 16, FTW_PHYS | FTW_MOUNT);
#else
    Q_UNUSED(scratch);
#endif
}

bool whileTearingDown(const QStringList &scratch, bool inSandbox, pid_t ready, pid_t ending,
                      QString *found)
{
#ifdef Q_OS_LINUX
    // Its children, ours but the two, the namespace's other processes: what a process it
    // left may still do, or what is left of one that ended, is the reaping's to tell.
    if (hasChildBut(ending, {}) || hasChildBut(getpid(), {ready, ending})
        || (inSandbox && (processesBut({ready, ending}) > 0 || ipcObjects() > 0 || queues(false) > 0))
        || ownSettings() != settingsAtStart())
        return false;
    *found = emptied(scratch);
    return true;
#else
    Q_UNUSED(scratch);
    Q_UNUSED(inSandbox);
    Q_UNUSED(ready);
    Q_UNUSED(ending);
    Q_UNUSED(found);
    return false;
#endif
}

QString run(const QStringList &scratch, bool inSandbox, pid_t ready)
{
    QStringList found;
#ifdef Q_OS_LINUX
    if (const int processes = otherProcesses(inSandbox, ready))
        found << counted(processes, "child process", "child processes");
    if (inSandbox) {
        if (const int objects = ipcObjects())
            found << counted(objects, "System V IPC object", "System V IPC objects");
        if (const int removed = queues())
            found << counted(removed, "POSIX message queue", "POSIX message queues");
    }
    if (ownSettings() != settingsAtStart())
        found << QStringLiteral("the worker's limits or scheduling changed");
    found << emptied(scratch);
    found.removeAll(QString());
#else
    Q_UNUSED(scratch);
    Q_UNUSED(inSandbox);
    Q_UNUSED(ready);
#endif
    return found.join(QStringLiteral(", "));
}

} // namespace Sweep
