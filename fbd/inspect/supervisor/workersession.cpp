#include "supervisor/workersession.h"

#include "channel/exitcauses.h"
#include "inspection/checks.h"
#include "process/workerprocess.h"
#include "supervisor/scratchfolder.h"
#include "worker/workermain.h"

#include <QtCore/qrandom.h>

#include <algorithm>

namespace {

// A worker has this long to start and greet us, whatever the modules' timeout.
const qint64 startMilliseconds = 30000;
const int lastStderrLineBytes = 300;

quint64 newRequestNumber()
{
    quint64 number = 0;
    while (number == 0)
        number = QRandomGenerator::system()->generate64();
    return number;
}

// What the worker found left after the module's process, added to the module's own
// account of what it left.
void addLeftBehind(ModuleReport *report, const QString &found)
{
    for (Check &check : report->checks) {
        if (check.name == QLatin1String("left-behind")) {
            check.result = CheckResult::Fail;
            check.message = check.message.isEmpty() ? found : check.message + QStringLiteral(", ") + found;
            return;
        }
    }
    Checks::checkLeftBehind(found, report);
}

} // namespace

bool WorkerSession::servesOne()
{
#ifdef Q_OS_LINUX
    return false;
#else
    return true;
#endif
}

WorkerSession::WorkerSession(const Settings &settings)
    : m_settings(settings), m_sandbox(settings.sandbox, settings.confinement, settings.tmpBytes)
{
    m_paged = m_page.create();
    // Started now, it comes up while the modules are being listed.
    startWorker();
}

WorkerSession::~WorkerSession()
{
    endWorker();
}

bool WorkerSession::startWorker()
{
    m_worker.reset(new WorkerProcess);
    m_reader = Protocol::Reader();
    m_hello = false;
    m_ended = false;
    QStringList worker{m_settings.program, QStringLiteral("--worker"),
                       QStringLiteral("--subreaper")};
    worker << m_settings.workerArguments;
#ifdef Q_OS_WIN
    // The section's handle, which the worker inherits as it is.
    if (m_paged && m_page.descriptor() != -1)
        worker << QStringLiteral("--stage-fd") << QString::number(m_page.descriptor());
#else
    if (m_paged && m_page.descriptor() >= 0)
        worker << QStringLiteral("--stage-fd") << QStringLiteral("3");
#endif
    else if (m_paged)
        worker << QStringLiteral("--stage-file") << m_page.path();
    // Without the namespaces, a /tmp for each worker, which it empties after each module
    // and which is gone with the worker.
    m_scratch.reset();
    if (!m_sandbox.sandboxed() && m_settings.confinement.any())
        m_scratch.reset(new ScratchFolder);
    worker << m_sandbox.confinementArguments(m_settings.commonReadable, m_scratch ? m_scratch->path() : QString());
    if (m_settings.cpu >= 0)
        worker << QStringLiteral("--cpu") << QString::number(m_settings.cpu);
    const QStringList command = m_sandbox.command(
        worker, m_settings.binds ? m_settings.binds->readable(m_window) : QVector<Paths::Resolved>());
    const QString home = m_sandbox.sandboxed() ? SandboxPolicy::moduleFolder()
                         : m_scratch ? m_scratch->path() : QString();
    if (!m_worker->start(command, m_paged ? m_page.descriptor() : -1, m_sandbox.sandboxed(),
                         m_settings.environment.entries(home)
                             << QByteArray(workerHandshakeVariable) + "=1",
                         m_scratch ? m_scratch->path() : QString())) {
        m_ended = true;
        if (m_scratch)
            m_scratch->unmade();
        return false;
    }
    return true;
}

void WorkerSession::endWorker()
{
    if (m_worker)
        m_worker->end();
    m_ended = true;
    m_current = Request();
    m_queued = Request();
}

