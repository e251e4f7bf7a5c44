#include "worker/modulechild.h"

#include "model/wording.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qcoreapplication.h>
#include <QtCore/qfile.h>
#include <QtCore/qpluginloader.h>
#include <QtGui/qicon.h>
#include <QtGui/qimage.h>
#include <QtGui/qpixmap.h>
#include <QtGui/qpixmapcache.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef Q_OS_LINUX
#  include "process/unixcalls.h"

#  include <csignal>
#  include <dirent.h>
#  include <fcntl.h>
#  include <sys/eventfd.h>
#  include <sys/mman.h>
#  include <sys/prctl.h>
#  include <sys/resource.h>
#  include <unistd.h>
#endif

// Older C libraries lack the names; kernels before 5.14 refuse the advice (EINVAL).
#if defined(Q_OS_LINUX) && !defined(MADV_POPULATE_READ)
#  define MADV_POPULATE_READ 22
#endif
#if defined(Q_OS_LINUX) && !defined(MADV_POPULATE_WRITE)
#  define MADV_POPULATE_WRITE 23
#endif

namespace {

void (*sendCause)(const QByteArray &) = nullptr;
// Made before memory runs out, when there is still some to make it with.
char memoryCause[96] = {};

// operator new's last resort: the module has used up its address space.  Said once,
// then the process ends, as a process the kernel ended would.
void memoryExhausted()
{
    std::set_new_handler(nullptr);
    if (sendCause)
        sendCause(QByteArray::fromRawData(memoryCause, int(strlen(memoryCause))));
    std::_Exit(EXIT_FAILURE);
}

#ifdef Q_OS_LINUX
// A new open file description for `fd`, in its place: what is done to the flags of one
// (non-blocking, asynchronous) is not done to the other.
bool reopen(int fd, int flags)
{
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int fresh = open(path, flags | O_CLOEXEC);
    if (fresh < 0)
        return false;
    const int descriptorFlags = fcntl(fd, F_GETFD);
    const bool placed = dup3(fresh, fd, descriptorFlags & FD_CLOEXEC ? O_CLOEXEC : 0) == fd;
    close(fresh);
    return placed;
}

// Qt's event dispatcher wakes itself through an eventfd made with the application: each
// module gets one of its own, so that a count it leaves is in no other's.  Found once.
bool findEventDescriptors(QVector<ModuleChild::Shared::EventDescriptor> *found)
{
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return false;
    const int own = dirfd(fds);
    while (dirent *entry = readdir(fds)) {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == own)
            continue;
        char target[64] = {};
        char path[40];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (readlink(path, target, sizeof target - 1) <= 0 || strcmp(target, "anon_inode:[eventfd]") != 0)
            continue;
        found->append({fd, (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0});
    }
    closedir(fds);
    return true;
}

bool freshEventDescriptors(const QVector<ModuleChild::Shared::EventDescriptor> &descriptors)
{
    bool fine = true;
    for (const ModuleChild::Shared::EventDescriptor &descriptor : descriptors) {
        const int fresh = eventfd(0, EFD_CLOEXEC | (descriptor.nonBlocking ? EFD_NONBLOCK : 0));
        fine = fine && fresh >= 0 && dup3(fresh, descriptor.fd, O_CLOEXEC) == descriptor.fd;
        if (fresh >= 0)
            close(fresh);
    }
    return fine;
}

// At most the hard limit that stands (the run said so, if it is lower): a process cannot
// raise it.  The soft limit is `value`, the hard one `value` + `grace`.
bool limit(int resource, rlim_t value, rlim_t grace = 0)
{
    rlimit current{};
    if (getrlimit(resource, &current) != 0)
        return false;
    const rlim_t hard = std::min(value + grace, current.rlim_max);
    const rlimit wanted{std::min(value, hard), hard};
    return setrlimit(resource, &wanted) == 0;
}

// A session of its own, without the caller's terminal, that ends with its worker all the
// same; real-time scheduling refused to an ordinary user as to root without capabilities.
QString ownSession()
{
    const pid_t worker = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != worker)
        return errnoText("cannot end with its worker");
    if (setsid() < 0)
        return errnoText("cannot make a session of its own");
    if (!limit(RLIMIT_RTPRIO, 0))
        return errnoText("cannot refuse itself real-time scheduling");
    return QString();
}
#endif

} // namespace

namespace ModuleChild {

void warmUp()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QImage read;
    read.loadFromData(png, "PNG");
    QIcon icon(QPixmap::fromImage(read));
    icon.pixmap(16, 16);
    QPluginLoader::staticInstances();
    QCoreApplication::libraryPaths();
    QPixmapCache::clear();
}

