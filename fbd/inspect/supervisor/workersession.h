#ifndef WORKERSESSION_H
#define WORKERSESSION_H

#include "channel/protocol.h"
#include "channel/stagepage.h"
#include "model/modulereport.h"
#include "supervisor/sandboxpolicy.h"
#include "supervisor/timeoutclock.h"
#include "supervisor/workerenvironment.h"

#include <QtCore/qstringlist.h>

#include <atomic>
#include <functional>
#include <memory>

class ScratchFolder;
class WorkerProcess;

// One worker's conversation, on the run's side: hands it a module, waits with the
// module's clock for the report and for the end of the module's process, and when the
// report does not come, says how the module was lost.  A report is final once the
// worker has told that the module's process ended cleanly and left nothing: until then,
// whatever reaches us that is not what was asked for is the module's doing, and costs it
// its report.  A worker that dies, or after a module left something, is ended with
// everything it started; the next module gets a fresh one.
class WorkerSession
{
public:
    struct Settings
    {
        QStringList workerArguments; // the worker's options, besides --worker
        int timeoutSeconds = 30;
        bool sandbox = true;         // false with --no-sandbox
        // What a sandboxed worker may read besides the system, by the window of modules it
        // serves, and what each module's process may of that, found once for the run; a
        // module not in it is looked at when it is handed over.
        std::shared_ptr<const SandboxPolicy::Binds> binds;
        QVector<Paths::Resolved> commonReadable; // what every module may read
        InspectOptions inspect;      // what is asked of each module
        int cpu = -1;                // the one CPU its worker and modules run on, or -1
        QString program;             // this program, which the worker runs
        Confinement::Available confinement;   // what every worker puts up around itself
        qint64 tmpBytes = SandboxPolicy::defaultTmpBytes; // the sandbox's /tmp and /dev/shm, each
        WorkerEnvironment environment; // what of the caller's environment a worker is given
        QString lastModule;          // the run's last module: none follows it in any worker
        // Set from another thread: the module being inspected is given up within a
        // second, its worker ended, and the report is of no use to anyone.
        const std::atomic<bool> *stop = nullptr;
    };

    explicit WorkerSession(const Settings &settings);
    ~WorkerSession();

    // The module that will be asked about after this one, or an empty string; asked for
    // once this one has reported.
    using Next = std::function<QString()>;

    // The report of the module `file`.  The module `next` names goes to the worker as soon
    // as this one has reported, so that the worker finds it waiting when this one's
    // process has ended.  Never asked where the worker serves one module alone.
    ModuleReport inspect(const QString &file, const Next &next = Next());

    // Waits for the first worker's greeting; false when it ended first, with what it
    // said on standard error in `said`.
    bool greeted(QByteArray *said);

    // Whether the workers run in the namespaces: false with --no-sandbox, and when the
    // run found before its first module that they cannot start.
    bool sandboxed() const { return m_sandbox.sandboxed(); }

    // Whether a worker ends after each module: where no process can be forked for it.
    static bool servesOne();

private:
    struct Request
    {
        quint64 number = 0;
        QString file;
        bool begun = false;
        Stage stage = Stage::None; // as the worker said it in messages
        QString dying;
        bool reported = false;
        ModuleReport report;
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
    int windowOf(const QString &file) const; // of the run's binds
    void send(Request *request, const QString &file);
    Event pump(Protocol::Message *message, const TimeoutClock &clock, qint64 limit);
    qint64 moduleLimit() const { return qint64(m_settings.timeoutSeconds) * 1000; }
    QString causeOfEnd() const;
    QString unreadable(Event event) const;
    QString timeoutText() const;
    QByteArray lastStderrLine() const; // the last line on standard error since the module began
    ModuleReport lost(const QString &cause, bool endsWorker = true);
    ModuleReport noWorker(const QString &file, const QString &why);
    ModuleReport awaitReport(const QString &file, const Next &next);
    Heard hear(const Protocol::Message &message, const QString &file, const Next &next,
               ModuleReport *report);
    Heard ended(const Protocol::Message &message, ModuleReport *report);

    Settings m_settings;
    SandboxPolicy m_sandbox;
    std::unique_ptr<ScratchFolder> m_scratch; // /tmp of a worker without the namespaces
    StagePage m_page;
    bool m_paged = false;
    std::unique_ptr<WorkerProcess> m_worker;
    Protocol::Reader m_reader;
    bool m_ended = true; // the worker is gone and all it wrote is read
    bool m_hello = false;
    int m_window = 0; // of the run's Binds, the worker's
    Request m_current;   // handed over, not yet reported
    Request m_queued;    // handed over after it, to be taken once it is reported
    TimeoutClock m_clock;
    bool m_drainedLate = false; // read once more after the clock ran out
};

#endif // WORKERSESSION_H