bool WorkerSession::handOver(const QString &file)
{
    // A module of another window of the run's binds than its worker's gets a fresh one.
    const int window = windowOf(file);
    if (window != m_window) {
        endWorker();
        m_window = window;
    }
    if (!m_worker || m_ended) {
        if (!startWorker())
            return false;
    }
    m_current = Request();
    m_queued = Request();
    send(&m_current, file);
    return true;
}

int WorkerSession::windowOf(const QString &file) const
{
    // Without the namespaces nothing is bound: every worker may take every module.
    return m_settings.binds && m_sandbox.sandboxed() ? m_settings.binds->windowOf(file, m_window) : m_window;
}

void WorkerSession::queue(const QString &file)
{
    if (file.isEmpty() || m_queued.number != 0 || m_ended
        || windowOf(file) != m_window)
        return;
    send(&m_queued, file);
}

void WorkerSession::send(Request *request, const QString &file)
{
    request->number = newRequestNumber();
    request->file = file;
    Protocol::Request what;
    // The file as discovery resolved it, once for the run (Item::file): not looked up
    // again here, where it may since have been replaced.
    what.path = file;
    what.readable = m_settings.binds ? m_settings.binds->readableFor(file, m_settings.inspect)
                                     : SandboxPolicy::readableFor(file, m_settings.inspect);
    what.last = file == m_settings.lastModule;
    // A worker that is gone already is told by its end, which says why.
    m_worker->write(Protocol::encodeRequest(request->number, what));
}

WorkerSession::Event WorkerSession::pump(Protocol::Message *message, const TimeoutClock &clock, qint64 limit)
{
    QByteArray bytes;
    for (;;) {
        switch (m_reader.next(message)) {
        case Protocol::Reader::Complete: return Event::Message;
        case Protocol::Reader::Unreadable: return Event::Unreadable;
        case Protocol::Reader::TooLarge: return Event::TooLarge;
        case Protocol::Reader::NeedMore: break;
        }
        if (m_ended)
            return Event::Ended;
        if (m_settings.stop && m_settings.stop->load())
            return Event::StopAsked;
        const qint64 left = limit - clock.elapsed();
        // What has arrived is read before a timeout is declared, once: a worker that
        // never stops writing does not stop the clock.
        if (left <= 0 && m_drainedLate)
            return Event::TimedOut;
        m_drainedLate = left <= 0;
        const WorkerProcess::Event event = m_worker->wait(int(std::max<qint64>(0, std::min<qint64>(left, 1000))), &bytes);
        if (!bytes.isEmpty()) {
            m_reader.feed(bytes.constData(), bytes.size());
            bytes.clear();
            continue;
        }
        if (event == WorkerProcess::Ended)
            m_ended = true;
        else if (event == WorkerProcess::Quiet && left <= 0)
            return Event::TimedOut;
    }
}

QString WorkerSession::causeOfEnd() const
{
    if (!m_current.dying.isEmpty())
        return m_current.dying;
    return ExitCauses::ofExit(m_worker->exit());
}

QString WorkerSession::unreadable(Event event) const
{
    return ExitCauses::ofUnreadable(event == Event::TooLarge, m_reader.offending());
}

QString WorkerSession::timeoutText() const
{
    return ExitCauses::ofTimeout("finish", m_settings.timeoutSeconds);
}

QByteArray WorkerSession::lastStderrLine() const
{
    const QList<QByteArray> lines = m_worker->errorTail().trimmed().split('\n');
    return lines.last().trimmed().left(lastStderrLineBytes);
}