#ifdef Q_OS_LINUX
namespace {

// Calls `each` with the path of every process's folder in /proc ("/proc/<pid>/") and
// `path`'s room to append to; the sum of what it returns.
int sumOverProcesses(int (*each)(char *path, size_t room, size_t length, uid_t user), uid_t user)
{
    int sum = 0;
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    while (dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[300];
        const int length = snprintf(path, sizeof path, "/proc/%s/", entry->d_name);
        if (length > 0 && size_t(length) < sizeof path)
            sum += each(path, sizeof path, size_t(length), user);
    }
    closedir(proc);
    return sum;
}

// Its threads, from its task folder.
int threadsOf(char *path, size_t room, size_t length, uid_t)
{
    int tasks = 0;
    qstrncpy(path + length, "task", room - length);
    if (DIR *task = opendir(path)) {
        while (dirent *thread = readdir(task))
            tasks += thread->d_name[0] != '.';
        closedir(task);
    }
    return tasks;
}

// Its threads where its real uid is `user`, from its status.
int threadsOfUser(char *path, size_t room, size_t length, uid_t user)
{
    qstrncpy(path + length, "status", room - length);
    FILE *status = fopen(path, "re");
    if (!status)
        return 0;
    char line[256];
    unsigned long uid = 0;
    bool ours = false;
    int tasks = 0;
    while (fgets(line, sizeof line, status)) {
        int threads = 0;
        if (sscanf(line, "Uid: %lu", &uid) == 1)
            ours = uid == user;
        else if (ours && sscanf(line, "Threads: %d", &threads) == 1)
            tasks += threads;
    }
    fclose(status);
    return tasks;
}

// Whether the kernel holds this process's real uid to its task limit: not root of the
// first user namespace (the only one that maps every uid to itself), whose tasks it does
// not count, with capabilities or without.
bool taskLimitHolds()
{
    if (getuid() != 0)
        return true;
    char map[128] = {};
    const int fd = open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const ssize_t got = read(fd, map, sizeof map - 1);
    close(fd);
    unsigned long inside = 1, outside = 1, count = 0;
    char rest = 0;
    return got <= 0 || sscanf(map, "%lu %lu %lu %c", &inside, &outside, &count, &rest) != 3
        || inside != 0 || outside != 0 || count != 4294967295ul;
}

} // namespace
#endif

int tasksNow()
{
#ifdef Q_OS_LINUX
    return sumOverProcesses(threadsOf, 0);
#else
    return 0;
#endif
}

int userTasksNow()
{
#ifdef Q_OS_LINUX
    return sumOverProcesses(threadsOfUser, getuid());
#else
    return 0;
#endif
}

void onMemoryExhausted(void (*send)(const QByteArray &), qint64 memoryBytes)
{
    sendCause = send;
    const QByteArray cause = QStringLiteral("exceeded its memory limit of %1").arg(sizeText(memoryBytes)).toUtf8();
    qstrncpy(memoryCause, cause.constData(), sizeof memoryCause);
    std::set_new_handler(memoryExhausted);
}

Shared::Shared(const Limits &limits, const Confinement::Paths &paths, const Confinement::Available &confinement,
               bool inSandbox)
    : limits(limits), ruleset(paths, confinement.landlock), confinement(confinement)
{
#ifdef Q_OS_LINUX
    // In the sandbox, the tasks before a module's: the subreaper's and the worker's.
    // Without the namespaces the kernel counts every task of our uid, the run's own and
    // the caller's included: a module's are those beyond what there is now, so that a
    // module that forks without end leaves the run the tasks it needs.  Root's it does
    // not count at all: no walk through every process of the machine for them.
    if (limits.tasks > 0)
        tasks = inSandbox ? tasksNow() : taskLimitHolds() ? userTasksNow() : 0;
    eventDescriptorsFound = findEventDescriptors(&eventDescriptors);
    // What only exec and a change of uid read, given up once here, before the first fork:
    // every module's process inherits it, and gives up its own capabilities alone.
    if (confinement.any())
        capabilitiesNotLocked = Confinement::lockCapabilities();
#else
    Q_UNUSED(inSandbox)
#endif
}

QString prepare(const Shared &shared)
{
#ifdef Q_OS_LINUX
    const Limits &limits = shared.limits;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) != 0 || dup2(null, 1) != 1)
        return errnoText("cannot open the null device");
    close(null);
    if (!reopen(2, O_WRONLY))
        return errnoText("cannot open its own standard error");
    if (!shared.capabilitiesNotLocked.isEmpty())
        return shared.capabilitiesNotLocked;
    if (!shared.eventDescriptorsFound || !freshEventDescriptors(shared.eventDescriptors))
        return errnoText("cannot make its own event descriptor");
    if (limits.memoryBytes > 0 && !limit(RLIMIT_AS, rlim_t(limits.memoryBytes)))
        return errnoText("cannot set its memory limit");
    // This process is the first of the module's tasks.
    if (limits.tasks > 0 && !limit(RLIMIT_NPROC, rlim_t(shared.tasks + limits.tasks)))
        return errnoText("cannot set its task limit");
    if (limits.cpuSeconds > 0 && !limit(RLIMIT_CPU, rlim_t(limits.cpuSeconds), 1))
        return errnoText("cannot set its CPU time limit");
    return ownSession();
