// Where there is neither fork nor a sandbox: the worker as a QProcess.  Ending it ends
// the worker alone; Windows would put it in a job object to end what it started too.

#include "workerprocess.h"

#include <QtCore/qprocess.h>

struct WorkerProcess::Private
{
    QProcess process;
    // True from a successful start() until wait() reports the end or end() has run, so m_exit is
    // filled in once for each run.
    bool started = false;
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
    // An empty command yields an empty program name and no arguments, not an index out of range.
    d->process.setProgram(command.value(0));
    d->process.setArguments(command.mid(1));
    d->process.start();
    d->started = d->process.waitForStarted(30000);
    if (!d->started)
        m_error = d->process.errorString();
    return d->started;
}

bool WorkerProcess::write(const QByteArray &bytes)
{
    // A partly accepted write counts as failure.
    if (!running() || d->process.write(bytes) != bytes.size())
        return false;
    // QProcess buffers what it is given; this pushes it out for up to a second, and a timeout
    // still returns true.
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
    // Keeps the last 4096 bytes of standard error; only standard output makes the result true.
    auto readAll = [&]() {
        m_errorTail += d->process.readAllStandardError();
        m_errorTail = m_errorTail.right(4096);
        const QByteArray got = d->process.readAllStandardOutput();
        output->append(got);
        return !got.isEmpty();
    };
    // Drained before the state is looked at, so a worker's last output is delivered before Ended.
    if (readAll())
        return Output;
    if (d->process.state() == QProcess::NotRunning) {
        m_exit.signalled = d->process.exitStatus() == QProcess::CrashExit;
        m_exit.code = d->process.exitCode();
        d->started = false;
        return Ended;
    }
    d->process.waitForReadyRead(milliseconds);
    // A worker that ends silently during the wait gives Quiet here and Ended on the next call.
    return readAll() ? Output : Quiet;
}

void WorkerProcess::end()
{
    // Once wait() has reported Ended, this leaves the exit status it recorded alone.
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
