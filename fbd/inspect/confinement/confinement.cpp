#include "confinement/confinement.h"

#include "model/wording.h"

#include <QtCore/qfile.h>

#include <algorithm>

#ifdef Q_OS_LINUX
#  include <cerrno>
#  include <cstring>
#  include <fcntl.h>
#  include <sched.h>
#  include <sys/prctl.h>
#  include <sys/resource.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/syscall.h>
#  include <unistd.h>
#  include <linux/capability.h>
#  include <linux/filter.h>
#  include <linux/securebits.h>
#  include <sys/ioctl.h>
#  ifdef FBD_HAVE_SECCOMP
#    include <linux/seccomp.h>
#    include <seccomp.h>
#  endif
#endif

#ifdef Q_OS_LINUX
namespace {

// Landlock as later kernels speak it; the system's headers may be older than the kernel.
#ifndef __NR_landlock_create_ruleset
const long landlockCreateRuleset = 444, landlockAddRule = 445, landlockRestrictSelf = 446;
#else
const long landlockCreateRuleset = __NR_landlock_create_ruleset;
const long landlockAddRule = __NR_landlock_add_rule;
const long landlockRestrictSelf = __NR_landlock_restrict_self;
#endif
struct RulesetAttributes
{
    quint64 handledAccessFs;
    quint64 handledAccessNet; // ABI 4
    quint64 scoped;           // ABI 6
};
struct PathBeneath
{
    quint64 allowedAccess;
    qint32 parentFd;
} __attribute__((packed));
const quint32 rulePathBeneath = 1;
const quint32 createRulesetVersion = 1u << 0;
static_assert(sizeof(RulesetAttributes) == 3 * sizeof(quint64), "the kernel's ruleset layout");
const quint64 fsExecute = 1u << 0, fsWriteFile = 1u << 1, fsReadFile = 1u << 2,
              fsReadDir = 1u << 3, fsTruncate = 1u << 14, fsIoctlDev = 1u << 15;
// The rights a rule on a file, not a folder, may hold.
const quint64 fileOnly = fsExecute | fsWriteFile | fsReadFile | fsTruncate | fsIoctlDev;

// The rights of one kind (0 files, 1 network, 2 scopes) that the kernel accepts in a
// ruleset, tried one bit at a time: it refuses a right it does not know with EINVAL, and
// a kind it does not know (a ruleset larger than its own, not zero there) with E2BIG.
quint64 acceptedRights(int kind)
{
    quint64 accepted = 0;
    for (int bit = 0; bit < 64; ++bit) {
        quint64 attributes[3] = {0, 0, 0};
        attributes[kind] = quint64(1) << bit;
        const long fd = syscall(landlockCreateRuleset, attributes, sizeof attributes, 0u);
        if (fd >= 0) {
            ::close(int(fd));
            accepted |= quint64(1) << bit;
        }
    }
    return accepted;
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The rule for `path`: a descriptor of it and `rights` as it can have them (on a file,
// only the rights a file can have); no descriptor (-1) for a path that does not exist,
// left out as bwrap leaves out what it cannot bind.
QString openRule(const QString &path, quint64 rights, int *fd, quint64 *itsRights)
{
    *fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (*fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? QString()
                                                   : errnoText("cannot open a path to allow");
    struct stat info{};
    if (fstat(*fd, &info) != 0) {
        const QString error = errnoText("cannot look at a path to allow");
        ::close(*fd);
        *fd = -1;
        return error;
    }
    if (!S_ISDIR(info.st_mode))
        rights &= fileOnly;
    *itsRights = rights;
    return QString();
}

QString addRule(int ruleset, int fd, quint64 rights)
{
    const PathBeneath rule{rights, fd};
    if (syscall(landlockAddRule, ruleset, rulePathBeneath, &rule, 0) != 0)
        return errnoText("cannot add a Landlock rule");
    return QString();
}

// Allows `rights` beneath `path`, as openRule() makes its rule.
QString allow(int ruleset, const QString &path, quint64 rights)
{
    int fd = -1;
    quint64 itsRights = 0;
    const QString error = openRule(path, rights, &fd, &itsRights);
    const Descriptor opened(fd);
    return error.isEmpty() && fd >= 0 ? addRule(ruleset, fd, itsRights) : error;
}

bool covers(const QString &outer, const QString &path)
{
    return path.startsWith(outer)
        && (path.size() == outer.size() || outer.endsWith(QLatin1Char('/'))
            || path.at(outer.size()) == QLatin1Char('/'));
}

// A rule for each path that no other (nor one of `covering`) covers: a rule costs a lookup
// in every process that puts the confinement up.  What lies below /proc/self/fd leads
// elsewhere: a file an open descriptor holds, whatever its name leads to now.
QStringList outermost(QStringList paths, const QStringList &covering = QStringList())
{
    paths.removeDuplicates();
    std::sort(paths.begin(), paths.end());
    QStringList kept;
    const QString descriptors = QStringLiteral("/proc/self/fd/");
    const auto coveredBy = [](const QStringList &outer, const QString &path) {
        return std::any_of(outer.begin(), outer.end(),
                           [&](const QString &o) { return covers(o, path); });
    };
    for (const QString &path : qAsConst(paths)) {
        if (path.startsWith(descriptors) || !(coveredBy(covering, path) || coveredBy(kept, path)))
            kept << path;
    }
    return kept;
}

const quint64 readRights = fsExecute | fsReadFile | fsReadDir;
// The descriptor limit from which the worker keeps the shared rules' paths open.
const int keptDescriptorsFrom = 256;

} // namespace
#endif

namespace Confinement {

int landlockAbi()
{
#ifdef Q_OS_LINUX
    const long abi = syscall(landlockCreateRuleset, nullptr, 0, createRulesetVersion);
    return abi > 0 ? int(abi) : 0;
#else
    return 0;
#endif
}

Rights handledRights(int abi)
{
#ifdef Q_OS_LINUX
    // Asked once, before the first fork: every module's process inherits the answer.
    static const Rights accepted = abi > 0 ? Rights{acceptedRights(0), acceptedRights(1), acceptedRights(2)}
                                           : Rights();
    return abi > 0 ? accepted : Rights();
#else
    Q_UNUSED(abi);
    return Rights();
#endif
}

bool seccompBuilt()
{
#if defined(Q_OS_LINUX) && defined(FBD_HAVE_SECCOMP)
    return true;
#else
    return false;
#endif
}

Available available()
{
    Available confinement;
    confinement.landlock = landlockAbi();
    confinement.seccomp = seccompBuilt();
    return confinement;
}

QString forbidNewPrivileges()
{
#ifdef Q_OS_LINUX
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errnoText("cannot give up new privileges");
    return QString();
#else
    return QStringLiteral("not on this system");
#endif
}

Ruleset::Ruleset(const Paths &paths, int abi) : m_abi(abi)
{
#ifdef Q_OS_LINUX
    if (abi <= 0)
        return;
    const quint64 files = handledRights(abi).files;
    // /proc/self is each process's own, opened in it (restrict()).
    QStringList readable = paths.readable;
    readable << QStringLiteral("/dev/urandom") << QStringLiteral("/dev/random");
    m_covering = outermost(readable);
    QVector<QPair<QString, quint64>> wanted;
    for (const QString &path : qAsConst(m_covering))
        wanted.append({path, readRights});
    const quint64 readWrite = fsReadFile | fsWriteFile | (files & (fsTruncate | fsIoctlDev));
    for (const char *device : {"/dev/null", "/dev/zero", "/dev/full"})
        wanted.append({QLatin1String(device), readWrite});
    for (const QString &path : paths.writable)
        wanted.append({path, files});
    // Kept open where descriptors are plenty; where they run short, a module's process
    // opens each path again rather than the worker holding them.
    rlimit descriptors{};
    const bool keepOpen = getrlimit(RLIMIT_NOFILE, &descriptors) == 0
        && descriptors.rlim_cur >= rlim_t(keptDescriptorsFrom);
    for (const auto &path : qAsConst(wanted)) {
        Rule rule{QFile::encodeName(path.first), -1, 0};
        m_error = openRule(path.first, path.second, &rule.fd, &rule.rights);
        if (!m_error.isEmpty())
            return;
        if (rule.fd < 0)
            continue;
        if (!keepOpen) {
            ::close(rule.fd);
            rule.fd = -1;
        }
        m_rules.append(rule);
    }
#else
    Q_UNUSED(paths);
#endif
}

Ruleset::~Ruleset()
{
    release();
}

void Ruleset::release()
{
#ifdef Q_OS_LINUX
    for (const Rule &rule : qAsConst(m_rules)) {
        if (rule.fd >= 0)
            ::close(rule.fd);
    }
#endif
    m_rules.clear();
}

QString Ruleset::restrict(const QStringList &readable) const
{
#ifdef Q_OS_LINUX
    if (m_abi <= 0)
        return QStringLiteral("the kernel offers no Landlock");
    if (!m_error.isEmpty())
        return m_error;
    // Every right the kernel knows is handled, also one this code has no name for: what a
    // ruleset does not handle stays allowed.  Network rights and scopes are never
    // allowed: no TCP port is bound or connected to, no signal or abstract unix socket
    // reaches outside.  Files and folders are allowed what each needs (Ruleset()).
    const Rights handled = handledRights(m_abi);
    if (handled.files == 0)
        return QStringLiteral("the kernel accepts no Landlock file right");
    RulesetAttributes attributes{handled.files, handled.net, handled.scoped};
    const Descriptor ruleset(int(syscall(landlockCreateRuleset, &attributes, sizeof attributes, 0u)));
    if (ruleset.get() < 0)
        return errnoText("cannot make a Landlock ruleset");
    for (const Rule &rule : m_rules) {
        const Descriptor opened(rule.fd < 0 ? ::open(rule.path.constData(), O_PATH | O_CLOEXEC) : -1);
        if (rule.fd < 0 && opened.get() < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return errnoText("cannot open a path to allow");
        }
        const QString error = addRule(ruleset.get(), rule.fd < 0 ? opened.get() : rule.fd, rule.rights);
        if (!error.isEmpty())
            return error;
    }
    // Its own process's files, not those of the processes beside it.
    const QStringList own = outermost(readable + QStringList{QStringLiteral("/proc/self")}, m_covering);
    for (const QString &path : own) {
        const QString error = allow(ruleset.get(), path, readRights);
        if (!error.isEmpty())
            return error;
    }
    if (syscall(landlockRestrictSelf, ruleset.get(), 0u) != 0)
        return errnoText("cannot restrict this process with Landlock");
    return QString();
#else
    Q_UNUSED(readable);
    return QStringLiteral("not on this system");
#endif
}

QString applyLandlock(const Paths &paths, int abi)
{
    const Ruleset ruleset(paths, abi);
    return ruleset.restrict(QStringList());
}

#if defined(Q_OS_LINUX) && defined(FBD_HAVE_SECCOMP)
namespace {
// libseccomp's argument macros are C99 compound literals; the comparison spelt out.
int refuseWhenArgument(scmp_filter_ctx filter, uint32_t action, int call, unsigned argument,
                       scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0)
{
    scmp_arg_cmp comparison{};
    comparison.arg = argument;
    comparison.op = op;
    comparison.datum_a = a;
    comparison.datum_b = b;
    return seccomp_rule_add_array(filter, action, call, 1, &comparison) != 0;
}
} // namespace
#endif

#if defined(Q_OS_LINUX) && defined(FBD_HAVE_SECCOMP)
namespace {

// Calls newer than this build's libseccomp may be, by the number they have on every
// architecture but alpha since Linux 5.1.
struct NewerCall
{
    const char *name;
    int number;
};

int resolved(const char *name, int newer = -1)
{
    const int call = seccomp_syscall_resolve_name(name);
    return call != __NR_SCMP_ERROR ? call : newer;
}

// What Landlock does not keep from a module: its metadata calls, watches, terminal
// requests and the machine's settings; with `alone` (without the namespaces, whose IPC
// namespace is the sandbox's own) IPC.  The worker needs none of them: a module can no
// more change a mode that the sweep would have to put back.
int addModuleRules(scmp_filter_ctx filter, bool alone)
{
    const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
    // A file's mode, owner, times and extended attributes, by path and by descriptor:
    // Landlock does not cover them, and the caller's files are the user's own.  The
    // watches would show what happens in the user's files; the rest reaches the machine.
    static const char *const refused[] = {
        "chmod", "fchmod", "fchmodat", "chown", "fchown", "lchown", "fchownat", "chown32",
        "fchown32", "lchown32", "utime", "utimes", "utimensat", "futimesat",
        "utimensat_time64", "setxattr", "lsetxattr", "fsetxattr", "removexattr",
        "lremovexattr", "fremovexattr", "inotify_init", "inotify_init1", "inotify_add_watch",
        "fanotify_init", "fanotify_mark", "vhangup", "sethostname", "setdomainname",
        "settimeofday", "clock_settime", "clock_settime64", "stime"};
    static const NewerCall newer[] = {{"fchmodat2", 452}, {"setxattrat", 463},
                                      {"removexattrat", 466}, {"file_setattr", 469}};
    // The caller's System V objects and POSIX queues, where the namespaces do not give
    // the module an IPC namespace of its own.
    static const char *const ipc[] = {
        "shmget", "shmat", "shmctl", "msgget", "msgsnd", "msgrcv", "msgctl", "semget",
        "semop", "semtimedop", "semtimedop_time64", "semctl", "ipc", "mq_open", "mq_unlink",
        "mq_timedsend", "mq_timedreceive", "mq_timedsend_time64", "mq_timedreceive_time64",
        "mq_notify", "mq_getsetattr"};
    int failed = 0;
    for (const char *name : refused) {
        const int call = resolved(name);
        if (call >= 0)
            failed += seccomp_rule_add(filter, refuse, call, 0) != 0;
    }
    for (const NewerCall &call : newer)
        failed += seccomp_rule_add(filter, refuse, resolved(call.name, call.number), 0) != 0;
    for (const char *name : ipc) {
        const int call = resolved(name);
        if (alone && call >= 0)
            failed += seccomp_rule_add(filter, refuse, call, 0) != 0;
    }
    // Keystrokes pushed into a terminal, a console's own requests, and by ioctl what
    // changes a file that its owner may open only to read (a file of the caller's where
    // root calls): its flags (immutable, append only), extended attributes, version
    // (ext4's as well, which sets its change time), verity and encryption policy.  The
    // kernel reads the request as 32 bits: the rest is masked, so that set high bits do
    // not pass.
    const scmp_datum_t fsIocSetFlags = 0x40086602, fsIoc32SetFlags = 0x40046602,
                       fsIocFsSetXattr = 0x401c5820, fsIocSetVersion = 0x40087602,
                       fsIoc32SetVersion = 0x40047602, ext4IocSetVersion = 0x40086604,
                       ext4Ioc32SetVersion = 0x40046604, fsIocEnableVerity = 0x40806685,
                       fsIocSetEncryptionPolicy = 0x800c6613;
    for (const scmp_datum_t request :
         {scmp_datum_t(TIOCSTI), scmp_datum_t(TIOCLINUX), fsIocSetFlags, fsIoc32SetFlags,
          fsIocFsSetXattr, fsIocSetVersion, fsIoc32SetVersion, ext4IocSetVersion,
          ext4Ioc32SetVersion, fsIocEnableVerity, fsIocSetEncryptionPolicy})
        failed += refuseWhenArgument(filter, refuse, SCMP_SYS(ioctl), 1, SCMP_CMP_MASKED_EQ,
                                     0xffffffffu, request);
    // Device nodes: a FIFO or a file in its own folder is a module's to make.
    for (const scmp_datum_t type : {scmp_datum_t(S_IFCHR), scmp_datum_t(S_IFBLK)}) {
        failed += refuseWhenArgument(filter, refuse, SCMP_SYS(mknod), 1, SCMP_CMP_MASKED_EQ, S_IFMT, type);
        failed += refuseWhenArgument(filter, refuse, SCMP_SYS(mknodat), 2, SCMP_CMP_MASKED_EQ, S_IFMT, type);
    }
    return failed;
}

} // namespace
#endif

QString applySeccomp(bool alone)
{
#if defined(Q_OS_LINUX) && defined(FBD_HAVE_SECCOMP)
    // Refused with EPERM, never with the process's end: a module that tries carries on,
    // and whatever it reports is its own.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return QStringLiteral("cannot make a seccomp filter");
    const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
    seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, refuse);
    // The calls in a tree rather than a list: every call a module makes passes the filter,
    // and most are calls it allows.
    seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    // What reaches other processes, the kernel or the machine; what would leave the
    // namespaces or start new ones.  The sanitizers' leak check traces its own threads.
    static const char *const refused[] = {
#ifndef FBD_SANITIZED
        "ptrace",
#endif
        "process_vm_readv", "process_vm_writev", "mount", "umount2", "pivot_root", "chroot",
        "unshare", "setns", "move_mount", "open_tree", "fsopen", "fsconfig", "fsmount",
        "fspick", "mount_setattr", "init_module", "finit_module", "delete_module",
        "kexec_load", "kexec_file_load", "bpf", "perf_event_open", "userfaultfd", "add_key",
        "request_key", "keyctl", "io_uring_setup", "io_uring_enter", "io_uring_register",
        "reboot", "swapon", "swapoff", "acct", "quotactl", "lookup_dcookie"};
    int failed = 0;
    for (const char *name : refused) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call != __NR_SCMP_ERROR)
            failed += seccomp_rule_add(filter, refuse, call, 0) != 0;
    }
    // No new namespace by clone's flags either; clone3's flags lie in memory a filter
    // cannot read, so it is refused as unknown and the C library falls back to clone.
    const scmp_datum_t namespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC
        | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
    for (scmp_datum_t flag = 1; flag <= namespaces; flag <<= 1) {
        if (flag & namespaces)
            failed += refuseWhenArgument(filter, refuse, SCMP_SYS(clone), 0, SCMP_CMP_MASKED_EQ,
                                         flag, flag);
    }
    const int clone3 = seccomp_syscall_resolve_name("clone3");
    if (clone3 != __NR_SCMP_ERROR)
        failed += seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), clone3, 0) != 0;
    // Its own limits and scheduling alone: another process's (the worker's, which every
    // later module's process inherits, or without the namespaces any of the user's) are
    // not its to set.  Zero is the calling process.
    for (const int call : {SCMP_SYS(prlimit64), SCMP_SYS(sched_setscheduler),
                           SCMP_SYS(sched_setparam), SCMP_SYS(sched_setaffinity),
                           SCMP_SYS(sched_setattr)})
        failed += refuseWhenArgument(filter, refuse, call, 0, SCMP_CMP_NE, 0);
    failed += refuseWhenArgument(filter, refuse, SCMP_SYS(setpriority), 0, SCMP_CMP_NE, PRIO_PROCESS);
    failed += refuseWhenArgument(filter, refuse, SCMP_SYS(setpriority), 1, SCMP_CMP_NE, 0);
    const scmp_datum_t ioprioWhoProcess = 1; // the kernel's IOPRIO_WHO_PROCESS
    failed += refuseWhenArgument(filter, refuse, SCMP_SYS(ioprio_set), 0, SCMP_CMP_NE, ioprioWhoProcess);
    failed += refuseWhenArgument(filter, refuse, SCMP_SYS(ioprio_set), 1, SCMP_CMP_NE, 0);
    // Sockets of the unix family alone: no network, whatever the namespaces.
    for (const int call : {SCMP_SYS(socket), SCMP_SYS(socketpair)})
        failed += refuseWhenArgument(filter, refuse, call, 0, SCMP_CMP_NE, AF_UNIX);
    failed += addModuleRules(filter, alone);
    const int loaded = failed == 0 ? seccomp_load(filter) : -1;
    seccomp_release(filter);
    if (failed)
        return QStringLiteral("cannot make the seccomp filter's rules");
    if (loaded != 0)
        return QStringLiteral("cannot load the seccomp filter: ") + QString::fromLocal8Bit(strerror(-loaded));
    return QString();
