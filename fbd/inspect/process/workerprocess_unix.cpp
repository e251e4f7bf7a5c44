// A worker on Unix: forked and executed with its channel on its standard input and
// output, polled, ended with everything below it and reaped.  The subreaper (worker/subreaper)
// or the sandbox's first process stands between us and the worker.

#include "process/workerprocess.h"

#include "channel/descriptorio.h"
#include "channel/exitcode.h"
#include "process/bubblewrap.h"
#include "process/runningworkers.h"
#include "process/unixcalls.h"

#include <QtCore/qfile.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#  include <sys/prctl.h>
#  include <sys/syscall.h>
#endif

namespace {

const int errorTailBytes = 4096;
// The descriptors the worker is started with, 0 to 4: its channel, its standard error,
// the stage page's and bwrap's status; bwrap reads its arguments from the next one.
const int startedDescriptors = 5;
const int argumentsDescriptor = 5;
// In the guard between us and bwrap: the report of a failed exec, and its end of the
// pipe whose closing is the run's end.
const int reportDescriptor = 6;
const int lifeDescriptor = 7;

// The pipes of one start; each end is -1 until it is made, and once it is closed.
struct Pipes
{
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int status[2] = {-1, -1}; // bwrap's status, when it is the program
    int failure[2] = {-1, -1}; // the child's errno if exec fails
    int life[2] = {-1, -1}; // the guard's: closed at our end, however we end
    int arguments = -1; // bwrap's, a file of their own