// The module cost its process, or its worker: rejected with the stage it had reached
// and the last line it wrote on standard error.  The stage is the module's own claim:
// losing its process over a file always counts.  `endsWorker`: the worker cannot be
// trusted with another module and is ended.
ModuleReport WorkerSession::lost(const QString &cause, bool endsWorker)
{
    Stage stage = m_paged ? m_page.stageOf(m_current.number) : Stage::None;
    if (stage == Stage::None)
        stage = m_current.stage;
    if (stage == Stage::None)
        stage = Stage::Metadata;
    ModuleReport report;
    if (m_current.reported) {
        // Its process ended badly after the report: the report stands, rejected.
        report = m_current.report;
        stage = Stage::Unload;
        report.reject(cause + QStringLiteral(" after its report"));
    } else {
        report.milliseconds = m_current.begun ? m_clock.elapsed() : 0;
        report.reject(cause + QStringLiteral(" while ") + stagePhrase(stage));
    }
    report.path = m_current.file;
    report.blockModule = true;
    report.stage = stage;
    report.cause = cause;
    report.lastStderrLine = lastStderrLine();
    if (endsWorker) {
        endWorker();
    } else {
        // The worker goes on, and takes the module handed over after this one next.
        m_current = m_queued;
        m_queued = Request();
    }
    return report;
}

ModuleReport WorkerSession::noWorker(const QString &file, const QString &why)
{
    ModuleReport report;
    report.path = file;
    QString reason = QStringLiteral("no worker process could be started");
    if (!why.isEmpty())
        reason += QStringLiteral(": ") + why;
    report.reject(reason);
    endWorker();
    return report;
}

bool WorkerSession::greeted(QByteArray *said)
{
    TimeoutClock starting;
    starting.start();
    m_drainedLate = false;
    while (!m_hello) {
        Protocol::Message message;
        switch (pump(&message, starting, startMilliseconds)) {
        case Event::Message:
            if (message.type == Protocol::Type::Hello && message.request == 0) {
                m_hello = true;
                break;
            }
            // Nothing but the greeting comes before a request: not a worker of ours.
            Q_FALLTHROUGH();
        case Event::Unreadable:
        case Event::TooLarge:
        case Event::TimedOut:
        case Event::StopAsked:
        case Event::Ended:
            *said = m_worker ? m_worker->errorTail() : QByteArray();
            endWorker();
            return false;
        }
    }
    return true;
}

ModuleReport WorkerSession::inspect(const QString &file, const Next &next)
{
    m_clock.resume();
    ModuleReport report = awaitReport(file, servesOne() ? Next() : next);
    m_clock.pause();
    return report;
}

// Gone before it took the module: not the module's doing.  Once more with a fresh
// worker; false, with `why`, when there is no worker to be had.  The sandbox stays as
// the run began with it.
bool WorkerSession::restart(const QString &file, bool *retried, QString *why)
{
    if (*retried) {
        *why = QString::fromLocal8Bit(m_worker->errorTail().trimmed().split('\n').last());
        if (why->isEmpty())
            *why = causeOfEnd();
        return false;
    }
    *retried = true;
    endWorker();
    if (!handOver(file)) {
        *why = m_worker->errorString();
        return false;
    }
    return true;
}

ModuleReport WorkerSession::awaitReport(const QString &file, const Next &next)
{
    // Handed over already, after the module before; anything else left in the worker is
    // ended first.
    if (m_current.number == 0 || m_current.file != file) {
        if (m_current.number != 0)
            endWorker();
        if (!handOver(file))
            return noWorker(file, m_worker ? m_worker->errorString() : QString());
    }
    TimeoutClock starting;
    starting.start();
    m_drainedLate = false;
    bool retried = false;
    for (;;) {
        Protocol::Message message;
        const bool begun = m_current.begun;
        const Event event = pump(&message, begun ? m_clock : starting,
                                 begun ? moduleLimit() : startMilliseconds);
        switch (event) {
        case Event::Unreadable:
        case Event::TooLarge:
            return lost(unreadable(event));
        case Event::TimedOut:
        case Event::StopAsked:
            return begun ? lost(timeoutText())
                         : noWorker(file, QStringLiteral("it did not answer"));
        case Event::Ended: {
            if (begun)
                return lost(causeOfEnd());
            QString why;
            if (!restart(file, &retried, &why))
                return noWorker(file, why);
            starting.start();
            continue;
        }
        case Event::Message:
            break;
        }
        ModuleReport report;
        switch (hear(message, file, next, &report)) {
        case Heard::Nothing:
            continue;
        case Heard::Reported:
        case Heard::Lost:
            return report;
        }
    }
}