#else
    Q_UNUSED(alone);
    return QStringLiteral("this build has no seccomp filter");
#endif
}


#ifdef Q_OS_LINUX
namespace {
// Set once this process has emptied its bounding set and locked its bits
// (lockCapabilities()); a fork inherits both, and the flag with them.
bool capabilitiesLocked = false;
} // namespace
#endif

QString lockCapabilities()
{
#ifdef Q_OS_LINUX
    if (capabilitiesLocked)
        return QString();
    // Root's capabilities would let it past every file mode, set the clock, push keys
    // into a terminal.  The bits that keep exec and a change of uid from giving any back
    // locked, the ambient and bounding sets emptied; a process that holds none (an
    // ordinary user's) may not lock them, and needs not: no new privileges keeps exec
    // from giving any.
    const unsigned long locked = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP
        | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE
        | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, sets) != 0)
        return errnoText("cannot read its capabilities");
    const bool holdsAny = sets[0].permitted || sets[1].permitted;
    if (holdsAny && prctl(PR_SET_SECUREBITS, locked, 0, 0, 0) != 0)
        return errnoText("cannot lock its security bits");
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return errnoText("cannot clear its ambient capabilities");
    if (holdsAny) {
        for (unsigned long capability = 0; prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability) {
            if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
                return errnoText("cannot drop a capability from its bounding set");
        }
    }
    capabilitiesLocked = true;
    return QString();
#else
    return QStringLiteral("not on this system");
#endif
}

QString dropCapabilities()
{
#ifdef Q_OS_LINUX
    const QString error = lockCapabilities();
    if (!error.isEmpty())
        return error;
    const __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capset, &header, none) != 0)
        return errnoText("cannot drop its capabilities");
    return QString();
#else
    return QStringLiteral("not on this system");
#endif
}

} // namespace Confinement
