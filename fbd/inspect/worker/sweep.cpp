#include "worker/sweep.h"

#include "model/wording.h"

#include <QtCore/qfile.h>
#include <QtCore/qhash.h>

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
// Whether this process has a child but `ready`, from its own list of children.
bool hasOtherChild(pid_t ready)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/children", int(getpid()));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char list[64];
    const ssize_t got = read(fd, list, sizeof list - 1);
    close(fd);
    if (got < 0)
        return true;
    list[got] = '\0';
    char *end = nullptr;
    const long first = strtol(list, &end, 10);
    return got > 0 && (first != long(ready) || strtol(end, nullptr, 10) != 0);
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
    if ((reaped < 0 && errno == ECHILD) || (ready > 0 && !hasOtherChild(ready)))
        return 0;
    const pid_t self = getpid();
    int found = 0;
    if (!inSandbox) {
        for (const pid_t child : childProcesses(self))
            found += child != self && child != ready;
        return found;
    }
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid > 1 && *end == '\0' && pid != self && pid != ready)
            ++found;
    }
    closedir(proc);
    return found;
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

// The POSIX message queues of this IPC namespace, each removed: the sandbox mounts their
// file system at /dev/mqueue, where a queue's name is all there is to find it by.
int removeQueues()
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

QString run(const QStringList &scratch, bool inSandbox, pid_t ready)
{
    QStringList found;
#ifdef Q_OS_LINUX
    if (const int processes = otherProcesses(inSandbox, ready))
        found << counted(processes, "child process", "child processes");
    if (inSandbox) {
        if (const int objects = ipcObjects())
            found << counted(objects, "System V IPC object", "System V IPC objects");
        if (const int queues = removeQueues())
            found << counted(queues, "POSIX message queue", "POSIX message queues");
    }
    if (ownSettings() != settingsAtStart())
        found << QStringLiteral("the worker's limits or scheduling changed");
    for (const QString &folder : scratch) {
        if (!empty(folder))
            found << QStringLiteral("files in %1 that cannot be removed").arg(folder);
    }
#else
    Q_UNUSED(scratch);
    Q_UNUSED(inSandbox);
    Q_UNUSED(ready);
#endif
    return found.join(QStringLiteral(", "));
}

} // namespace Sweep