WorkerSession::Heard WorkerSession::hear(const Protocol::Message &message, const QString &file,
                                         const Next &next, ModuleReport *report)
{
    const bool begun = m_current.begun;
    if (message.type == Protocol::Type::Hello && message.request == 0 && !m_hello && !begun) {
        m_hello = true;
        return Heard::Nothing;
    }
    if (message.request != m_current.number) {
        *report = lost(QStringLiteral("sent ") + Protocol::describe(message)
                       + QStringLiteral(" for another request"));
        return Heard::Lost;
    }
    switch (message.type) {
    case Protocol::Type::Begin:
        if (begun) {
            *report = lost(QStringLiteral("sent the start of a module twice"));
            return Heard::Lost;
        }
        m_current.begun = true;
        // The last words are of this module's process alone.
        m_worker->clearErrorTail();
        m_clock.start();
        m_drainedLate = false;
        return Heard::Nothing;
    case Protocol::Type::Stage:
        if (message.body.size() == 1 && quint8(message.body.at(0)) <= quint8(Stage::Unload))
            m_current.stage = Stage(message.body.at(0));
        return Heard::Nothing;
    case Protocol::Type::Dying:
        m_current.dying = QString::fromUtf8(message.body);
        return Heard::Nothing;
    case Protocol::Type::Report:
        if (!begun || m_current.reported || !Protocol::decodeReport(message, &m_current.report)) {
            *report = lost(QStringLiteral("sent an unreadable report"));
            return Heard::Lost;
        }
        m_current.reported = true;
        // The next module waits in the channel while this one's process ends: a module
        // that never reports never keeps another waiting.
        if (next)
            queue(next());
        m_current.report.path = file;
        // The report carries no time of its own: a worker's word on it would be the module's.
        m_current.report.milliseconds = m_clock.elapsed();
        return Heard::Nothing;
    case Protocol::Type::Ended:
        return ended(message, report);
    case Protocol::Type::Inspect:
    case Protocol::Type::Hello:
        break;
    }
    *report = lost(QStringLiteral("sent ") + Protocol::describe(message));
    return Heard::Lost;
}

// The worker's word that the module's process has ended: the report is final, or the
// module is lost with how its process ended.
WorkerSession::Heard WorkerSession::ended(const Protocol::Message &message, ModuleReport *report)
{
    Protocol::Ended end;
    if (!m_current.begun || !Protocol::decodeEnded(message, &end)) {
        *report = lost(QStringLiteral("sent an unreadable message"));
        return Heard::Lost;
    }
    const bool goesOn = end.goesOn && !servesOne();
#ifdef Q_OS_UNIX
    const bool clean = WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
    WorkerExit exit;
    exit.signalled = WIFSIGNALED(end.status);
    exit.code = exit.signalled ? WTERMSIG(end.status) : WEXITSTATUS(end.status);
#else
    const bool clean = end.status == 0;
    const WorkerExit exit = exitFromExitCode(quint32(end.status));
#endif
    if (!m_current.reported || !clean) {
        const QString cause = !m_current.dying.isEmpty() ? m_current.dying : ExitCauses::ofExit(exit);
        *report = lost(cause, !goesOn);
        if (!end.leftBehind.isEmpty())
            addLeftBehind(report, end.leftBehind);
        return Heard::Lost;
    }
    *report = m_current.report;
    if (!end.leftBehind.isEmpty())
        addLeftBehind(report, end.leftBehind);
    const Request queued = m_queued;
    if (!goesOn) {
        // The worker ends by itself; what it leaves is ended with it.
        endWorker();
        return Heard::Reported;
    }
    m_current = queued;
    m_queued = Request();
    return Heard::Reported;
}
