#include "supervisor/workersession.h"

#include "process/workerprocess.h"
#include "supervisor/exitcauses.h"

#include <QtCore/qrandom.h>
#include <QtCore/qtemporarydir.h>

#include <algorithm>

namespace {

// A worker has this long to start and greet us, whatever the modules' timeout.
const qint64 startMilliseconds = 30000;
const int lastWordsBytes = 300;

quint64 newRequestNumber()
{
    quint64 number = 0;
    while (number == 0)
        number = QRandomGenerator::system()->generate64();
    return number;
}

} // namespace

WorkerSession::WorkerSession(const Settings &settings)
    : m_settings(settings), m_sandbox(settings.sandbox, settings.walls)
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
                       QStringLiteral("--keeper")};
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
    // Without the namespaces, a fresh /tmp for each worker, gone with the one before.
    m_scratch.reset();
    if (!m_sandbox.sandboxed() && m_settings.walls.landlock > 0)
        m_scratch.reset(new QTemporaryDir);
    worker << m_sandbox.wallArguments(m_settings.readable, m_scratch ? m_scratch->path() : QString());
    const QStringList command = m_sandbox.command(worker, m_settings.readable);
    const QString home = m_sandbox.sandboxed() ? QStringLiteral("/tmp")
                         : m_scratch ? m_scratch->path() : QString();
    if (!m_worker->start(command, m_paged ? m_page.descriptor() : -1, m_sandbox.sandboxed(),
                         m_settings.environment.entries(home))) {
        m_ended = true;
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
    if (!m_worker || m_ended) {
        if (!startWorker())
            return false;
    }
    m_worker->clearErrorTail();
    m_current = Request();
    m_queued = Request();
    send(&m_current, file);
    return true;
}

void WorkerSession::queue(const QString &file)
{
    if (file.isEmpty() || m_queued.number != 0 || m_ended)
        return;
    send(&m_queued, file);
}