    // False, with errno, at the first pipe that cannot be made; those made stay open.
    bool open(bool sandboxed)
    {
        return make(in) && make(out) && make(err) && make(failure)
            && (!sandboxed || (make(status) && make(life)));
    }
    // The ends the child keeps, closed in this process once it has them.
    void closeChildEnds()
    {
        for (int *fd : {&in[0], &out[1], &err[1], &failure[1], &status[1], &life[0], &arguments})
            closeFd(fd);
    }
    void closeAll()
    {
        closeChildEnds();
        for (int *fd : {&in[1], &out[0], &err[0], &failure[0], &status[0], &life[1]})
            closeFd(fd);
    }

private:
    // Both ends, or neither: a pair is only ever filled in whole.
    static bool make(int (&ends)[2])
    {
        int made[2];
        if (pipe2(made, O_CLOEXEC) != 0)
            return false;
        ends[0] = made[0];
        ends[1] = made[1];
        return true;
    }
};

// bwrap's options in a file of their own, each ending in a NUL, read from its start:
// however many paths it binds, its command line stays "bwrap --args 5 -- worker..." (an
// exec's command line has a size limit of its own; bwrap takes the command from its
// command line alone).  The options are arguments[1, end); -1, with errno, when the file
// cannot be made.
int argumentsFile(const std::vector<QByteArray> &arguments, size_t end)
{
#if defined(Q_OS_LINUX) && defined(SYS_memfd_create)
    const int fd = int(syscall(SYS_memfd_create, "fbd-bwrap-arguments", 1u /* MFD_CLOEXEC */));
#else
    const int fd = -1;
    errno = ENOSYS;
#endif
    if (fd < 0)
        return -1;
    QByteArray all;
    for (size_t i = 1; i < end; ++i)
        all += arguments[i] + '\0';
    if (!writeAll(fd, all) || lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Tells the parent why the child could not become the worker (the errno, and the name of
// the call that failed if it was a checked one), and ends it.
[[noreturn]] void failStart(int report, int error)
{
    char said[sizeof error + 160];
    memcpy(said, &error, sizeof error);
    const char *const call = failedCallText();
    const size_t length = std::min(strlen(call), sizeof said - sizeof error);
    memcpy(said + sizeof error, call, length);
    (void)!::write(report, said, sizeof error + length);
    _exit(127);
}

// Moves `fds` (-1: closed) to descriptors 0, 1, ... in order, the report to `report`'s
// place, and closes everything above; false at a failed call, with errno.
bool placeDescriptors(int *fds, int count, int *report, int reportAt)
{
    // Out of the way of the places first: no place is taken before its own is moved.
    for (int i = 0; i < count; ++i) {
        if (fds[i] >= 0 && fds[i] < count && (fds[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, count)) < 0)
            return false;
    }
    for (int target = 0; target < count; ++target) {
        if (fds[target] >= 0) {
            if (dup2(fds[target], target) < 0)
                return false;
        } else {
            ::close(target);
        }
    }
    if (*report != reportAt) {
        if (dup2(*report, reportAt) < 0)
            return false;
        *report = reportAt;
    }
    return checkedCall("fcntl", fcntl(reportAt, F_SETFD, FD_CLOEXEC));
}

// Every disposition the default, and the signals our parent blocked around the fork let
// through: whatever came meanwhile now ends the child as it would have ended the worker.
// But for the terminating signals where `held`: a plain worker's subreaper lets them
// through once its handler is in place (worker/subreaper).
void defaultSignals(bool held)
{
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &action, nullptr);
    sigset_t kept;
    sigemptyset(&kept);
    if (held) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&kept, signal);
    }
    sigprocmask(SIG_SETMASK, &kept, nullptr);
}

// The guard between the run and bwrap, which leads a process group of its own that its
// sandbox's first process shares until that makes a session of its own.  A run ended
// when it cannot answer (SIGKILL, the OOM killer) ends bwrap at a moment when bwrap's
// own --die-with-parent does not hold yet for that first process (it waits for bwrap,
// and would wait for good): at the end of the pipe whose other end the run holds (or
// the run's own word, the same), the guard ends bwrap's whole group.  It ends with
// bwrap's status, bwrap reaped.
[[noreturn]] void guardBubblewrap(pid_t bubblewrap)
{
    for (int fd = 0; fd <= reportDescriptor; ++fd)
        ::close(fd);
    const int ended = openPidfd(bubblewrap);
    bool told = false;
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{told ? -1 : lifeDescriptor, POLLIN, 0}, {ended, POLLIN, 0}};
        // Without a pidfd, bwrap is looked at in slices.
        const int ready = poll(fds, 2, ended >= 0 ? -1 : 20);
        if (!told && ((ready < 0 && errno != EINTR) || (ready > 0 && fds[0].revents))) {
            kill(-bubblewrap, SIGKILL);
            told = true;
        }
        const pid_t got = waitpid(bubblewrap, &status, WNOHANG);
        if (got == bubblewrap)
            break;
        if (got < 0 && errno != EINTR)
            _exit(127);
    }
    // What bwrap left comes to us, its subreaper, once bwrap is gone: the rest of its group,
    // and the sandbox's first process, which has a session of its own by then and ends with
    // bwrap (--die-with-parent) once it has ended everything in its namespace.  Each is
    // reaped before we end, so that our end is the end of everything below us (a while at
    // most, for a process the kernel is slow to end).
    for (int waited = 0; told && waited < 5000; ++waited) {
        int ignored = 0;
        pid_t got = 0;
        while ((got = waitpid(-1, &ignored, WNOHANG)) > 0) {}
        if (got < 0 && errno == ECHILD)
            break;
        kill(-bubblewrap, SIGKILL);
        sleepMilliseconds(1);
    }
    int ignored = 0;
    while (waitpid(-1, &ignored, WNOHANG) > 0) {}
    _exit(exitStatusPassingOn(status));
}

