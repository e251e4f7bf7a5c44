#include "process/workerprocess.h"

#include "channel/descriptorio.h"
#include "process/childprocesses.h"

#include <QtCore/qfile.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#  include <sys/prctl.h>
#  include <sys/syscall.h>
#endif

namespace {

const int errorTailBytes = 4096;
// How long a worker's tree may take to end once told to, before its head is killed.
const int endMilliseconds = 5000;

// The workers that run, for a handler of a terminating signal: it may read nothing else.
struct Slot
{
    std::atomic<pid_t> pid{0};       // our child: bwrap, or the keeper
    std::atomic<pid_t> namespacePid{0}; // the sandbox's first process, seen from here
};
Slot runningWorkers[256];

Slot *takeSlot(pid_t pid)
{
    for (Slot &slot : runningWorkers) {
        pid_t free = 0;
        if (slot.pid.compare_exchange_strong(free, pid)) {
            slot.namespacePid = 0;
            return &slot;
        }
    }
    return nullptr;
}

void sleepMilliseconds(int milliseconds)
{
    timespec pause{0, long(milliseconds) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

// Waits up to `milliseconds` for `pid` to end; async-signal-safe.
bool reap(pid_t pid, int milliseconds, int *status)
{
    for (int waited = 0;; waited += 2) {
        const pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR))
            return true;
        if (waited >= milliseconds)
            return false;
        sleepMilliseconds(2);
    }
}

// Ends the tree of one worker and reaps its head; async-signal-safe.  The sandbox's
// first process takes the namespace with it when it dies, and bwrap then ends; the keeper
// ends what is below it when told to.
int endTree(pid_t pid, pid_t namespacePid)
{
    int status = 0;
    if (namespacePid > 0)
        kill(namespacePid, SIGKILL);
    else
        kill(pid, SIGTERM);
    if (!reap(pid, endMilliseconds, &status)) {
        kill(pid, SIGKILL);
        reap(pid, endMilliseconds, &status);
    }
    return status;
}

void closeFrom(int lowest)
{
#if defined(Q_OS_LINUX) && defined(SYS_close_range)
    if (syscall(SYS_close_range, unsigned(lowest), ~0u, 0u) == 0)
        return;
#endif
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

} // namespace

struct WorkerProcess::Private
{
    pid_t pid = 0;
    Slot *slot = nullptr;
    int in = -1, out = -1, err = -1, status = -1, exited = -1; // `exited`: a pidfd
    QByteArray statusText; // what bwrap says of its sandbox
    bool reaped = false;
};

WorkerProcess::WorkerProcess() : d(new Private) {}

WorkerProcess::~WorkerProcess()
{
    end();
}

bool WorkerProcess::start(const QStringList &command, int descriptor, bool sandboxed)
{
    // Everything the child needs, made before it exists: it may only call what is safe
    // between fork and exec.
    std::vector<QByteArray> arguments;
    for (const QString &argument : command)
        arguments.push_back(QFile::encodeName(argument));
    if (sandboxed) {
        arguments.insert(arguments.begin() + 1, QByteArray("4"));
        arguments.insert(arguments.begin() + 1, QByteArray("--json-status-fd"));
    }
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2], status[2] = {-1, -1}, failure[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return m_error = QString::fromLocal8Bit(strerror(errno)), false;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(failure, O_CLOEXEC) != 0
        || (sandboxed && pipe2(status, O_CLOEXEC) != 0)) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        return false;
    }

    const pid_t pid = fork();
    if (pid == 0) {
        // Descriptors 0 to 4 as the worker expects them, and nothing else of ours.
        int moved[5] = {in[0], out[1], err[1], descriptor, sandboxed ? status[1] : -1};
        for (int &fd : moved) {
            if (fd >= 0 && fd < 5)
                fd = fcntl(fd, F_DUPFD_CLOEXEC, 5);
        }
        for (int target = 0; target < 5; ++target) {
            if (moved[target] >= 0)
                dup2(moved[target], target);
            else if (target >= 3)
                ::close(target);
        }
        const int report = fcntl(failure[1], F_DUPFD_CLOEXEC, 5);
        closeFrom(5);
        if (report >= 0)
            (void)!fcntl(report, F_SETFD, FD_CLOEXEC);
        struct sigaction action{};
        action.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            sigaction(signal, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        const int error = errno;
        (void)!::write(report, &error, sizeof error);
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(failure[1]);
    if (sandboxed)
        ::close(status[1]);
    if (pid < 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        for (int fd : {in[1], out[0], err[0], failure[0], status[0]}) {
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(failure[0], &error, sizeof error)) < 0 && errno == EINTR) {}
    ::close(failure[0]);
    d->pid = pid;
    d->in = in[1];
    d->out = out[0];
    d->err = err[0];
    d->status = sandboxed ? status[0] : -1;
    for (int fd : {d->out, d->err, d->status}) {
        if (fd >= 0)
            setNonBlocking(fd);
    }
#if defined(Q_OS_LINUX) && defined(SYS_pidfd_open)
    d->exited = int(syscall(SYS_pidfd_open, pid, 0));
#endif
    d->slot = takeSlot(pid);
    if (got == sizeof error) {
        m_error = QString::fromLocal8Bit(strerror(error));
        end();
        return false;
    }
    return true;
}

bool WorkerProcess::write(const QByteArray &bytes)
{
    return d->in >= 0 && writeAll(d->in, bytes);
}

void WorkerProcess::closeInput()
{
    closeFd(&d->in);
}

bool WorkerProcess::contained() const
{
    return true;
}

bool WorkerProcess::running() const
{
    return d->pid > 0 && !d->reaped;
}

WorkerProcess::Event WorkerProcess::wait(int milliseconds, QByteArray *output)
{
    if (!running())
        return Ended;
    // At most a megabyte at a time from each, so that a worker that writes without end
    // cannot keep us from looking at the clock.
    auto drain = [&](int *fd, QByteArray *into, bool *any) {
        char buffer[65536];
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t got = ::read(*fd, buffer, sizeof buffer);
            if (got > 0) {
                into->append(buffer, int(got));
                *any = true;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0)
                closeFd(fd);
            return;
        }
    };
    auto readAll = [&](bool *any) {
        if (d->out >= 0)
            drain(&d->out, output, any);
        if (d->err >= 0) {
            drain(&d->err, &m_errorTail, any);
            if (m_errorTail.size() > errorTailBytes)
                m_errorTail = m_errorTail.right(errorTailBytes);
        }
        if (d->status >= 0) {
            bool ignored = false;
            drain(&d->status, &d->statusText, &ignored);
            const int at = d->statusText.indexOf("\"child-pid\":");
            if (at >= 0 && d->slot && d->slot->namespacePid == 0) {
                const QByteArray number = d->statusText.mid(at + 12).trimmed();
                int end = 0;
                while (end < number.size() && number.at(end) >= '0' && number.at(end) <= '9')
                    ++end;
                if (end > 0 && end < number.size())
                    d->slot->namespacePid = pid_t(number.left(end).toLong());
            }
        }
    };
    auto ended = [&]() {
        int status = 0;
        const pid_t got = waitpid(d->pid, &status, WNOHANG);
        if (got != d->pid)
            return false;
        bool ignored = false;
        readAll(&ignored);
        d->reaped = true;
        m_exit.signalled = WIFSIGNALED(status);
        m_exit.code = m_exit.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
        // bwrap and the keeper pass a worker's death by signal N on as status 128 + N.
        if (!m_exit.signalled && m_exit.code > 128 && m_exit.code < 128 + NSIG) {
            m_exit.signalled = true;
            m_exit.code -= 128;
        }
        if (d->slot)
            d->slot->pid = 0;
        d->slot = nullptr;
        return true;
    };

    pollfd fds[4];
    int count = 0;
    for (int fd : {d->out, d->err, d->status, d->exited}) {
        if (fd >= 0)
            fds[count++] = pollfd{fd, POLLIN, 0};
    }
    // Without a descriptor for its end, the process is looked at in slices.
    const int slice = d->exited >= 0 ? milliseconds : std::min(milliseconds, 20);
    const int ready = poll(fds, nfds_t(count), slice);
    bool any = false;
    if (ready > 0)
        readAll(&any);
    if (any)
        return Output;
    if (ended())
        return Ended;
    return Quiet;
}

