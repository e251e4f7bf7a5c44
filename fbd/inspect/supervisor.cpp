#include "supervisor.h"

#include <QtCore/qcoreapplication.h>
#include <QtCore/qdatastream.h>
#include <QtCore/qdir.h>
#include <QtCore/qelapsedtimer.h>
#include <QtCore/qfile.h>

#include <algorithm>

#ifdef Q_OS_UNIX
#  include <csignal>
#  include <sys/types.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#  include <sys/prctl.h>
#endif

namespace {

// How long one wait for the worker lasts at most, so that its standard error is read
// off in small pieces and never piles up.
const int sliceMilliseconds = 50;
const int errorTailBytes = 4096;
const int lastWordsBytes = 300;

QString signalName(int signal)
{
#ifdef Q_OS_UNIX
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
#endif
    return QStringLiteral("signal ") + QString::number(signal);
}

#ifdef Q_OS_LINUX
// Our children, workers and adopted orphans alike: from the kernel's list of each of our
// threads' children where it keeps one, else from every process's parent.
QList<qint64> children()
{
    QList<qint64> found;
    const QString tasks = QStringLiteral("/proc/self/task");
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool listed = false;
    for (const QString &thread : threads) {
        QFile list(tasks + QLatin1Char('/') + thread + QStringLiteral("/children"));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        listed = true;
        const QList<QByteArray> pids = list.readAll().simplified().split(' ');
        for (const QByteArray &pid : pids) {
            if (!pid.isEmpty())
                found.append(pid.toLongLong());
        }
    }
    if (listed)
        return found;
    const qint64 self = getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold anything, even ") ".
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() >= 2 && fields.at(1).toLongLong() == self)
            found.append(pid);
    }
    return found;
}

// The processes a dead worker's modules left behind are handed to us, their subreaper;
// none of them outlives its module's turn.  Called when no worker runs.
void endAdoptedOrphans()
{
    for (int round = 0; round < 64; ++round) {
        const QList<qint64> orphans = children();
        if (orphans.isEmpty())
            break;
        for (const qint64 pid : orphans) {
            kill(pid_t(pid), SIGKILL);
            waitpid(pid_t(pid), nullptr, 0);
        }
    }
}
#endif

} // namespace

Supervisor::Supervisor(const QStringList &workerArguments, int timeoutSeconds)
    : m_arguments(workerArguments), m_timeoutSeconds(timeoutSeconds)
{
#ifdef Q_OS_LINUX
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    // Without a mark, the worker sends its stages as messages instead.
    if (m_stageMark.create())
        m_arguments << QStringLiteral("--stage-file") << m_stageMark.path();
    // Started now, it comes up while the modules are being listed.
    startWorker();
}

Supervisor::~Supervisor()
{
    // Every module is unloaded by now: the worker has nothing left to do, and is ended
    // rather than waited for.
    endWorker();
}

void Supervisor::startWorker()
{
    m_worker = new QProcess;
    m_worker->setProgram(QCoreApplication::applicationFilePath());
    m_worker->setArguments(QStringList{QStringLiteral("--worker")} + m_arguments);
    m_worker->start();
    m_decoder = Channel::Decoder();
}

void Supervisor::endWorker()
{
    if (!m_worker)
        return;
#ifdef Q_OS_UNIX
    // The worker leads a process group of its own: end it with all it started.
    const auto pid = pid_t(m_worker->processId());
    if (pid > 0 && getpgid(pid) == pid)
        kill(-pid, SIGKILL);
#endif
    m_worker->kill();
    m_worker->waitForFinished(5000);
    delete m_worker;
    m_worker = nullptr;
    m_sent.clear();
#ifdef Q_OS_LINUX
    endAdoptedOrphans();
#endif
}

void Supervisor::keepStandardErrorTail()
{
    m_errorTail += m_worker->readAllStandardError();
    if (m_errorTail.size() > errorTailBytes)
        m_errorTail = m_errorTail.right(errorTailBytes);
}

ModuleReport Supervisor::lost(const QString &path, Stage stage, const QString &cause)
{
    const Stage marked = m_stageMark.get();
    if (marked != Stage::None)
        stage = marked;
    ModuleReport report;
    report.path = path;
    report.stage = stage;
    report.cause = cause;
    // Past the metadata, the worker had accepted the module's interface.
    report.blockModule = stage > Stage::Metadata;
    report.reject(cause + QStringLiteral(" while ") + stagePhrase(stage));
    const QList<QByteArray> lines = m_errorTail.trimmed().split('\n');
    report.lastWords = lines.last().trimmed().left(lastWordsBytes);
    m_errorTail.clear();
    return report;
}