// The child, between fork and exec: it may only call what is safe there.  Descriptors 0
// to 4 as the worker expects them (and bwrap's arguments at 5), and nothing else of ours
// but the one that tells the parent why exec failed, and in bwrap's guard the pipe of
// the run's end.  `parent`: the run, which the subreaper of a plain worker is told of
// ending; bwrap has its guard for that.  `folder`: a plain worker's own, made here.
[[noreturn]] void execWorker(char *const *argv, char *const *envp, const Pipes &pipes,
                             int descriptor, bool sandboxed, pid_t parent, const char *folder)
{
    // Close-on-exec: a successful exec closes it, and the parent reads nothing.
    int report = fcntl(pipes.failure[1], F_DUPFD_CLOEXEC, lifeDescriptor + 1);
    if (report < 0)
        _exit(127);
    int fds[lifeDescriptor + 1] = {pipes.in[0], pipes.out[1], pipes.err[1], descriptor, -1, -1, -1, -1};
    fds[Bubblewrap::statusDescriptor] = pipes.status[1];
    fds[argumentsDescriptor] = pipes.arguments;
    fds[reportDescriptor] = -1;
    fds[lifeDescriptor] = pipes.life[0];
    const int placed = sandboxed ? lifeDescriptor + 1 : startedDescriptors;
    // The report goes between the worker's descriptors and the guard's pipe.
    if (!placeDescriptors(fds, placed, &report, sandboxed ? reportDescriptor : startedDescriptors))
        failStart(report, errno);
    closeFrom(sandboxed ? lifeDescriptor + 1 : startedDescriptors + 1);
    if (sandboxed) {
        if (!checkedCall("prctl(PR_SET_CHILD_SUBREAPER)", prctl(PR_SET_CHILD_SUBREAPER, 1)))
            failStart(report, errno);
        // bwrap's process shares ours until its exec, as a spawn's does: no copy of our
        // page tables made for it and torn down again at its exec.  Until then it calls
        // only what the fork's child calls, and stays in this frame.
        const pid_t bubblewrap = vfork();
        if (bubblewrap < 0)
            failStart(report, errno);
        // Its group made on both sides, whichever comes first: one before the guard may
        // end it (a group not yet made would spare bwrap).
        if (bubblewrap > 0 && (setpgid(bubblewrap, bubblewrap) == 0 || errno == EACCES))
            guardBubblewrap(bubblewrap);
        if (bubblewrap > 0) {
            kill(bubblewrap, SIGKILL);
            failStart(report, errno);
        }
        ::close(lifeDescriptor);
        // bwrap and all it forks before its sandbox are one group, to be ended as one.
        if (!checkedCall("setpgid", setpgid(0, 0)))
            failStart(report, errno);
    } else {
        if (!checkedCall("prctl(PR_SET_PDEATHSIG)", prctl(PR_SET_PDEATHSIG, SIGTERM)))
            failStart(report, errno);
        // Told when the run ends, unless it has ended already.
        if (getppid() != parent)
            _exit(127);
        // Made only now, when the run's end, however soon, comes to the subreaper as its
        // death signal, held across exec until its handler is there to remove the folder.
        if (folder && !checkedCall("mkdir", mkdir(folder, 0700)))
            failStart(report, errno);
    }
    defaultSignals(folder != nullptr);
    execve(argv[0], argv, envp);
    const int error = errno;
    if (folder)
        rmdir(folder);
    failStart(report, error);
}

// At most a megabyte at a time from `*fd`, so that a worker that writes without end
// cannot keep us from looking at the clock; closed at its end.
void drain(int *fd, QByteArray *into, bool *any)
{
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
}

} // namespace

struct WorkerProcess::Private
{
    pid_t pid = 0;
    WorkerSlot own; // where the table had no slot left
    WorkerSlot *slot = &own;
    bool slotted = false; // `slot` is the table's
    int in = -1, out = -1, err = -1, status = -1, exited = -1; // `exited`: a pidfd
    QByteArray statusText; // what bwrap says of its sandbox
    bool reaped = false;

    // Whatever has come from the worker; `any` is set when output or errors did.
    void readAll(QByteArray *output, QByteArray *errorTail, bool *any);
    // The worker reaped, if it has ended, and what it wrote before it did.
    bool reapIfEnded(QByteArray *output, QByteArray *errorTail, WorkerExit *exit);
    // Its slot given back, then reaped, unless a terminating signal's handler has begun,
    // which reaps it, and may still signal it through the slot.
    void reap(int waitStatus, WorkerExit *exit)
    {
        giveWorkerSlotBack(slot, pid);
        reaped = true;
        *exit = exitFromWaitStatus(waitStatus);
        if (workersStopping()) {
            exited = -1;
            return;
        }
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
    }
};

