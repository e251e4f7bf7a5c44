/*
 * Keeps a forked child waiting on a pipe until the worker has a request for it. fork() joins the
 * two by a pair of pipes, one each way, and the worker holds its ends in a Process. The worker
 * asks usable() before hand(), which sends one encoded message that takeRequest() decodes in the
 * child. Giving a child up resets its Process, so pid -1 marks an empty one.
 */
#include "worker/readyprocess.h"

#include "channel/descriptorio.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void closeAll(ReadyProcess::Process *process)
{
    if (process->output >= 0)
        ::close(process->output);
    if (process->request >= 0)
        ::close(process->request);
    *process = ReadyProcess::Process();
}

} // namespace

namespace ReadyProcess {

Process fork(const std::function<void(int, int)> &body, int inherited)
{
    int output[2], request[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return Process();
    if (pipe2(request, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(output[0]);
        ::close(output[1]);
        errno = error;
        return Process();
    }
    const pid_t worker = getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // It ends with the worker, whatever ends that, from the start: its set-up
        // (ModuleChild::prepare) says so again for the module's sake.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that ends after prctl(); a changed parent shows
        // that the worker went before it.
        if (getppid() != worker)
            std::_Exit(EXIT_FAILURE);
        ::close(output[0]);
        ::close(request[1]);
        if (inherited >= 0)
            ::close(inherited);
        body(output[1], request[0]);
        std::_Exit(EXIT_FAILURE);
    }
    // Saved because the closes below may overwrite what fork() left for the caller.
    const int error = errno;
    ::close(output[1]);
    ::close(request[0]);
    Process process{pid, output[0], request[1]};
    if (pid < 0) {
        closeAll(&process);
        errno = error;
    }
    return process;
}

bool usable(Process *process)
{
    if (process->pid <= 0)
        return false;
    // Where the confinement does not keep signals within, a module before it could have stopped
    // or ended it; the sweep may have reaped it then.
    kill(process->pid, SIGCONT);
    int status = 0;
    // Zero means still running; its pid (reaped just now) or -1 (no such child) both give it up.
    if (waitpid(process->pid, &status, WNOHANG) == 0)
        return true;
    closeAll(process);
    return false;
}

bool hand(Process *process, const Protocol::Message &message)
{
    const bool handed = writeAll(process->request,
                                 Protocol::encode(message.type, message.request, message.body));
    ::close(process->request);
    // Marks it closed, so that a later end() does not close a reused descriptor number.
    process->request = -1;
    return handed;
}

void end(Process *process)
{
    if (process->pid <= 0)
        return;
    kill(process->pid, SIGKILL);
    while (waitpid(process->pid, nullptr, 0) < 0 && errno == EINTR) {}
    closeAll(process);
}

bool takeRequest(int from, Protocol::Message *message)
{
    Protocol::Reader reader;
    char buffer[4096];
    for (;;) {
        // A message may span reads: one of 5000 bytes needs at least two, as the buffer holds
        // 4096.
        const Protocol::Reader::Result result = reader.next(message);
        if (result != Protocol::Reader::NeedMore) {
            ::close(from);
            return result == Protocol::Reader::Complete;
        }
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(from);
            return false;
        }
        reader.feed(buffer, got);
    }
}

} // namespace ReadyProcess