void Supervisor::send(const QString &path)
{
    m_worker->readAllStandardError();
    m_errorTail.clear();
    m_stageMark.set(Stage::None);
    m_worker->write(Channel::encode(Channel::Type::Inspect, path.toUtf8()));
    // Into the pipe now, not at the next wait.
    m_worker->waitForBytesWritten(1000);
    m_sent = path;
    m_sentAt.start();
}

ModuleReport Supervisor::inspect(const QString &path, const QString &next)
{
    // A worker that ended after its last report (a module's thread, say) is replaced.
    if (m_worker && m_worker->state() == QProcess::NotRunning && m_sent != path)
        endWorker();
    if (!m_worker)
        startWorker();
    if (m_worker->state() != QProcess::Running && !m_worker->waitForStarted(30000)) {
        ModuleReport report;
        report.path = path;
        report.reject(QStringLiteral("no worker process could be started: ")
                      + m_worker->errorString());
        endWorker();
        return report;
    }
    if (m_sent != path)
        send(path);

    const qint64 limit = qint64(m_timeoutSeconds) * 1000;
    Stage stage = Stage::None;
    QString dying;
    bool retried = false;
    for (;;) {
        Channel::Message message;
        const Channel::Decoder::Result result = m_decoder.next(&message);
        if (result == Channel::Decoder::Complete) {
            if (message.type == Channel::Type::Stage && message.payload.size() == 1
                && quint8(message.payload.at(0)) <= quint8(Stage::Unload)) {
                stage = Stage(message.payload.at(0));
                continue;
            }
            if (message.type == Channel::Type::Dying) {
                dying = QString::fromUtf8(message.payload);
                continue;
            }
            if (message.type != Channel::Type::Report) {
                endWorker();
                return lost(path, stage, QStringLiteral("sent an unreadable message"));
            }
            ModuleReport report;
            QDataStream in(message.payload);
            in.setVersion(QDataStream::Qt_5_6);
            in >> report;
            if (in.status() != QDataStream::Ok || !in.atEnd() || report.path != path) {
                endWorker();
                return lost(path, stage, QStringLiteral("sent an unreadable message"));
            }
            m_sent.clear();
            // After a module threw, the worker ends itself; the next module gets a new one.
            // Otherwise the worker goes on to the next module while this report is used.
            if (report.stage != Stage::None)
                endWorker();
            else if (!next.isEmpty())
                send(next);
            return report;
        }
        if (result == Channel::Decoder::Corrupt) {
            endWorker();
            return lost(path, stage, QStringLiteral("sent an unreadable message"));
        }

        if (m_worker->state() == QProcess::NotRunning && m_worker->bytesAvailable() == 0) {
            // Gone before it began this module: not this module's doing.  Once more,
            // with a fresh worker.
            if (!retried && stage == Stage::None && m_stageMark.get() == Stage::None
                && dying.isEmpty()) {
                retried = true;
                endWorker();
                startWorker();
                if (!m_worker->waitForStarted(30000))
                    return lost(path, stage, QStringLiteral("no worker process could be started"));
                send(path);
                continue;
            }
            keepStandardErrorTail();
            QString cause = dying;
            if (cause.isEmpty() && m_worker->exitStatus() == QProcess::CrashExit) {
#ifdef Q_OS_UNIX
                cause = QStringLiteral("killed by ") + signalName(m_worker->exitCode());
#else
                cause = QStringLiteral("crashed with exception code 0x")
                    + QString::number(uint(m_worker->exitCode()), 16);
#endif
            } else if (cause.isEmpty()) {
                cause = QStringLiteral("exited with status ") + QString::number(m_worker->exitCode());
            }
            endWorker();
            return lost(path, stage, cause);
        }
        const qint64 left = limit - m_sentAt.elapsed();
        if (left <= 0) {
            endWorker();
            return lost(path, stage, QStringLiteral("did not finish within ")
                                         + QString::number(m_timeoutSeconds) + QStringLiteral(" s"));
        }
        m_worker->waitForReadyRead(int(std::min<qint64>(left, sliceMilliseconds)));
        keepStandardErrorTail();
        m_decoder.feed(m_worker->readAllStandardOutput());
    }
}
