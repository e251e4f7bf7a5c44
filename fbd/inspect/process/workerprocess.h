#ifndef WORKERPROCESS_H
#define WORKERPROCESS_H

#include "channel/exitcode.h"

#include <QtCore/qbytearray.h>
#include <QtCore/qbytearraylist.h>
#include <QtCore/qstringlist.h>

#include <memory>

// One worker process with everything it starts: started (in a sandbox or plain), spoken
// to over its standard input and output, ended with every process it started, reaped.
// Never a process that it did not start: a subreaper process between us and the worker is
// the subreaper of everything below it and ends it all when the worker ends; in the
// sandbox the subreaper is the first process of a PID namespace, which ends with it.
class WorkerProcess
{
public:
    using Exit = WorkerExit;

    WorkerProcess();
#ifdef Q_OS_WIN
    // The worker goes into `job`, a job object handle this takes over, instead of a job
    // of its own.
    explicit WorkerProcess(void *job);
#endif
    ~WorkerProcess(); // ends it, as end() does
    WorkerProcess(const WorkerProcess &) = delete;
    WorkerProcess &operator=(const WorkerProcess &) = delete;

    // `command` is the program and its arguments as run (in the sandbox: bwrap's, which
    // names the worker).  `descriptor`, if not -1, reaches the new process as descriptor 3
    // (on Windows: that handle, inherited as it is).  `sandboxed`: bwrap is the program,
    // tells the pid of its namespace, and runs in a process group of its own.
    // `environment` ("NAME=value" each) is all the environment the program is given on
    // Unix; on Windows, where nothing keeps a worker from reading the run's own, the
    // worker has the run's environment as it is.  `ownFolder`, on Unix, a plain worker's
    // own folder, which must not exist: its process makes it, once the run's end is sure
    // to reach it, and the worker's subreaper removes it (on Windows it is made before).
    // False, with errorString(), when the program could not be started (or the run is
    // being ended by a signal).
    bool start(const QStringList &command, int descriptor, bool sandboxed,
               const QByteArrayList &environment, const QString &ownFolder = QString());
    QString errorString() const { return m_error; }

    // Sends bytes to the worker's standard input; false once it is gone.
    bool write(const QByteArray &bytes);
    void closeInput();

    enum Event { Output, Quiet, Ended };
    // Waits up to `milliseconds` for output or the end of the process; what arrived on the
    // worker's standard output is appended to `output`.  Ended: the process is gone and
    // reaped and everything it wrote has been read.
    Event wait(int milliseconds, QByteArray *output);
    bool running() const;
    Exit exit() const { return m_exit; }

    // The end of what it wrote on its standard error.
    QByteArray errorTail() const { return m_errorTail; }
    void clearErrorTail() { m_errorTail.clear(); }

    // Ends the worker and everything it started, and reaps them.
    void end();

    // Room for `workers` workers at once, made before any of them starts (and before any
    // thread that starts one), so that the signal handler below finds every one; a start
    // beyond it fails.  False when it cannot be made.
    static bool reserveSlots(int workers);

    // For a handler of a terminating signal, which may call nothing but async-signal-safe
    // functions: no worker starts any more, and every one that runs ends, with what it
    // started, and is reaped.
    static void endAllFromSignalHandler();

private:
    struct Private;
    std::unique_ptr<Private> d;
    QByteArray m_errorTail;
    QString m_error;
    Exit m_exit;
};

#endif // WORKERPROCESS_H