void WorkerProcess::Private::readAll(QByteArray *output, QByteArray *errorTail, bool *any)
{
    if (out >= 0)
        drain(&out, output, any);
    if (err >= 0) {
        drain(&err, errorTail, any);
        if (errorTail->size() > errorTailBytes)
            *errorTail = errorTail->right(errorTailBytes);
    }
    if (status >= 0) {
        bool ignored = false;
        drain(&status, &statusText, &ignored);
        const pid_t named = pid_t(Bubblewrap::namespacePid(statusText));
        if (named > 0 && slot->namespacePid == 0 && slot->pid == pid)
            nameNamespace(slot, named);
    }
}

bool WorkerProcess::Private::reapIfEnded(QByteArray *output, QByteArray *errorTail, WorkerExit *exit)
{
    int waitStatus = 0;
    if (!endedUnreaped(pid, &waitStatus))
        return false;
    bool ignored = false;
    readAll(output, errorTail, &ignored);
    reap(waitStatus, exit);
    return true;
}

namespace {

// The command and the environment as execve takes them: everything the child needs,
// made before it exists.
struct ExecStrings
{
    ExecStrings(std::vector<QByteArray> command, const QByteArrayList &environment)
        : arguments(std::move(command)), variables(environment.cbegin(), environment.cend())
    {
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (QByteArray &variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
    }
    ExecStrings(const ExecStrings &) = delete;
    ExecStrings &operator=(const ExecStrings &) = delete;

    std::vector<QByteArray> arguments;
    std::vector<QByteArray> variables;
    std::vector<char *> argv;
    std::vector<char *> envp;
};

// bwrap's options, before the command it runs, put into a file of their own that `*file`
// reads, and the command given `--args` in their place; false, with errno, where that file
// cannot be made.
bool optionsInFile(std::vector<QByteArray> *arguments, int *file)
{
    const size_t options = size_t(std::find(arguments->begin(), arguments->end(), QByteArray("--"))
                                  - arguments->begin());
    if (options <= 1 || options >= arguments->size())
        return true;
    *file = argumentsFile(*arguments, options);
    if (*file < 0)
        return false;
    arguments->erase(arguments->begin() + 1, arguments->begin() + qint64(options));
    arguments->insert(arguments->begin() + 1, {QByteArray("--args"), QByteArray::number(argumentsDescriptor)});
    return true;
}

// Why the worker `program` did not start, as its child told on the pipe `*failure`
// (closed here), or as the run stands; empty when it started.
QString startFailure(int *failure, const QString &program, bool slotted)
{
    int error = 0;
    char said[sizeof error + 160];
    ssize_t got;
    while ((got = ::read(*failure, said, sizeof said)) < 0 && errno == EINTR) {}
    closeFd(failure);
    if (got >= ssize_t(sizeof error))
        memcpy(&error, said, sizeof error);
    if (got > ssize_t(sizeof error))
        return QStringLiteral("cannot start ") + program + QStringLiteral(": ")
            + QString::fromLocal8Bit(said + sizeof error, int(got - ssize_t(sizeof error)));
    if (got == sizeof error)
        return QStringLiteral("cannot run ") + program + QStringLiteral(": ") + qt_error_string(error);
    if (!slotted)
        return QStringLiteral("no slot is left for another worker");
    if (workersStopping())
        return QStringLiteral("the run is being ended");
    return QString();
}

} // namespace

WorkerProcess::WorkerProcess() : d(new Private) {}

WorkerProcess::~WorkerProcess()
{
    end();
}

bool WorkerProcess::start(const QStringList &command, int descriptor, bool sandboxed,
                          const QByteArrayList &environment, const QString &ownFolder)
{
    // Everything the child needs, made before it exists.
    std::vector<QByteArray> arguments;
    for (const QString &argument : command)
        arguments.push_back(QFile::encodeName(argument));
    Pipes pipes;
    if (sandboxed && !optionsInFile(&arguments, &pipes.arguments)) {
        m_error = QStringLiteral("cannot give bwrap its arguments: ") + qt_error_string(errno);
        return false;
    }
    const ExecStrings exec(std::move(arguments), environment);
    const QByteArray folder = QFile::encodeName(ownFolder);

    if (!pipes.open(sandboxed)) {
        m_error = QStringLiteral("cannot make a pipe: ") + qt_error_string(errno);
        pipes.closeAll();
        return false;
    }
    // No signal handler of ours runs in the child before it has its own dispositions,
    // and none on this thread while the start is under way: the handler of a
    // terminating signal waits for the slot this start takes.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    if (!beginWorkerStart()) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        pipes.closeAll();
        m_error = QStringLiteral("the run is being ended");
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        execWorker(exec.argv.data(), exec.envp.data(), pipes, descriptor, sandboxed, parent,
                   folder.isEmpty() ? nullptr : folder.constData());
    const int forkError = errno;
    if (pid > 0) {
        d->pid = pid;
        d->exited = openPidfd(pid);
        WorkerSlot *const slot = takeWorkerSlot(pid, d->exited, pipes.life[1]);
        if (slot) {
            d->slot = slot;
            d->slotted = true;
        } else {
            d->own.pid = pid;
            d->own.pidfd = d->exited;
            d->own.life = pipes.life[1];
        }
        pipes.life[1] = -1;
    }
    endWorkerStart();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pipes.closeChildEnds();
    if (pid < 0) {
        m_error = QStringLiteral("cannot fork: ") + qt_error_string(forkError);
        pipes.closeAll();
        return false;
    }
    d->in = pipes.in[1];
    d->out = pipes.out[0];
    d->err = pipes.err[0];
    d->status = pipes.status[0];
    for (int fd : {d->out, d->err, d->status}) {
        if (fd >= 0)
            setNonBlocking(fd);
    }
    const QString failure = startFailure(&pipes.failure[0], command.value(0), d->slotted);
    if (failure.isEmpty())
        return true;
    m_error = failure;
    end();
    return false;
}

bool WorkerProcess::write(const QByteArray &bytes)
{
    return d->in >= 0 && writeAll(d->in, bytes);
}

void WorkerProcess::closeInput()
{
    closeFd(&d->in);
}

bool WorkerProcess::running() const
{
    return d->pid > 0 && !d->reaped;
}

WorkerProcess::Event WorkerProcess::wait(int milliseconds, QByteArray *output)
{
    if (!running())
        return Ended;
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
        d->readAll(output, &m_errorTail, &any);
    if (any)
        return Output;
    if (d->reapIfEnded(output, &m_errorTail, &m_exit))
        return Ended;
    return Quiet;
}

void WorkerProcess::end()
{
    if (d->pid > 0 && !d->reaped) {
        if (d->status >= 0 && d->slot->namespacePid == 0) {
            // bwrap names its namespace as soon as it has made it.
            QByteArray ignored;
            // A bwrap that ends meanwhile is reaped by wait().
            for (int i = 0; i < 50 && !d->reaped && d->slot->namespacePid == 0 && d->status >= 0; ++i)
                wait(10, &ignored);
        }
        if (!d->reaped)
            d->reap(endWorkerTree(*d->slot), &m_exit);
    }
    for (int *fd : {&d->in, &d->out, &d->err, &d->status, &d->exited})
        closeFd(fd);
}

bool WorkerProcess::reserveSlots(int workers)
{
    return reserveWorkerSlots(workers);
}

void WorkerProcess::endAllFromSignalHandler()
{
    stopEveryWorker();
}