void WorkerProcess::end()
{
    if (d->pid > 0 && !d->reaped) {
        if (d->slot && d->status >= 0 && d->slot->namespacePid == 0) {
            // bwrap names its namespace as soon as it has made it.
            QByteArray ignored;
            // A bwrap that ends meanwhile is reaped by wait(), and gives its slot back.
            for (int i = 0; i < 50 && d->slot && d->slot->namespacePid == 0 && d->status >= 0; ++i)
                wait(10, &ignored);
        }
        if (!d->reaped) {
            const int status = endTree(d->pid, d->slot ? d->slot->namespacePid.load() : 0);
            d->reaped = true;
            m_exit.signalled = WIFSIGNALED(status);
            m_exit.code = m_exit.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
        }
        if (d->slot)
            d->slot->pid = 0;
        d->slot = nullptr;
    }
    for (int *fd : {&d->in, &d->out, &d->err, &d->status, &d->exited})
        closeFd(fd);
}

void WorkerProcess::endAllFromSignalHandler()
{
    for (Slot &slot : runningWorkers) {
        const pid_t pid = slot.pid.exchange(0);
        if (pid > 0)
            endTree(pid, slot.namespacePid);
    }
}

// ---- the keeper ----

namespace {

volatile sig_atomic_t keeperTold = 0;

void onKeeperSignal(int)
{
    keeperTold = 1;
}

// Ends every process below us, as their subreaper, until none is left.
void endEverythingBelow(pid_t worker)
{
    kill(-worker, SIGKILL);
    const pid_t self = getpid();
    for (;;) {
        int status = 0;
        pid_t got;
        while ((got = waitpid(-1, &status, WNOHANG)) > 0) {}
        if (got < 0 && errno == ECHILD)
            return;
        for (const pid_t child : childProcesses(self))
            kill(child, SIGKILL);
        sleepMilliseconds(1);
    }
}

} // namespace

void keeperMain()
{
#ifdef Q_OS_LINUX
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Told to end when the supervisor does.  A sandbox's first process is killed then,
    // with all of its namespace.
    if (getpid() != 1)
        prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    struct sigaction action{};
    action.sa_handler = onKeeperSignal;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    const pid_t worker = fork();
    if (worker == 0) {
        action.sa_handler = SIG_DFL;
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaction(signal, &action, nullptr);
        return;
    }
    if (worker < 0)
        _exit(EXIT_FAILURE);
    // The channel and standard error are the worker's: the keeper holds none of them
    // open, so that the supervisor sees them close when the worker goes.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd)
        dup2(null, fd);
    closeFrom(3);
    int status = 0;
    for (;;) {
        if (keeperTold) {
            kill(-worker, SIGKILL);
            kill(worker, SIGKILL);
        }
        const pid_t got = waitpid(worker, &status, 0);
        if (got == worker)
            break;
        if (got < 0 && errno != EINTR)
            _exit(EXIT_FAILURE);
    }
    endEverythingBelow(worker);
    _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}
