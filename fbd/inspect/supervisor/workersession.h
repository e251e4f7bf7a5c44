#ifndef WORKERSESSION_H
#define WORKERSESSION_H

#include "channel/protocol.h"
#include "channel/stagepage.h"
#include "report/modulereport.h"
#include "supervisor/sandboxpolicy.h"
#include "supervisor/timeoutclock.h"
#include "supervisor/workerenvironment.h"

#include <QtCore/qstringlist.h>

#include <atomic>
#include <memory>

class QTemporaryDir;
class WorkerProcess;

// One worker's conversation, on the run's side: hands it a module, waits for the report
// with the module's clock, and when the report does not come, says how the module was
// lost.  Whatever reaches us that is not the report asked for, or comes after it, is the
// doing of the module that ran last in the worker, and costs that module its report.  A
// worker that dies or is not fit any more is ended with everything it started; the next
// module gets a fresh one.
class WorkerSession
{
public:
    struct Settings
    {
        QStringList workerArguments; // the worker's options, besides --worker
        int timeoutSeconds = 30;
        bool sandbox = true;         // false with --no-sandbox
        QStringList readable;        // what a sandboxed worker may read besides the system,
                                     // this program's own files included
        QString program;             // this program, which the worker runs
        Layers::Walls walls;         // what every worker puts up around itself
        WorkerEnvironment environment; // what of the caller's environment a worker is given
        // Set from another thread: the module being inspected is given up within a
        // second, its worker ended, and the report is of no use to anyone.
        const std::atomic<bool> *stop = nullptr;
    };

    explicit WorkerSession(const Settings &settings);
    ~WorkerSession();

    // The report of the module `file`.  `next`, the module that will be asked about after
    // this one, goes to the worker as soon as it has taken this one, so that it finds
    // `next` waiting when it is done; this report is returned once the worker has taken
    // `next` (or ended cleanly, when `next` is empty), so that nothing the module does
    // after its report is blamed on another.
    ModuleReport inspect(const QString &file, const QString &next = QString());

    // Whether the workers run in the sandbox: false with --no-sandbox, and once the
    // sandbox could not start.
    bool sandboxed() const { return m_sandbox.sandboxed(); }

private:
    struct Request
    {
        quint64 number = 0;
        QString file;
        bool begun = false;
        Stage stage = Stage::None; // as the worker said it in messages
        QString dying;
    };
    // What waiting on the worker came to.  StopAsked: the run no longer wants the report.
    enum class Event { Message, Unreadable, TooLarge, Ended, TimedOut, StopAsked };
    // What a message of the worker's came to, while its report is awaited.
    enum class Heard { Nothing, Reported, Lost };

    bool startWorker();
    void endWorker();
    bool handOver(const QString &file); // false when no worker could be started
    bool restart(const QString &file, bool *retried, QString *why);
    void queue(const QString &file);
    void send(Request *request, const QString &file);
    Event pump(Protocol::Message *message, const TimeoutClock &clock, qint64 limit);
    qint64 moduleLimit() const { return qint64(m_settings.timeoutSeconds) * 1000; }
    QString causeOfEnd() const;
    QString unreadable(Event event) const;
    QString timeoutText(const char *what) const;
    QByteArray lastWords() const; // the worker's last line on standard error
    void blame(ModuleReport *report, Stage stage, const QString &cause, const QString &error);
    ModuleReport lost(const QString &cause);
    ModuleReport noWorker(const QString &file, const QString &why);
    void lostAfterReport(ModuleReport *report, const QString &cause);
    ModuleReport awaitReport(const QString &file, const QString &next, bool *reported, bool *goesOn);
    Heard hear(const Protocol::Message &message, bool begun, const QString &file,
               const QString &next, ModuleReport *report, bool *goesOn);
    void awaitAfterReport(ModuleReport *report, const QString &next);

    Settings m_settings;
    SandboxPolicy m_sandbox;
    std::unique_ptr<QTemporaryDir> m_scratch; // /tmp of a worker without the namespaces
    StagePage m_page;
    bool m_paged = false;
    std::unique_ptr<WorkerProcess> m_worker;
    Protocol::Reader m_reader;
    bool m_ended = true; // the worker is gone and all it wrote is read
    bool m_hello = false;
    Request m_current;   // handed over, not yet reported
    Request m_queued;    // handed over after it, to be taken once it is reported
    TimeoutClock m_clock;
    bool m_drainedLate = false; // read once more after the clock ran out
};

#endif // WORKERSESSION_H
