// A worker on Unix: forked and executed with its channel on its standard input and
// output, polled, ended with everything below it and reaped.  The keeper (worker/keeper)
// or the sandbox's first process stands between us and the worker.

#include "process/workerprocess.h"

#include "channel/descriptorio.h"
#include "process/bubblewrap.h"
#include "process/runningworkers.h"
#include "process/unixcalls.h"

#include <QtCore/qfile.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#  include <sys/syscall.h>
#endif

namespace {

const int errorTailBytes = 4096;
// The descriptors the worker is started with, 0 to 4: its channel, its standard error,
// the stage page's and bwrap's status.
const int startedDescriptors = 5;

// The pipes of one start; each end is -1 until it is made, and once it is closed.
struct Pipes
{
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int status[2] = {-1, -1}; // bwrap's status, when it is the program
    int failure[2] = {-1, -1}; // the child's errno if exec fails

    // False, with errno, at the first pipe that cannot be made; those made stay open.
    bool open(bool sandboxed)
    {
        return make(in) && make(out) && make(err) && make(failure) && (!sandboxed || make(status));
    }
    // The ends the child keeps, closed in this process once it has them.
    void closeChildEnds()
    {
        for (int *fd : {&in[0], &out[1], &err[1], &failure[1], &status[1]})
            closeFd(fd);
    }
    void closeAll()
    {
        closeChildEnds();
        for (int *fd : {&in[1], &out[0], &err[0], &failure[0], &status[0]})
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

// Tells the parent why the child could not become the worker, and ends it.
[[noreturn]] void failStart(int report, int error)
{
    (void)!::write(report, &error, sizeof error);
    _exit(127);
}

// The child, between fork and exec: it may only call what is safe there.  Descriptors 0
// to 4 as the worker expects them, and nothing else of ours but the one that tells the
// parent why exec failed, which is moved out of their way before they are made.
[[noreturn]] void execWorker(char *const *argv, char *const *envp, const Pipes &pipes,
                             int descriptor, bool ownGroup)
{
    // Close-on-exec: a successful exec closes it, and the parent reads nothing.
    int report = fcntl(pipes.failure[1], F_DUPFD_CLOEXEC, startedDescriptors);
    if (report < 0)
        _exit(127);
    // bwrap and all it forks before its sandbox are one group, to be ended as one.
    if (ownGroup && setpgid(0, 0) != 0)
        failStart(report, errno);
    int moved[startedDescriptors] = {pipes.in[0], pipes.out[1], pipes.err[1], descriptor, -1};
    moved[Bubblewrap::statusDescriptor] = pipes.status[1];
    for (int &fd : moved) {
        if (fd >= 0 && fd < startedDescriptors && (fd = fcntl(fd, F_DUPFD_CLOEXEC, startedDescriptors)) < 0)
            failStart(report, errno);
    }
    for (int target = 0; target < startedDescriptors; ++target) {
        if (moved[target] >= 0) {
            if (dup2(moved[target], target) < 0)
                failStart(report, errno);
        } else {
            ::close(target);
        }
    }
    // Everything from startedDescriptors up is ours and goes, but for the report, which
    // takes the first place there.
    if (report != startedDescriptors) {
        if (dup2(report, startedDescriptors) < 0)
            failStart(report, errno);
        report = startedDescriptors;
    }
    (void)!fcntl(report, F_SETFD, FD_CLOEXEC);
    closeFrom(startedDescriptors + 1);
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &action, nullptr);
    // Blocked by the parent around the fork; whatever came meanwhile now ends the child
    // as it would have ended the worker.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, envp);
    failStart(report, errno);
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
    bool ownGroup = false; // bwrap: ended with its whole process group
    WorkerSlot *slot = nullptr;
    int in = -1, out = -1, err = -1, status = -1, exited = -1; // `exited`: a pidfd
    QByteArray statusText; // what bwrap says of its sandbox
    bool reaped = false;

    // Whatever has come from the worker; `any` is set when output or errors did.
    void readAll(QByteArray *output, QByteArray *errorTail, bool *any);
    // The worker reaped, if it has ended, and what it wrote before it did.
    bool reapIfEnded(QByteArray *output, QByteArray *errorTail, WorkerExit *exit);
    void giveSlotBack()
    {
        giveWorkerSlotBack(slot, pid);
        slot = nullptr;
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
        if (slot && slot->namespacePid == 0)
            slot->namespacePid = pid_t(Bubblewrap::namespacePid(statusText));
    }
}

bool WorkerProcess::Private::reapIfEnded(QByteArray *output, QByteArray *errorTail, WorkerExit *exit)
{
    int waitStatus = 0;
    if (waitpid(pid, &waitStatus, WNOHANG) != pid)
        return false;
    bool ignored = false;
    readAll(output, errorTail, &ignored);
    reaped = true;
    *exit = exitFromWaitStatus(waitStatus);
    giveSlotBack();
    return true;
}

WorkerProcess::WorkerProcess() : d(new Private) {}

WorkerProcess::~WorkerProcess()
{
    end();
}

bool WorkerProcess::start(const QStringList &command, int descriptor, bool sandboxed,
                          const QByteArrayList &environment)
{
    // Everything the child needs, made before it exists.
    std::vector<QByteArray> arguments;
    for (const QString &argument : command)
        arguments.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> variables(environment.cbegin(), environment.cend());
    std::vector<char *> envp;
    for (QByteArray &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    Pipes pipes;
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
    const pid_t pid = fork();
    if (pid == 0)
        execWorker(argv.data(), envp.data(), pipes, descriptor, sandboxed);
    const int forkError = errno;
    if (pid > 0) {
        // The child makes its group too: whichever comes first, it is one before the
        // slot names it.
        if (sandboxed)
            setpgid(pid, pid);
        d->pid = pid;
        d->ownGroup = sandboxed;
        d->slot = takeWorkerSlot(pid, sandboxed);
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
    int error = 0;
    ssize_t got;
    while ((got = ::read(pipes.failure[0], &error, sizeof error)) < 0 && errno == EINTR) {}
    closeFd(&pipes.failure[0]);
#if defined(Q_OS_LINUX) && defined(SYS_pidfd_open)
    d->exited = int(syscall(SYS_pidfd_open, pid, 0));
#endif
    if (got == sizeof error)
        m_error = QStringLiteral("cannot run ") + command.value(0) + QStringLiteral(": ")
            + qt_error_string(error);
    else if (!d->slot)
        m_error = QStringLiteral("no slot is left for another worker");
    else if (workersStopping())
        m_error = QStringLiteral("the run is being ended");
    else
        return true;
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
        if (d->slot && d->status >= 0 && d->slot->namespacePid == 0) {
            // bwrap names its namespace as soon as it has made it.
            QByteArray ignored;
            // A bwrap that ends meanwhile is reaped by wait(), and gives its slot back.
            for (int i = 0; i < 50 && d->slot && d->slot->namespacePid == 0 && d->status >= 0; ++i)
                wait(10, &ignored);
        }
        if (!d->reaped) {
            const int status = endWorkerTree(d->pid, d->slot ? d->slot->namespacePid.load() : 0,
                                             d->ownGroup);
            d->reaped = true;
            m_exit = exitFromWaitStatus(status);
        }
        d->giveSlotBack();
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
