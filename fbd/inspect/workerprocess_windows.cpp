// The worker on Windows: a QProcess put in a job object of its own, which is closed (and
// every process in it ended) when the worker is ended.  There is no sandbox and no
// keeper: the job object does the keeper's work.

#include "workerprocess.h"

#include <QtCore/qprocess.h>

#include <qt_windows.h>

struct WorkerProcess::Private
{
    QProcess process;
    bool started = false;
    HANDLE job = nullptr;
};

WorkerProcess::WorkerProcess() : d(new Private) {}

WorkerProcess::~WorkerProcess()
{
    end();
}

bool WorkerProcess::start(const QStringList &command, int descriptor, bool sandboxed)
{
    Q_UNUSED(descriptor);
    Q_UNUSED(sandboxed);
    d->job = CreateJobObjectW(nullptr, nullptr);
    if (d->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(d->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    d->process.setProgram(command.value(0));
    d->process.setArguments(command.mid(1));
    d->process.start();
    d->started = d->process.waitForStarted(30000);
    if (!d->started) {
        m_error = d->process.errorString();
        return false;
    }
    // The worker starts nothing before its first request: in the job before it can.
    if (d->job) {
        const HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                           DWORD(d->process.processId()));
        if (process) {
            AssignProcessToJobObject(d->job, process);
            CloseHandle(process);
        }
    }
    return true;
}

bool WorkerProcess::write(const QByteArray &bytes)
{
    if (!running() || d->process.write(bytes) != bytes.size())
        return false;
    d->process.waitForBytesWritten(1000);
    return true;
}

void WorkerProcess::closeInput()
{
    d->process.closeWriteChannel();
}

bool WorkerProcess::running() const
{
    return d->started && d->process.state() != QProcess::NotRunning;
}

WorkerProcess::Event WorkerProcess::wait(int milliseconds, QByteArray *output)
{
    if (!d->started)
        return Ended;
    auto readAll = [&]() {
        m_errorTail += d->process.readAllStandardError();
        m_errorTail = m_errorTail.right(4096);
        const QByteArray got = d->process.readAllStandardOutput();
        output->append(got);
        return !got.isEmpty();
    };
    if (readAll())
        return Output;
    if (d->process.state() == QProcess::NotRunning) {
        // QProcess takes an exception code for an exit code as a crash.
        m_exit.signalled = d->process.exitStatus() == QProcess::CrashExit;
        m_exit.code = d->process.exitCode();
        d->started = false;
        return Ended;
    }
    d->process.waitForReadyRead(milliseconds);
    return readAll() ? Output : Quiet;
}

void WorkerProcess::end()
{
    if (d->job) {
        // Ends the worker and everything it started.
        TerminateJobObject(d->job, 1);
        CloseHandle(d->job);
        d->job = nullptr;
    }
    if (!d->started)
        return;
    d->process.kill();
    d->process.waitForFinished(5000);
    m_exit.signalled = true;
    m_exit.code = d->process.exitCode();
    d->started = false;
}

void WorkerProcess::endAllFromSignalHandler() {}

void runKeeper() {}
