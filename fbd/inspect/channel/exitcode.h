#ifndef EXITCODE_H
#define EXITCODE_H

#include <QtCore/qglobal.h>

#ifdef Q_OS_UNIX
#  include <csignal>
#  include <sys/wait.h>
#endif

// How a worker ended, made and read here alone: on Unix the subreaper (and bwrap) pass a
// worker's death by signal N on as exit status 128 + N, which is read back as the signal;
// on Windows an exception's code is the exit status.
struct WorkerExit
{
    bool signalled = false; // else it exited with `code`
    int code = 0;           // exit status, the signal's number, or the exception's code
};

#ifdef Q_OS_UNIX

// The exit status a subreaper ends with for a child that ended with `waitStatus`.
inline int exitStatusPassingOn(int waitStatus)
{
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

// How the worker ended, from the wait status of our child (bwrap or the subreaper).
inline WorkerExit exitFromWaitStatus(int waitStatus)
{
    WorkerExit exit;
    exit.signalled = WIFSIGNALED(waitStatus);
    exit.code = exit.signalled ? WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
    if (!exit.signalled && exit.code > 128 && exit.code < 128 + NSIG) {
        exit.signalled = true;
        exit.code -= 128;
    }
    return exit;
}

#else

// An exit status from 0x80000000 on is an exception's code (NTSTATUS warnings and
// errors); so is STATUS_FATAL_APP_EXIT, which abort() ends a process with.
inline WorkerExit exitFromExitCode(quint32 code)
{
    WorkerExit exit;
    exit.signalled = code >= 0x80000000u || code == 0x40000015u;
    exit.code = int(code);
    return exit;
}

#endif

#endif // EXITCODE_H
