#include "supervisor/workersession.h"

#include "process/bubblewrap.h"
#include "process/workerprocess.h"

#include <QtCore/qrandom.h>
#include <QtCore/qtextstream.h>

#include <algorithm>

#ifdef Q_OS_UNIX
#  include <csignal>
#endif

namespace {

// A worker has this long to start and greet us, whatever the modules' timeout.
const qint64 startMilliseconds = 30000;
const int lastWordsBytes = 300;

#ifdef Q_OS_UNIX
QString signalName(int signal)
{
    struct Name { int number; const char *name; };
    static const Name names[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGABRT, "SIGABRT"}, {SIGILL, "SIGILL"},
        {SIGFPE, "SIGFPE"}, {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGTRAP, "SIGTRAP"},
        {SIGSYS, "SIGSYS"}, {SIGPIPE, "SIGPIPE"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"},
        {SIGQUIT, "SIGQUIT"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
        {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}};
    for (const Name &n : names) {
        if (n.number == signal)
            return QLatin1String(n.name);
    }
    return QStringLiteral("signal ") + QString::number(signal);
}
#else
// What Windows says of a process that ended by an exception: its code, and its name for
// the common ones.
QString exceptionName(uint code)
{
    struct Name { uint code; const char *name; };
    static const Name names[] = {
        {0xC0000005u, "access violation"}, {0xC0000409u, "stack buffer overrun"},
        {0xC00000FDu, "stack overflow"}, {0xC000001Du, "illegal instruction"},
        {0xC0000094u, "integer division by zero"}, {0xC0000374u, "heap corruption"},
        {0x80000003u, "breakpoint"}, {0xC0000135u, "DLL not found"},
        {0xC0000142u, "DLL initialisation failed"}, {0x40000015u, "abort"}};
    QString text = QStringLiteral("exception 0x") + QString::number(code, 16).rightJustified(8, QLatin1Char('0'));
    for (const Name &n : names) {
        if (n.code == code)
            return text + QStringLiteral(" (") + QLatin1String(n.name) + QLatin1Char(')');
    }
    return text;
}
#endif

// The first bytes of what a module sent, in hexadecimal.
QString quotedBytes(const QByteArray &bytes)
{
    QStringList hex;
    for (const char c : bytes)
        hex << QString::number(uchar(c), 16).rightJustified(2, QLatin1Char('0'));
    return QStringLiteral("starting ") + hex.join(QLatin1Char(' '));
}

// Said once in a run, however many workers find it so.
void sayOnce(std::atomic<bool> *said, const QString &text)
{
    if (!said->exchange(true))
        QTextStream(stderr) << text;
}
std::atomic<bool> saidNoBubblewrap{false};
std::atomic<bool> saidNoSandbox{false};

quint64 newRequestNumber()
{
    quint64 number = 0;
    while (number == 0)
        number = QRandomGenerator::system()->generate64();
    return number;
}

} // namespace

WorkerSession::WorkerSession(const Settings &settings) : m_settings(settings)
{
    if (m_settings.sandbox && Sandbox::supported()) {
        m_bubblewrap = Sandbox::findBubblewrap();
        m_sandboxed = !m_bubblewrap.isEmpty();
        if (!m_sandboxed)
            sayOnce(&saidNoBubblewrap,
                    QStringLiteral("fbd-inspect: no sandbox: bwrap was not found on PATH; "
                                   "modules are inspected without one\n"));
    }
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
    const QStringList command = m_sandboxed
        ? Sandbox::command(m_bubblewrap, worker, m_settings.readable)
        : worker;
    if (!m_worker->start(command, m_paged ? m_page.descriptor() : -1, m_sandboxed)) {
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
            return Event::TimedOut;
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
    const WorkerProcess::Exit exit = m_worker->exit();
#ifdef Q_OS_UNIX
    if (exit.signalled)
        return QStringLiteral("killed by ") + signalName(exit.code);
#else
    if (exit.signalled)
        return QStringLiteral("crashed with ") + exceptionName(uint(exit.code));
#endif
    return QStringLiteral("exited with status ") + QString::number(exit.code);
}

QString WorkerSession::unreadable(Event event) const
{
    if (event == Event::TooLarge)
        return QStringLiteral("sent a report larger than ")
            + QString::number(Framing::largestPayload >> 20) + QStringLiteral(" MB");
    return QStringLiteral("sent an unreadable message ") + quotedBytes(m_reader.offending());
}

QString WorkerSession::timeoutText(const char *what) const
{
    return QStringLiteral("did not ") + QLatin1String(what) + QStringLiteral(" within ")
        + QString::number(m_settings.timeoutSeconds) + QStringLiteral(" s");
}

QByteArray WorkerSession::lastWords() const
{
    const QList<QByteArray> lines = m_worker->errorTail().trimmed().split('\n');
    return lines.last().trimmed().left(lastWordsBytes);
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
    report.stage = stage;
    report.cause = cause;
    // The stage is the module's own claim: losing the worker over a file always counts.
    report.blockModule = true;
    report.reject(cause + QStringLiteral(" while ") + stagePhrase(stage));
    endWorker();
    report.lastWords = lastWords();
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
    report->status = ModuleStatus::Rejected;
    report->blockModule = true;
    report->stage = Stage::Unload;
    report->cause = cause;
    report->error = cause + QStringLiteral(" after its report");
    report->lastWords = lastWords();
    endWorker();
}

ModuleReport WorkerSession::inspect(const QString &file, const QString &next)
{
    m_clock.resume();
    bool reported = false;
    bool goesOn = false;
    ModuleReport report = awaitReport(file, next, &reported, &goesOn);
    if (reported) {
        if (goesOn && !next.isEmpty())
            awaitNext(&report, next);
        else
            awaitEnd(&report);
    }
    m_clock.pause();
    return report;
}

// The worker takes the next module: nothing but its start may come first.
void WorkerSession::awaitNext(ModuleReport *report, const QString &next)
{
    queue(next);
    for (;;) {
        Protocol::Message message;
        const Event event = pump(&message, m_clock, qint64(m_settings.timeoutSeconds) * 1000);
        switch (event) {
        case Event::Message:
            if (message.type == Protocol::Type::Begin && message.request == m_queued.number
                && m_queued.file == next) {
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
            return lostAfterReport(report, causeOfEnd());
        case Event::TimedOut:
            return lostAfterReport(report, timeoutText("let its worker go on"));
        }
    }
}

// The worker ends: it said it would, or there is nothing more for it.  It must end
// cleanly, and say nothing more.
void WorkerSession::awaitEnd(ModuleReport *report)
{
    m_worker->closeInput();
    for (;;) {
        Protocol::Message message;
        const Event event = pump(&message, m_clock, qint64(m_settings.timeoutSeconds) * 1000);
        switch (event) {
        case Event::Message:
            return lostAfterReport(report, QStringLiteral("sent ") + Protocol::describe(message));
        case Event::Unreadable:
        case Event::TooLarge:
            return lostAfterReport(report, unreadable(event));
        case Event::Ended:
            if (m_worker->exit().signalled || m_worker->exit().code != 0)
                return lostAfterReport(report, causeOfEnd());
            return endWorker();
        case Event::TimedOut:
            // Worded as when a next module waits: whether a module is its worker's last
            // depends on how a pool shared the modules out.
            return lostAfterReport(report, timeoutText("let its worker go on"));
        }
    }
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
                                 begun ? qint64(m_settings.timeoutSeconds) * 1000 : startMilliseconds);
        if (event == Event::Unreadable || event == Event::TooLarge)
            return lost(unreadable(event));
        if (event == Event::TimedOut)
            return begun ? lost(timeoutText("finish")) : noWorker(file, QStringLiteral("it did not answer"));
        if (event == Event::Ended) {
            if (begun)
                return lost(causeOfEnd());
            const QByteArray said = m_worker->errorTail().trimmed();
            if (!m_hello && m_sandboxed && said.startsWith("bwrap:")) {
                sayOnce(&saidNoSandbox,
                        QStringLiteral("fbd-inspect: the sandbox cannot start (")
                            + QString::fromLocal8Bit(said.split('\n').last())
                            + QStringLiteral("); modules are inspected without one\n"));
                m_sandboxed = false;
            } else if (retried) {
                return noWorker(file, QString::fromLocal8Bit(said.split('\n').last()));
            }
            // Gone before it took this module: not this module's doing.  Once more, with a
            // fresh worker.
            retried = true;
            endWorker();
            if (!handOver(file))
                return noWorker(file, m_worker->errorString());
            starting.start();
            continue;
        }
        if (message.type == Protocol::Type::Hello && message.request == 0 && !m_hello && !begun) {
            m_hello = true;
            continue;
        }
        if (message.request != m_current.number)
            return lost(QStringLiteral("sent ") + Protocol::describe(message)
                        + QStringLiteral(" for another request"));
        switch (message.type) {
        case Protocol::Type::Begin:
            if (begun)
                return lost(QStringLiteral("sent the start of a module twice"));
            m_current.begun = true;
            m_clock.start();
            m_drainedLate = false;
            queue(next);
            continue;
        case Protocol::Type::Stage:
            if (message.body.size() == 1 && quint8(message.body.at(0)) <= quint8(Stage::Unload))
                m_current.stage = Stage(message.body.at(0));
            continue;
        case Protocol::Type::Dying:
            m_current.dying = QString::fromUtf8(message.body);
            continue;
        case Protocol::Type::Report:
            break;
        case Protocol::Type::Inspect:
        case Protocol::Type::Hello:
            return lost(QStringLiteral("sent ") + Protocol::describe(message));
        }
        ModuleReport report;
        if (!begun || !Protocol::decodeReport(message, &report, goesOn))
            return lost(QStringLiteral("sent an unreadable report"));
        report.path = file;
        m_current = Request();
        *reported = true;
        return report;
    }
}