#else
    Q_UNUSED(shared);
    return QStringLiteral("not on this system");
#endif
}

QString confine(Shared &shared, const QStringList &readable)
{
#ifdef Q_OS_LINUX
    // The worker keeps itself from being read or written through /proc, and so does this
    // process until its module is known; the module's own process is as any process is.
    if (!checkedCall("prctl(PR_SET_DUMPABLE)", prctl(PR_SET_DUMPABLE, 1)))
        return QString::fromUtf8(failedCallText());
#endif
    QString error;
    if (shared.confinement.landlock > 0)
        error = shared.ruleset.restrict(readable);
    shared.ruleset.release();
    // The rules' paths are opened with the worker's capabilities: given up after.
    if (error.isEmpty() && shared.confinement.any())
        error = Confinement::dropCapabilities();
    return error;
}

} // namespace ModuleChild

namespace {

#ifdef Q_OS_LINUX
// The largest mapping looked through.
constexpr quintptr largestMapping = quintptr(256) << 20;
// The page map's bit for a page in memory.
constexpr quint64 presentBit = quint64(1) << 63;

// Appends the runs of present pages of [start, end) from the page map `pagemap`.
void addPresent(int pagemap, quintptr start, quintptr end, bool writable, ResidentPages::Ranges *ranges)
{
    const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
    quint64 entries[512];
    quintptr run = 0; // the start of the run being gathered, 0 for none
    for (quintptr at = start; at < end;) {
        const size_t wanted = std::min<size_t>(512, (end - at) / page);
        const ssize_t got = pread(pagemap, entries, wanted * sizeof(quint64), off_t(at / page * sizeof(quint64)));
        if (got <= 0)
            break;
        for (size_t i = 0; i < size_t(got) / sizeof(quint64); ++i, at += page) {
            const bool present = entries[i] & presentBit;
            if (present && !run)
                run = at;
            if (!present && run) {
                ranges->push_back({run, at, writable});
                run = 0;
            }
        }
    }
    if (run)
        ranges->push_back({run, end, writable});
}
#endif

} // namespace

namespace ResidentPages {

int openPageMap()
{
#ifdef Q_OS_LINUX
    return open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
#else
    return -1;
#endif
}

Ranges find(int pagemap)
{
    Ranges ranges;
#ifdef Q_OS_LINUX
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (pagemap < 0 || !maps.open(QIODevice::ReadOnly)) {
        if (pagemap >= 0)
            close(pagemap);
        return ranges;
    }
    // "start-end perms offset device inode path": private and readable mappings, but the
    // kernel's own ([vvar], [vdso], [vsyscall]), which are no process's copy.
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || fields.at(1).size() < 4 || fields.at(1).at(0) != 'r'
            || fields.at(1).at(3) != 'p' || (fields.size() > 5 && fields.at(5).startsWith("[v")))
            continue;
        const QList<QByteArray> bounds = fields.at(0).split('-');
        bool startRead = false, endRead = false;
        const quintptr start = quintptr(bounds.value(0).toULongLong(&startRead, 16));
        const quintptr end = quintptr(bounds.value(1).toULongLong(&endRead, 16));
        // Larger ones are reserved address space (a sanitizer's shadow, say) rather than
        // what a module's process uses, and would take long to look through.
        if (startRead && endRead && start < end && end - start <= largestMapping)
            addPresent(pagemap, start, end, fields.at(1).at(1) == 'w', &ranges);
    }
    close(pagemap);
#else
    Q_UNUSED(pagemap);
#endif
    return ranges;
}

void populate(const Ranges &ranges, bool (*stop)(int), int stopArgument)
{
#ifdef Q_OS_LINUX
    // How many ranges between two looks at `stop`: a few hundred microseconds of work.
    const size_t stopEvery = 16;
    bool first = true;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const Range &range = ranges[i];
        if (stop && i % stopEvery == 0 && stop(stopArgument))
            return;
        const int advice = range.writable ? MADV_POPULATE_WRITE : MADV_POPULATE_READ;
        // Refused at the first try, by a kernel without the advice (EINVAL) or a filter:
        // nothing more to try.  A range since gone or changed is left as it is.
        if (madvise(reinterpret_cast<void *>(range.start), range.end - range.start, advice) != 0 && first
            && (errno == EINVAL || errno == EPERM || errno == ENOSYS))
            return;
        first = false;
    }
#else
    Q_UNUSED(ranges);
    Q_UNUSED(stop);
    Q_UNUSED(stopArgument);
#endif
}

} // namespace ResidentPages