void WorkerSession::send(Request *request, const QString &file)
{
    request->number = newRequestNumber();
    request->file = file;
    // A worker that is gone already is told by its end, which says why.
    m_worker->write(Protocol::encode(Protocol::Type::Inspect, request->number, file.toUtf8()));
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

QString WorkerSession::timeoutText(const char *what) const
{
    return ExitCauses::ofTimeout(what, m_settings.timeoutSeconds);
}

QByteArray WorkerSession::lastWords() const
{
    const QList<QByteArray> lines = m_worker->errorTail().trimmed().split('\n');
    return lines.last().trimmed().left(lastWordsBytes);
}

// The module of `report` cost its worker: the worker is ended, and its last line on
// standard error goes with the report.  The stage is the module's own claim: losing the
// worker over a file always counts.
void WorkerSession::blame(ModuleReport *report, Stage stage, const QString &cause, const QString &error)
{
    report->reject(error);
    report->blockModule = true;
    report->stage = stage;
    report->cause = cause;
    endWorker();
    report->lastWords = lastWords();
}

ModuleReport WorkerSession::lost(const QString &cause)
{
    Stage stage = m_paged ? m_page.stageOf(m_current.number) : Stage::None;
    if (stage == Stage::None)
        stage = m_current.stage;
    if (stage == Stage::None)
        stage = Stage::Metadata;
    ModuleReport report;
    report.path = m_current.file;
    report.milliseconds = m_current.begun ? m_clock.elapsed() : 0;
    blame(&report, stage, cause, cause + QStringLiteral(" while ") + stagePhrase(stage));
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

void WorkerSession::lostAfterReport(ModuleReport *report, const QString &cause)
{
    blame(report, Stage::Unload, cause, cause + QStringLiteral(" after its report"));
}

ModuleReport WorkerSession::inspect(const QString &file, const QString &next)
{
    m_clock.resume();
    bool reported = false;
    bool goesOn = false;
    ModuleReport report = awaitReport(file, next, &reported, &goesOn);
    if (reported)
        awaitAfterReport(&report, goesOn ? next : QString());
    m_clock.pause();
    return report;
}

// After the report: the worker takes `next`, nothing but its start coming first; or,
// with no next module, it ends, cleanly, and says nothing more.
void WorkerSession::awaitAfterReport(ModuleReport *report, const QString &next)
{
    const bool goingOn = !next.isEmpty();
    if (goingOn)
        queue(next);
    else
        m_worker->closeInput();
    for (;;) {
        Protocol::Message message;
        const Event event = pump(&message, m_clock, moduleLimit());
        switch (event) {
        case Event::Message:
            if (goingOn && message.type == Protocol::Type::Begin
                && message.request == m_queued.number && m_queued.file == next) {
                m_current = m_queued;
                m_current.begun = true;
                m_queued = Request();
                m_clock.start();
                m_drainedLate = false;
                return;
            }
            return lostAfterReport(report, QStringLiteral("sent ") + Protocol::describe(message));
        case Event::Unreadable:
        case Event::TooLarge:
            return lostAfterReport(report, unreadable(event));
        case Event::Ended:
            if (goingOn || m_worker->exit().signalled || m_worker->exit().code != 0)
                return lostAfterReport(report, causeOfEnd());
            return endWorker();
        case Event::TimedOut:
        case Event::StopAsked:
            // Worded alike whether a next module waits or not: whether a module is its
            // worker's last depends on how a pool shared the modules out.
            return lostAfterReport(report, timeoutText("let its worker go on"));
        }
    }
}

// Gone before it took the module: not the module's doing.  Once more with a fresh
// worker, without the sandbox if that is what could not start; false, with `why`, when
// there is no worker to be had.
bool WorkerSession::restart(const QString &file, bool *retried, QString *why)
{
    const QByteArray said = m_worker->errorTail().trimmed();
    if ((m_hello || !m_sandbox.fallBack(said)) && *retried) {
        *why = QString::fromLocal8Bit(said.split('\n').last());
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

ModuleReport WorkerSession::awaitReport(const QString &file, const QString &next, bool *reported,
                                        bool *goesOn)
{
    // Handed over already, with the report before; anything else left in the worker is
    // ended first.
    if (m_current.number == 0 || m_current.file != file) {
        if (m_current.number != 0)
            endWorker();
        if (!handOver(file))
            return noWorker(file, m_worker ? m_worker->errorString() : QString());
    }
    // Taken already: the next one can wait in the worker's channel.
    if (m_current.begun)
        queue(next);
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
            return begun ? lost(timeoutText("finish")) : noWorker(file, QStringLiteral("it did not answer"));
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
        switch (hear(message, begun, file, next, &report, goesOn)) {
        case Heard::Nothing:
            continue;
        case Heard::Reported:
            *reported = true;
            return report;
        case Heard::Lost:
            return report;
        }
    }
}

WorkerSession::Heard WorkerSession::hear(const Protocol::Message &message, bool begun,
                                         const QString &file, const QString &next,
                                         ModuleReport *report, bool *goesOn)
{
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
        m_clock.start();
        m_drainedLate = false;
        queue(next);
        return Heard::Nothing;
    case Protocol::Type::Stage:
        if (message.body.size() == 1 && quint8(message.body.at(0)) <= quint8(Stage::Unload))
            m_current.stage = Stage(message.body.at(0));
        return Heard::Nothing;
    case Protocol::Type::Dying:
        m_current.dying = QString::fromUtf8(message.body);
        return Heard::Nothing;
    case Protocol::Type::Report:
        break;
    case Protocol::Type::Inspect:
    case Protocol::Type::Hello:
        *report = lost(QStringLiteral("sent ") + Protocol::describe(message));
        return Heard::Lost;
    }
    if (!begun || !Protocol::decodeReport(message, report, goesOn)) {
        *report = lost(QStringLiteral("sent an unreadable report"));
        return Heard::Lost;
    }
    report->path = file;
    // The report carries no time of its own: a worker's word on it would be the module's.
    report->milliseconds = m_clock.elapsed();
    m_current = Request();
    return Heard::Reported;
}
