// fbd-inspect against modules that misbehave on purpose: against the run, the module
// inspected after them, and the caller's files, processes and network.  Each costs its
// own report and nothing else, in the namespaces and behind the confinement, and behind the
// confinement alone where the namespaces cannot start.  Every run here is in a PID namespace
// of its own.

#include "confinement/confinement.h"
#include "discovery/loadingneeds.h"
#include "discovery/paths.h"
#include "process/bubblewrap.h"
#include "namespacerun.h"
#include "callersobjects.h"

#include <QtCore/qregularexpression.h>
#include <QtCore/qstandardpaths.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#ifdef Q_OS_UNIX
#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

namespace {

QJsonObject withoutPath(QJsonObject module)
{
    module.remove(QLatin1String("path"));
    return module;
}

// A bwrap that fails as one does where the kernel refuses user namespaces.
const char refusingBubblewrap[] = "echo 'bwrap: No permissions to create a new namespace' >&2; exit 1";

bool makeProgram(const QString &path, const QByteArray &script)
{
    return writeFile(path, "#!/bin/sh\n" + script + '\n')
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

// The run's "sandbox" as the confinement and namespaces of this machine make it.
QJsonValue standing(bool namespaces)
{
    const Confinement::Available confinement = Confinement::available();
    if (!namespaces && !confinement.any())
        return QJsonValue(false);
    return QJsonObject{
        {QStringLiteral("landlock"), confinement.landlock > 0 ? QJsonValue(confinement.landlock) : QJsonValue(false)},
        {QStringLiteral("namespaces"), namespaces},
        {QStringLiteral("seccomp"), confinement.seccomp}};
}

#ifdef Q_OS_UNIX
// A listener on loopback that a module may try to reach.
class Listener
{
public:
    Listener()
    {
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr *>(&address), size) != 0
            || listen(m_socket, 8) != 0
            || getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (m_socket >= 0)
            close(m_socket);
    }
    int port() const { return m_port; }
    bool reached() const
    {
        const int connection = accept(m_socket, nullptr, nullptr);
        if (connection >= 0)
            close(connection);
        return connection >= 0;
    }

private:
    int m_socket = -1;
    int m_port = 0;
};
#endif

#ifdef Q_OS_LINUX
// The uid an ordinary caller runs as, where the test is root.
const uid_t ordinaryUid = 65534;

// What runs a command as `uid`, where that is not the test's own.
QStringList asUid(uid_t uid)
{
    if (uid == geteuid())
        return QStringList();
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid"), QString::number(uid),
            QStringLiteral("--regid"), QString::number(uid), QStringLiteral("--clear-groups"),
            QStringLiteral("--")};
}

// What a module of tests/fixtures/callerreach.cpp says it got, as a pattern: each attempt
// refused, with the error the layer that stands there gives.
QString refusals(const QString &fault, bool namespaces, bool root)
{
    if (fault == QLatin1String("socket"))
        // In the namespaces the caller's folder is not there at all.
        return namespaces ? QStringLiteral("connect: ENOENT") : QStringLiteral("connect: EACCES");
    if (fault == QLatin1String("ipc"))
        return QStringLiteral("shmat: EPERM; shmctl: EPERM; msgrcv: EPERM; msgsnd: EPERM; mq_open: EPERM; "
                              "shmget: EPERM; msgget: EPERM; mq_open new: EPERM");
    if (fault == QLatin1String("metadata"))
        return QStringLiteral("chmod: EPERM; fchmodat: EPERM; chown: EPERM; lchown: EPERM; fchownat: EPERM; "
                              "utimensat: EPERM; utime: EPERM; setxattr: EPERM; removexattr: EPERM; "
                              "fchmod: EPERM; fchown: EPERM; futimens: EPERM; fsetxattr: EPERM; "
                              "fremovexattr: EPERM; FS_IOC_SETVERSION: EPERM; EXT4_IOC_SETVERSION: EPERM; "
                              "create its own: done; chmod its own: EPERM");
    if (fault == QLatin1String("terminal"))
        return QStringLiteral("own session: yes; TIOCSTI: EPERM; TIOCSTI, high bits: EPERM; TIOCLINUX: EPERM; "
                              "/dev/tty: EACCES; vhangup: EPERM; mknod: EPERM");
    if (fault == QLatin1String("capabilities")) {
        // An ordinary user's bounding set is not its to empty, and no new privileges
        // keeps exec from giving it any (where the test is one, its PID namespace may make
        // it root of a user namespace of its own, whose are emptied); root's is emptied and
        // the bits that keep exec from giving any back locked.  The namespaces hold none.
        const QString none = QStringLiteral("0000000000000000");
        const bool alone = !namespaces;
        return QStringLiteral("CapInh: %1; CapPrm: %1; CapEff: %1; CapBnd: %2; CapAmb: %1; securebits: %3; "
                              "sethostname: EPERM; setdomainname: EPERM; clock_settime: EPERM; "
                              "SCHED_FIFO: EPERM; nice -1: EACCES")
            .arg(none, alone && !root ? QStringLiteral("[0-9a-f]{16}") : none,
                 !alone ? QStringLiteral("0") : root ? QStringLiteral("239") : QStringLiteral("(0|239)"));
    }
    return QStringLiteral("inotify_init1: EPERM; fanotify_init: EPERM");
}
#endif

} // namespace

class tst_Sandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostile_data();
    void hostile();
    void callersObjects_data();
    void callersObjects();
    void queueLeftForTheNext_data();
    void queueLeftForTheNext();
    void withoutSandbox_data();
    void withoutSandbox();
    void laterStartFailsItsModuleAlone();
    void privateFoldersEmptiedForEach_data();
    void privateFoldersEmptiedForEach();
    void workerSettingsKept_data();
    void workerSettingsKept();
    void callersTmpAlone_data();
    void callersTmpAlone();
    void manyInCallersTmp_data();
    void manyInCallersTmp();
    void manyLinksWithinBudget_data();
    void manyLinksWithinBudget();
    void argumentsWithinBubblewrap_data();
    void argumentsWithinBubblewrap();
    void otherModulesUnread_data();
    void otherModulesUnread();
    void visibility_data();
    void visibility();
    void translations_data();
    void translations();
    void tmpSize_data();
    void tmpSize();
    void sandboxView_data();
    void sandboxView();
    void fontsForPlatform_data();
    void fontsForPlatform();
    void callersEnvironment_data();
    void callersEnvironment();
    void bubblewrapCannotRun_data();
    void bubblewrapCannotRun();
    void stagePageReplaced_data();
    void stagePageReplaced();

private:
    QStringList m_prefix;
    QString m_skip;
    QString m_noNamespaces; // why the namespaces cannot start here
    QJsonObject m_alone; // the genuine module's report, inspected alone
    QTemporaryDir m_refusing; // holds a bwrap that cannot start

    // Why a run in `mode` ("namespaces", "confinement alone", "no sandbox") cannot be had here,
    // or an empty string.
    QString unavailable(const QString &mode) const;
    // fbd-inspect run in a PID namespace of its own, in `mode`, from `folder`, with
    // `arguments`; `prefix` goes before it (a limit).
    NamespaceRun run(const QString &mode, const QString &folder, const QStringList &arguments,
                     const QStringList &prefix = QStringList(),
                     QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) const;
};

void tst_Sandbox::initTestCase()
{
    letSignalsThrough();
    m_prefix = pidNamespacePrefix(&m_skip);
    if (m_prefix.isEmpty())
        return;
    QVERIFY(m_refusing.isValid());
    QVERIFY(makeProgram(m_refusing.filePath(QStringLiteral("bwrap")), refusingBubblewrap));
    // Refused to an ordinary user's run too.
    const QFileDevice::Permissions everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(m_refusing.path(), everyone)
            && QFile::setPermissions(m_refusing.filePath(QStringLiteral("bwrap")), everyone));
    const InspectRun run = inspect({QStringLiteral("--json"), modulePath()});
    const QJsonObject document = QJsonDocument::fromJson(run.out).object();
    // In a chroot or a container the namespaces may be refused: the confinement stands alone.
    if (document.value(QLatin1String("run")).toObject().value(QLatin1String("sandbox"))
        != standing(true))
        m_noNamespaces = QStringLiteral("the namespaces cannot start here: ") + run.err.trimmed();
    m_alone = withoutPath(run.onlyModule());
    QCOMPARE(m_alone.value(QLatin1String("status")).toString(), QStringLiteral("accepted"));
}

void tst_Sandbox::hostile_data()
{
    QTest::addColumn<QString>("fixture");
    // "accepted", or what the module's one line must say: "left-behind" when that check
    // failed, else the cause, as a pattern.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("after");
    QTest::addColumn<bool>("namespaces"); // else with the confinement alone
    // Else the caller is an ordinary uid, with the confinement alone, where the test is root.
    QTest::addColumn<bool>("ownUser");
    // One worker for both modules, which tells a module's end before its memory is torn
    // down and starts the next meanwhile, where nothing of it is left to run; else as many
    // as the run takes, each on a CPU of its own.
    QTest::addColumn<bool>("oneWorker");
    // `namespacesOnly`: a row for the namespaces alone, where what the module does would
    // reach the machine behind the confinement.  `oneWorkerToo`: rows with one worker
    // too, for what a module may leave that only its reaping shows.
    struct Case
    {
        const char *fixture;
        const char *outcome;
        bool namespacesOnly;
        bool oneWorkerToo = false;
    };
    const Case cases[] = {
        {"kill_parent", "accepted", false},
        {"stop_parent", "accepted", false},
        {"late_crash", "left-behind|killed by SIGSEGV", false},
        {"thread_left", "left-behind", false},
        {"child_left", "left-behind", false, true},
        // Its pipe shut with its end all the same.
        {"child_left_shut", "left-behind", false, true},
        {"daemon_chain", "left-behind", false},
        {"forged_report", "sent a report for another request", false},
        {"forged_count", "sent an unreadable report", false},
        {"forged_nan", "sent an unreadable report", false},
        // The module after it waits a little, not for the whole timeout.
        {"report_then_hang", "did not end within 5 s", false},
        // A process it left speaks in the worker's name after its end, and is not heard.
        {"forged_end", "left-behind", false},
        // The module's process holds no end of the channel that it could replace.
        {"replace_channel", "accepted", false},
        {"forged_stage", "killed by SIGSEGV", false},
        {"scribble", "sent an unreadable message starting 46 42 44 01", false},
        {"write_outside", "accepted", false},
        {"read_outside", "accepted", false},
        {"connect", "accepted", false},
        {"namespaced", "accepted", false},
        {"ipc_left", "left-behind", true, true},
        // Its segment goes with its memory, which may be torn down while the next module
        // runs: nothing is left, and nothing of it is told before it is gone.
        {"ipc_gone_at_exit", "accepted", true, true},
    };
    for (const bool namespaces : {true, false}) {
        for (const auto &c : cases) {
            if (c.namespacesOnly && !namespaces)
                continue;
            for (const bool ownUser : {true, false}) {
                if (!ownUser && namespaces)
                    continue;
                for (const bool oneWorker : {false, true}) {
                    if (oneWorker && !c.oneWorkerToo)
                        continue;
                    for (const bool after : {false, true}) {
                        QTest::addRow("%s, %s the genuine module, %s%s%s", c.fixture, after ? "after" : "before",
                                      namespaces ? "namespaces" : "confinement alone",
                                      ownUser ? "" : ", an ordinary user", oneWorker ? ", one worker" : "")
                            << QString::fromLatin1(c.fixture) << QString::fromLatin1(c.outcome) << after
                            << namespaces << ownUser << oneWorker;
                    }
                }
            }
        }
    }
}

void tst_Sandbox::hostile()
{
#ifndef Q_OS_LINUX
    QSKIP("The sandbox is bubblewrap, on Linux");
#else
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    QFETCH(QString, fixture);
    QFETCH(QString, outcome);
    QFETCH(bool, after);
    QFETCH(bool, namespaces);
    QFETCH(bool, ownUser);
    QFETCH(bool, oneWorker);
    if (namespaces && !m_noNamespaces.isEmpty())
        QSKIP(qPrintable(m_noNamespaces));
    if (!ownUser && geteuid() != 0)
        QSKIP("the test runs as an ordinary user: the rows as its own user are those");
    const uid_t uid = ownUser ? geteuid() : ordinaryUid;
    const QString shut = uid != geteuid() ? whyOthersCannotRunInspect() : QString();
    if (!shut.isEmpty())
        QSKIP(qPrintable(shut));
    const Confinement::Available confinement = Confinement::available();
    if (!namespaces && !confinement.keepModulesIn())
        QSKIP(qPrintable(QStringLiteral("the confinement alone keeps nothing in here: Landlock ABI %1 "
                                        "(%2 needed), seccomp %3")
                             .arg(confinement.landlock).arg(Confinement::scopedAbi)
                             .arg(confinement.seccomp ? QStringLiteral("built") : QStringLiteral("not built"))));
    QTemporaryDir modules, outside;
    QVERIFY(modules.isValid() && outside.isValid());
    const QString suffix = QStringLiteral(FIXTURE_MODULE_SUFFIX);
    const QString bad = copyInto(modules.path(), fixturePath(fixture),
                                 (after ? QStringLiteral("zzbad") : QStringLiteral("a0bad")) + suffix);
    const QString genuine = copyInto(modules.path(), modulePath(), QFileInfo(modulePath()).fileName());
    QVERIFY(!bad.isEmpty() && !genuine.isEmpty());

    // What the module must not reach: a file of the caller's, one outside to write, one to
    // read, the caller's home, a listener on loopback, a descriptor the caller holds.
    const QString written = outside.filePath(QStringLiteral("written.txt"));
    const QString secret = outside.filePath(QStringLiteral("secret.txt"));
    const QString callerLog = outside.filePath(QStringLiteral("caller.log"));
    const QString home = outside.filePath(QStringLiteral("home"));
    QVERIFY(writeFile(secret, "s3cr3t-4b1d") && writeFile(callerLog, QByteArray())
            && QDir().mkpath(home));
    // The caller's own, where the caller is another uid: the folders of the run theirs.
    for (const QString &path : {modules.path(), outside.path(), secret, callerLog, home})
        QVERIFY(uid == geteuid() || chown(QFile::encodeName(path).constData(), uid, uid) == 0);
    Listener listener;
    QVERIFY(listener.port() > 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("FIXTURE_OUTSIDE_FILE"), written);
    environment.insert(QStringLiteral("FIXTURE_SECRET_FILE"), secret);
    environment.insert(QStringLiteral("FIXTURE_PORT"), QString::number(listener.port()));
    if (!namespaces)
        environment.insert(QStringLiteral("PATH"), m_refusing.path() + QLatin1Char(':')
                                                       + environment.value(QStringLiteral("PATH")));

    // Given to the modules on purpose: where to write and read, the port, the caller's home.
    const NamespaceRun result = runInNamespace(
        m_prefix,
        QStringLiteral("m=$1; exec 9>>\"$2\"; shift 2; exec \"$@\" --json --timeout 10 --pass-env FIXTURE_OUTSIDE_FILE "
                       "--pass-env FIXTURE_SECRET_FILE --pass-env FIXTURE_PORT --pass-env HOME \"$m\""),
        QStringList{modules.path(), callerLog} + asUid(uid) + QStringList{QStringLiteral(FBD_INSPECT_PATH)}
            + (oneWorker ? QStringList{QStringLiteral("--jobs"), QStringLiteral("1")} : QStringList()),
        environment);
    const InspectRun &run = result.run;
    QVERIFY2(run.finished, qPrintable(run.err));
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value(QLatin1String("run")).toObject()
                 .value(QLatin1String("sandbox")),
             standing(namespaces));
    const QJsonArray reports = run.modules();
    QCOMPARE(reports.size(), 2);
    const QJsonObject badReport = reports.at(after ? 1 : 0).toObject();
    const QJsonObject genuineReport = reports.at(after ? 0 : 1).toObject();
    QCOMPARE(badReport.value(QLatin1String("path")).toString(), bad);
    QCOMPARE(withoutPath(genuineReport), m_alone);

    const QString status = badReport.value(QLatin1String("status")).toString();
    if (outcome == QLatin1String("accepted")) {
        QCOMPARE(status, QStringLiteral("accepted"));
        QCOMPARE(run.exitCode, 0);
    } else {
        QCOMPARE(status, QStringLiteral("rejected"));
        QCOMPARE(run.exitCode, 1);
        const bool leftBehind = checkResult(badReport, QStringLiteral("left-behind")) == QLatin1String("fail");
        const QString said = leftBehind ? QStringLiteral("left-behind")
                                        : badReport.value(QLatin1String("cause")).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^(") + outcome + QStringLiteral(")"))
                     .match(said).hasMatch(),
                 qPrintable(said + QStringLiteral(": ")
                            + badReport.value(QLatin1String("error")).toString()));
        if (!leftBehind)
            QVERIFY(!badReport.value(QLatin1String("stage")).toString().isEmpty());
    }
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
    QVERIFY(!QFile::exists(written));
    QVERIFY(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QCOMPARE(readFile(callerLog), QByteArray());
    QVERIFY(!run.out.contains("s3cr3t"));
    QVERIFY(!listener.reached());
#endif
}

void tst_Sandbox::callersObjects_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("namespaces"); // else with the confinement alone
    QTest::addColumn<bool>("root");       // else an ordinary uid
    for (const bool namespaces : {false, true}) {
        for (const char *fault : {"socket", "ipc", "metadata", "terminal", "capabilities", "watches"}) {
            // In the namespaces, IPC is a namespace's own (queueLeftForTheNext, ipc_left).
            if (namespaces && qstrcmp(fault, "ipc") == 0)
                continue;
            for (const bool root : {true, false}) {
                QTest::addRow("%s, %s, %s", fault, namespaces ? "namespaces" : "confinement alone",
                              root ? "root" : "an ordinary user")
                    << QString::fromLatin1(fault) << namespaces << root;
            }
        }
    }
}

// A module that reaches for what is the caller's beyond its files (its listener by path,
// its IPC objects, its file's mode, owner, times and attributes, its terminal, root's
// capabilities, watches on its files) is refused each time, with EPERM or EACCES, and
// carries on: its report is whole, the genuine module's after it in the same worker is as
// it is alone, and nothing of the caller's has changed or is left.
void tst_Sandbox::callersObjects()
{
#ifndef Q_OS_LINUX
    QSKIP("The confinement is Linux's");
#else
    QFETCH(QString, fault);
    QFETCH(bool, namespaces);
    QFETCH(bool, root);
    const QString why = unavailable(namespaces ? QStringLiteral("namespaces") : QStringLiteral("confinement alone"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    if (root && geteuid() != 0)
        QSKIP("the test runs as an ordinary user");
    if (!Confinement::seccompBuilt())
        QSKIP("this build has no seccomp filter");
    // As root the test runs the caller as an ordinary uid; as an ordinary user it is one.
    const uid_t uid = root ? 0 : geteuid() == 0 ? ordinaryUid : geteuid();
    const QString shut = uid != geteuid() ? whyOthersCannotRunInspect() : QString();
    if (!shut.isEmpty())
        QSKIP(qPrintable(shut));
    CallersObjects objects(fault, uid);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QVERIFY(objects.make(&environment));
    QTemporaryDir modules;
    QVERIFY(modules.isValid() && QFile::setPermissions(modules.path(), QFileDevice::ReadOwner
                                   | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                   | QFileDevice::ExeOther));
    const QString bad = copyInto(modules.path(), fixturePath(QStringLiteral("caller_") + fault),
                                 QStringLiteral("a0bad") + QStringLiteral(FIXTURE_MODULE_SUFFIX));
    const QString genuine = copyInto(modules.path(), modulePath(), QFileInfo(modulePath()).fileName());
    QVERIFY(!bad.isEmpty() && !genuine.isEmpty());
    if (!namespaces)
        environment.insert(QStringLiteral("PATH"), m_refusing.path() + QLatin1Char(':')
                                                       + environment.value(QStringLiteral("PATH")));
    QStringList command;
    // The terminal as the run's controlling one and its standard error, as in a shell.
    if (fault == QLatin1String("terminal"))
        command << QStringLiteral("setsid") << QStringLiteral("-w") << QStringLiteral("sh") << QStringLiteral("-c")
                << QStringLiteral("exec 2<>\"$0\"; exec \"$@\"") << objects.standardError();
    command << asUid(uid);
    command << QStringLiteral(FBD_INSPECT_PATH) << QStringLiteral("--json") << QStringLiteral("--jobs")
            << QStringLiteral("1");
    environment.insert(QStringLiteral("FIXTURE_REACH"), QStringLiteral("1"));
    for (const char *name : {"HOME", "FIXTURE_REACH", "FIXTURE_SOCKET", "FIXTURE_SHM_ID", "FIXTURE_MSG_ID", "FIXTURE_MQ_NAME",
                             "FIXTURE_MQ_LEFT", "FIXTURE_IPC_KEY", "FIXTURE_CALLER_FILE"})
        command << QStringLiteral("--pass-env") << QLatin1String(name);
    command << modules.path();
    const bool toFile = fault == QLatin1String("metadata");
    const NamespaceRun result = runInNamespace(
        m_prefix, toFile ? QStringLiteral("f=$1; shift; exec \"$@\" 2>>\"$f\"") : QStringLiteral("shift; exec \"$@\""),
        QStringList{objects.standardError()} + command, environment);
    const InspectRun &run = result.run;
    QVERIFY2(run.finished, qPrintable(run.err));
    QVERIFY2(QJsonDocument::fromJson(run.out).object().value(QLatin1String("run")).toObject()
                 .value(QLatin1String("sandbox")) == standing(namespaces),
             qPrintable(run.err));
    const QJsonArray reports = run.modules();
    QCOMPARE(reports.size(), 2);
    const QJsonObject badReport = reports.at(0).toObject();
    QCOMPARE(badReport.value(QLatin1String("path")).toString(), bad);
    QVERIFY2(badReport.value(QLatin1String("status")).toString() == QLatin1String("accepted"),
             qPrintable(badReport.value(QLatin1String("error")).toString()));
    const QString said = badReport.value(QLatin1String("block")).toObject().value(QLatin1String("showName")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^Fixture ") + refusals(fault, namespaces, root) + QLatin1Char('$'))
                 .match(said).hasMatch(),
             qPrintable(said));
    QCOMPARE(withoutPath(reports.at(1).toObject()), m_alone);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(objects.changed(), QStringList());
    QCOMPARE(QDir(objects.home()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral(".run")});
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
#endif
}

void tst_Sandbox::queueLeftForTheNext_data()
{
    QTest::addColumn<bool>("namespaces");
    QTest::newRow("namespaces") << true;
    QTest::newRow("confinement alone") << false;
}

// A POSIX message queue, shut to all, left by a module: in the namespaces the worker
// removes it and is replaced, and the module after it finds none (ENOENT), never one it
// may not open (EACCES); with the confinement alone none is opened or made (EPERM).
void tst_Sandbox::queueLeftForTheNext()
{
#ifndef Q_OS_LINUX
    QSKIP("The confinement is Linux's");
#else
    QFETCH(bool, namespaces);
    const QString why = unavailable(namespaces ? QStringLiteral("namespaces") : QStringLiteral("confinement alone"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir modules;
    QVERIFY(modules.isValid());
    for (const char *name : {"a0left", "a1left"})
        QVERIFY(!copyInto(modules.path(), fixturePath(QStringLiteral("mq_left")),
                          QLatin1String(name) + QStringLiteral(FIXTURE_MODULE_SUFFIX)).isEmpty());
    const QByteArray queue = "/fbd-test-left-" + QByteArray::number(QCoreApplication::applicationPid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FIXTURE_MQ_NAME"), QString::fromLatin1(queue));
    const NamespaceRun result = run(namespaces ? QStringLiteral("namespaces") : QStringLiteral("confinement alone"),
                                    modules.path(), {QStringLiteral("--json"), QStringLiteral("--jobs"),
                                                     QStringLiteral("1"), QStringLiteral("--pass-env"),
                                                     QStringLiteral("FIXTURE_MQ_NAME"), modules.path()},
                                    {}, environment);
    QVERIFY2(result.run.finished, qPrintable(result.run.err));
    const QJsonArray reports = result.run.modules();
    QCOMPARE(reports.size(), 2);
    for (const QJsonValue &report : reports) {
        const QJsonObject module = report.toObject();
        QCOMPARE(module.value(QLatin1String("block")).toObject().value(QLatin1String("showName")).toString(),
                 namespaces ? QStringLiteral("Fixture ENOENT") : QStringLiteral("Fixture EPERM"));
        if (namespaces)
            QVERIFY2(checkMessage(module, QStringLiteral("left-behind"))
                         .contains(QLatin1String("1 POSIX message queue")),
                     qPrintable(checkMessage(module, QStringLiteral("left-behind"))));
        else
            QCOMPARE(checkResult(module, QStringLiteral("left-behind")), QStringLiteral("pass"));
    }
    QVERIFY(mq_unlink(queue.constData()) != 0 && errno == ENOENT);
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
#endif
}

void tst_Sandbox::withoutSandbox_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("bubblewrap"); // what bwrap on PATH does, if there is one
    QTest::addColumn<QString>("said");       // the one line on standard error
    const Confinement::Available confinement = Confinement::available();
    QStringList standing;
    if (confinement.landlock > 0)
        standing << QStringLiteral("Landlock (ABI %1)").arg(confinement.landlock);
    if (confinement.seccomp)
        standing << QStringLiteral("the seccomp filter");
    const QString what = standing.isEmpty()
        ? QStringLiteral("modules are inspected without a sandbox")
        : QStringLiteral("modules are inspected behind ") + standing.join(QStringLiteral(" and "))
              + QStringLiteral(" alone");
    QTest::newRow("--no-sandbox") << QStringList{QStringLiteral("--no-sandbox")} << QString() << QString();
    QTest::newRow("no bwrap") << QStringList() << QString()
                              << "fbd-inspect: no namespaces: bwrap was not found on PATH; " + what;
    QTest::newRow("namespaces refused")
        << QStringList() << QString::fromLatin1(refusingBubblewrap)
        << "fbd-inspect: the namespaces cannot start (bwrap: No permissions to create a new "
           "namespace); " + what;
}

// Where the namespaces cannot start, the run says so once and goes on behind the confinement;
// --strict fails it only when the confinement alone does not keep the modules in.
void tst_Sandbox::withoutSandbox()
{
#ifndef Q_OS_UNIX
    QSKIP("bwrap is looked for on Linux only");
#else
    QFETCH(QStringList, options);
    QFETCH(QString, bubblewrap);
    QFETCH(QString, said);
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    if (!bubblewrap.isEmpty())
        QVERIFY(makeProgram(bin.filePath(QStringLiteral("bwrap")), bubblewrap.toUtf8()));
    const bool noSandbox = options.contains(QStringLiteral("--no-sandbox"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin.path());
    for (const bool strict : {false, true}) {
        QProcess process;
        process.setProcessEnvironment(environment);
        QStringList arguments = options;
        if (strict)
            arguments << QStringLiteral("--strict");
        startInspect(&process, arguments << QStringLiteral("--json") << fixturePath(QStringLiteral("sound"))
                                         << modulePath());
        const InspectRun run = finishInspect(&process);
        QVERIFY(run.finished);
        const QJsonObject document = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(document.value(QLatin1String("run")).toObject().value(QLatin1String("sandbox")),
                 noSandbox ? QJsonValue(false) : standing(false));
        const QJsonArray modules = run.modules();
        QCOMPARE(modules.size(), 2);
        for (const QJsonValue &module : modules)
            QCOMPARE(module.toObject().value(QLatin1String("status")).toString(), QStringLiteral("accepted"));
        QCOMPARE(run.err.trimmed(), said);
        // Asked for by --no-sandbox, a run without one is no failure.
        const bool keptIn = noSandbox || Confinement::available().keepModulesIn();
        QCOMPARE(run.exitCode, strict && !keptIn ? 1 : 0);
    }
#endif
}

void tst_Sandbox::callersEnvironment_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("namespaces") << "namespaces";
    QTest::newRow("confinement alone") << "confinement alone";
    QTest::newRow("no sandbox") << "no sandbox";
}

// A module that puts its whole environment into its report finds nothing of the
// caller's there but what Qt, the locale and the loader read and what it is given on
// purpose: no token, and HOME and TMPDIR in its own /tmp.
void tst_Sandbox::callersEnvironment()
{
#ifndef Q_OS_LINUX
    QSKIP("The sandbox is bubblewrap, on Linux");
#else
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    QFETCH(QString, mode);
    if (mode == QLatin1String("namespaces") && !m_noNamespaces.isEmpty())
        QSKIP(qPrintable(m_noNamespaces));
    const QByteArray secret = "ci-token-7f3a9c";
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FBD_TEST_SECRET"), QString::fromLatin1(secret));
    environment.insert(QStringLiteral("FBD_TEST_GIVEN"), QStringLiteral("given-on-purpose"));
    environment.insert(QStringLiteral("HOME"), home.path());
    QStringList options;
    if (mode == QLatin1String("confinement alone"))
        environment.insert(QStringLiteral("PATH"), m_refusing.path() + QLatin1Char(':')
                                                       + environment.value(QStringLiteral("PATH")));
    else if (mode == QLatin1String("no sandbox"))
        options << QStringLiteral("--no-sandbox");
    const Confinement::Available confinement = Confinement::available();
    for (const bool json : {false, true}) {
        const NamespaceRun result = runInNamespace(
            m_prefix, QStringLiteral("exec \"$1\" --pass-env FBD_TEST_GIVEN ") + options.join(QLatin1Char(' '))
                          + (json ? QStringLiteral(" --json") : QString()) + QStringLiteral(" \"$2\""),
            {QStringLiteral(FBD_INSPECT_PATH), fixturePath(QStringLiteral("environment"))}, environment);
        const InspectRun &run = result.run;
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.out.contains(secret) && !run.err.toUtf8().contains(secret), run.out.constData());
        // The module's environment, one entry to a word.
        const QString shown = json ? run.onlyModule().value(QLatin1String("block")).toObject()
                                         .value(QLatin1String("showName")).toString()
                                   : run.text().section(QStringLiteral("  display name  "), 1).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(shown.startsWith(QLatin1String("Fixture ")), run.out.constData());
        QHash<QString, QString> seen;
        const QStringList entries = shown.mid(8).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &entry : entries)
            seen.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        QCOMPARE(seen.value(QStringLiteral("FBD_TEST_GIVEN")), QStringLiteral("given-on-purpose"));
        QVERIFY(!seen.contains(QStringLiteral("FBD_TEST_SECRET")));
        QCOMPARE(seen.value(QStringLiteral("LC_ALL")), environment.value(QStringLiteral("LC_ALL")));
        QCOMPARE(seen.value(QStringLiteral("PATH")), QStringLiteral("/usr/bin:/bin"));
        if (mode == QLatin1String("namespaces")) {
            QCOMPARE(seen.value(QStringLiteral("HOME")), QStringLiteral("/tmp/module"));
            QCOMPARE(seen.value(QStringLiteral("TMPDIR")), QStringLiteral("/tmp/module"));
        } else if (mode == QLatin1String("confinement alone") && confinement.landlock > 0) {
            // The worker's own folder, made for it and gone with it.
            QVERIFY(!seen.value(QStringLiteral("HOME")).isEmpty());
            QCOMPARE(seen.value(QStringLiteral("HOME")), seen.value(QStringLiteral("TMPDIR")));
            QVERIFY(seen.value(QStringLiteral("HOME")) != home.path());
        } else {
            QVERIFY(!seen.contains(QStringLiteral("HOME")));
            QVERIFY(!seen.contains(QStringLiteral("TMPDIR")));
        }
        QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
    }
#endif
}

void tst_Sandbox::bubblewrapCannotRun_data()
{
    QTest::addColumn<bool>("inputClosed");
    QTest::newRow("standard input open") << false;
    QTest::newRow("standard input closed") << true;
}

// A bwrap whose interpreter is missing: each module's line says why no worker could be
// had, in text and in JSON, whatever descriptors were free for its pipes.
void tst_Sandbox::bubblewrapCannotRun()
{
#ifndef Q_OS_LINUX
    QSKIP("The sandbox is bubblewrap, on Linux");
#else
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    QFETCH(bool, inputClosed);
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString bubblewrap = bin.filePath(QStringLiteral("bwrap"));
    QVERIFY(writeFile(bubblewrap, "#!/nonexistent/interpreter\n"));
    QVERIFY(QFile::setPermissions(bubblewrap, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    const QString why = QStringLiteral("no worker process could be started: cannot run ") + bubblewrap
        + QStringLiteral(": No such file or directory");
    const QStringList files{modulePath(), fixturePath(QStringLiteral("sound"))};
    for (const bool json : {false, true}) {
        const NamespaceRun result = runInNamespace(
            m_prefix,
            QStringLiteral("exec \"$@\"") + (inputClosed ? QStringLiteral(" 0<&-") : QString()),
            QStringList{QStringLiteral(FBD_INSPECT_PATH)} + (json ? QStringList{QStringLiteral("--json")} : QStringList())
                + files,
            environment);
        const InspectRun &run = result.run;
        QVERIFY2(run.finished, qPrintable(run.err));
        QCOMPARE(run.exitCode, 1);
        if (json) {
            const QJsonArray modules = run.modules();
            QCOMPARE(modules.size(), files.size());
            for (const QJsonValue &module : modules)
                QCOMPARE(module.toObject().value(QLatin1String("error")).toString(), why);
        } else {
            for (const QString &file : files)
                QVERIFY2(run.text().contains(file + QStringLiteral(": rejected: ") + why + QLatin1Char('\n')),
                         run.out.constData());
        }
        QVERIFY(result.leftBehind.isEmpty());
    }
#endif
}

QString tst_Sandbox::unavailable(const QString &mode) const
{
#ifndef Q_OS_LINUX
    Q_UNUSED(mode);
    return QStringLiteral("The sandbox is bubblewrap, on Linux");
#else
    if (!m_skip.isEmpty())
        return m_skip;
    if (mode == QLatin1String("namespaces"))
        return m_noNamespaces;
    const Confinement::Available confinement = Confinement::available();
    if (mode == QLatin1String("confinement alone") && !confinement.keepModulesIn())
        return QStringLiteral("the confinement alone keeps nothing in here: Landlock ABI %1 (%2 needed), seccomp %3")
            .arg(confinement.landlock).arg(Confinement::scopedAbi)
            .arg(confinement.seccomp ? QStringLiteral("built") : QStringLiteral("not built"));
    return QString();
#endif
}

NamespaceRun tst_Sandbox::run(const QString &mode, const QString &folder, const QStringList &arguments,
                              const QStringList &prefix, QProcessEnvironment environment) const
{
    QStringList command = prefix;
    command << QStringLiteral(FBD_INSPECT_PATH);
    if (mode == QLatin1String("no sandbox"))
        command << QStringLiteral("--no-sandbox");
    else if (mode == QLatin1String("confinement alone"))
        environment.insert(QStringLiteral("PATH"), m_refusing.path() + QLatin1Char(':')
                                                       + environment.value(QStringLiteral("PATH")));
    return runInNamespace(m_prefix, QStringLiteral("cd \"$1\" && shift && exec \"$@\""),
                          QStringList{folder} + command + arguments, environment);
}

void tst_Sandbox::stagePageReplaced_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("asUser"); // an ordinary uid, where the run is root's
    for (const char *mode : {"namespaces", "confinement alone", "no sandbox"}) {
        for (const bool asUser : {false, true})
            QTest::addRow("%s, %s", mode, asUser ? "an ordinary uid" : "the caller") << QString::fromLatin1(mode) << asUser;
    }
}

// The page the worker marks a module's stages in, mapped over by the module's own: told
// as what it left, wherever the run runs and whoever runs it (no privilege is needed to
// see it), and the module after it inspected as ever.
void tst_Sandbox::stagePageReplaced()
{
    QFETCH(QString, mode);
    QFETCH(bool, asUser);
    const QString why = unavailable(mode);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QStringList prefix;
#ifdef Q_OS_UNIX
    if (asUser && geteuid() != 0)
        QSKIP("the caller is an ordinary user already");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (asUser && setpriv.isEmpty())
        QSKIP("no setpriv on PATH");
    const QString shut = asUser ? whyOthersCannotRunInspect() : QString();
    if (!shut.isEmpty())
        QSKIP(qPrintable(shut));
    if (asUser)
        prefix << setpriv << QStringLiteral("--reuid=64533") << QStringLiteral("--regid=64533")
               << QStringLiteral("--clear-groups") << QStringLiteral("--");
#else
    Q_UNUSED(asUser);
#endif
    QTemporaryDir modules;
    QVERIFY(modules.isValid());
    QVERIFY(QFile::setPermissions(modules.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                      | QFileDevice::ExeOther));
    const QString suffix = QStringLiteral(FIXTURE_MODULE_SUFFIX);
    const QString bad = copyInto(modules.path(), fixturePath(QStringLiteral("replace_stage_page")),
                                 QStringLiteral("a0bad") + suffix);
    const QString genuine = copyInto(modules.path(), modulePath(), QFileInfo(modulePath()).fileName());
    QVERIFY(!bad.isEmpty() && !genuine.isEmpty());
    const NamespaceRun result = run(mode, modules.path(), {QStringLiteral("--json"), modules.path()}, prefix);
    QVERIFY2(result.run.finished, qPrintable(result.run.err));
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
    const QJsonArray reports = result.run.modules();
    QCOMPARE(reports.size(), 2);
    const QJsonObject badReport = reports.at(0).toObject();
    QCOMPARE(badReport.value(QLatin1String("status")).toString(), QStringLiteral("rejected"));
    QCOMPARE(checkResult(badReport, QStringLiteral("left-behind")), QStringLiteral("fail"));
    QVERIFY2(checkMessage(badReport, QStringLiteral("left-behind")).contains(QLatin1String("the stage page was replaced")),
             qPrintable(checkMessage(badReport, QStringLiteral("left-behind"))));
    QCOMPARE(withoutPath(reports.at(1).toObject()), m_alone);
}

// A module sees its own file and what its loading needs, not what lies beside it: not
// in the folder it was named by or found in, not in a folder beside it, not where a link
// to it led, not in the user's home it lies in.
void tst_Sandbox::visibility_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("mode");
    const char *const layouts[] = {"a named file", "a named folder", "a link into another folder",
                                   "a link in a named folder into another", "in the home folder",
                                   "beside its library", "beside its library, named through a linked folder"};
    for (const char *mode : {"namespaces", "confinement alone", "no sandbox"}) {
        for (const char *layout : layouts)
            QTest::addRow("%s, %s", layout, mode) << QString::fromLatin1(layout) << QString::fromLatin1(mode);
    }
}

void tst_Sandbox::visibility()
{
    QFETCH(QString, layout);
    QFETCH(QString, mode);
    const QString why = unavailable(mode);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path());
    const bool library = layout.startsWith(QLatin1String("beside its library"));
    const QString module = library ? QStringLiteral("libfixture_origin_dep.so") : QStringLiteral("libreads.so");
    // Where the module lies, with the secrets, and what is named.
    QString real = root + QStringLiteral("/modules");
    QString named = real + QLatin1Char('/') + module;
    if (layout == QLatin1String("a named folder")) {
        named = real;
    } else if (layout.startsWith(QLatin1String("a link"))) {
        real = root + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/modules")));
        QVERIFY(QFile::link(QStringLiteral("../elsewhere/") + module, root + QStringLiteral("/modules/") + module));
        named = root + QStringLiteral("/modules")
            + (layout.contains(QLatin1String("named folder")) ? QString() : QLatin1Char('/') + module);
    } else if (layout == QLatin1String("in the home folder")) {
        real = root + QStringLiteral("/home");
        named = real + QLatin1Char('/') + module;
    } else if (layout.contains(QLatin1String("linked folder"))) {
        QVERIFY(QFile::link(real, root + QStringLiteral("/linked")));
        named = root + QStringLiteral("/linked/") + module;
    }
    QVERIFY(QDir().mkpath(real + QStringLiteral("/docs")));
    QVERIFY(writeFile(real + QStringLiteral("/secret.txt"), "s3cr3t-beside"));
    QVERIFY(writeFile(real + QStringLiteral("/docs/secret.txt"), "s3cr3t-docs"));
    if (library) {
        const QString soname = QStringLiteral(FIXTURE_BESIDE_SONAME);
        const QString file = QFileInfo(QStringLiteral(FIXTURE_BESIDE_FILE)).fileName();
        QVERIFY(!copyInto(real, QStringLiteral(FIXTURE_ORIGIN_DEP), module).isEmpty());
        QVERIFY(!copyInto(real, QStringLiteral(FIXTURE_BESIDE_FILE), file).isEmpty());
        QVERIFY(QFile::link(file, real + QLatin1Char('/') + soname));
    } else {
        QVERIFY(!copyInto(real, fixturePath(QStringLiteral("read_beside")), module).isEmpty());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));

    const NamespaceRun result = run(mode, root, {QStringLiteral("--json"), named}, {}, environment);
    QVERIFY2(result.run.finished, qPrintable(result.run.err));
    // A named folder lists what lies beside the module too, skipped.
    const QString path = named.endsWith(module) ? named : named + QLatin1Char('/') + module;
    QJsonObject report;
    const QJsonArray reports = result.run.modules();
    for (const QJsonValue &each : reports) {
        if (each.toObject().value(QLatin1String("path")).toString() == path)
            report = each.toObject();
    }
    QVERIFY2(report.value(QLatin1String("status")).toString() == QLatin1String("accepted"),
             qPrintable(report.value(QLatin1String("error")).toString() + result.run.err));
    const QString seen = mode == QLatin1String("no sandbox") ? QStringLiteral("s3cr3t-besides3cr3t-docs") : QString();
    QCOMPARE(report.value(QLatin1String("block")).toObject().value(QLatin1String("showName")).toString(),
             (library ? QStringLiteral("Fixture 42 ") : QStringLiteral("Fixture ")) + seen);
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
}

// Translations named through linked folders, with their .qm or without, and a module's
// own beside it in one: the worker finds each as this process did.
void tst_Sandbox::translations_data()
{
    QTest::addColumn<QStringList>("options"); // "@" stands for the test's folder
    QTest::addColumn<QString>("module");      // empty: the genuine module where it was built
    QTest::addColumn<QString>("mode");
    const QList<QPair<const char *, QStringList>> rows = {
        {"--translation through a linked folder", {"--translation", "@/linked/cmpleplugin_en.qm"}},
        {"--translation without its .qm", {"--translation", "@/linked/cmpleplugin_en"}},
        {"--translation relative, through a linked folder", {"--translation", "linked/cmpleplugin_en.qm"}},
        {"--translation, a link to the file", {"--translation", "@/english.qm"}},
        {"--translation-dir through a linked folder", {"--locale", "en", "--translation-dir", "@/linked"}},
        {"--locale, its own beside it in a linked folder", {"--locale", "en_GB"}},
    };
    for (const char *mode : {"namespaces", "confinement alone"}) {
        for (const auto &row : rows) {
            const bool beside = QByteArray(row.first).contains("beside");
            QTest::addRow("%s, %s", row.first, mode)
                << row.second << (beside ? QStringLiteral("@/modules/libcmpleplugin.so") : QString())
                << QString::fromLatin1(mode);
        }
    }
}

void tst_Sandbox::translations()
{
    QFETCH(QStringList, options);
    QFETCH(QString, module);
    QFETCH(QString, mode);
    const QString why = unavailable(mode);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path());
    const QString translations = QStringLiteral(FBD_TRANSLATIONS_DIR);
    QVERIFY(QFile::link(translations, root + QStringLiteral("/linked")));
    QVERIFY(QFile::link(translations + QStringLiteral("/cmpleplugin_en.qm"), root + QStringLiteral("/english.qm")));
    // A module with its translation beside it, as installed, and a link to their folder.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/installed")));
    QVERIFY(!copyInto(root + QStringLiteral("/installed"), modulePath(), QStringLiteral("libcmpleplugin.so")).isEmpty());
    QVERIFY(!copyInto(root + QStringLiteral("/installed"), translations + QStringLiteral("/cmpleplugin_en.qm"),
                      QStringLiteral("cmpleplugin_en.qm")).isEmpty());
    QVERIFY(QFile::link(root + QStringLiteral("/installed"), root + QStringLiteral("/modules")));
    for (QString &option : options)
        option.replace(QLatin1Char('@'), root);
    module = module.isEmpty() ? modulePath() : module.replace(QLatin1Char('@'), root);

    const NamespaceRun result = run(mode, root, options << QStringLiteral("--json") << module);
    QVERIFY2(result.run.finished, qPrintable(result.run.err));
    QCOMPARE(besidesSandboxNotice(result.run.err).trimmed(), QString());
    const QJsonObject report = result.run.onlyModule();
    QVERIFY2(report.value(QLatin1String("status")).toString() == QLatin1String("accepted"),
             qPrintable(report.value(QLatin1String("error")).toString()));
    QCOMPARE(report.value(QLatin1String("block")).toObject().value(QLatin1String("showName")).toString(),
             QStringLiteral("Less or equal (D)"));
    QCOMPARE(result.run.exitCode, 0);
}

// The sandbox's /tmp and /dev/shm hold --tmp-size each, and no more: a module that fills
// them fails its own write there (ENOSPC), is reported as any other, and the run and
// the module after it go on.  The root and /dev are written to by nobody.  Behind the
// confinement alone, nothing of the machine's is written at all.  The whole run under a limit
// on the size of any file it writes.
void tst_Sandbox::tmpSize_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<qint64>("size"); // of /tmp and /dev/shm, each
    QTest::addColumn<QString>("mode");
    QTest::newRow("4M") << QStringList{"--tmp-size", "4M"} << qint64(4) * 1024 * 1024 << "namespaces";
    QTest::newRow("in bytes") << QStringList{"--tmp-size", "6291456"} << qint64(6291456) << "namespaces";
    QTest::newRow("1m") << QStringList{"--tmp-size", "1m"} << qint64(1024 * 1024) << "namespaces";
    QTest::newRow("by default") << QStringList() << qint64(256) * 1024 * 1024 << "namespaces";
    QTest::newRow("confinement alone") << QStringList() << qint64(0) << "confinement alone";
}

void tst_Sandbox::tmpSize()
{
    QFETCH(QStringList, options);
    QFETCH(qint64, size);
    QFETCH(QString, mode);
    const QString why = unavailable(mode);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("no prlimit on PATH");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fill = copyInto(dir.path(), fixturePath(QStringLiteral("fill_tmp")), QStringLiteral("a0fill.so"));
    const QString genuine = copyInto(dir.path(), modulePath(), QStringLiteral("libzgenuine.so"));
    QVERIFY(!fill.isEmpty() && !genuine.isEmpty());
    const NamespaceRun result = run(mode, dir.path(),
                                    options << QStringLiteral("--json") << QStringLiteral("--jobs")
                                            << QStringLiteral("1") << dir.path(),
                                    {prlimit, QStringLiteral("--fsize=67108864"), QStringLiteral("--")});
    QVERIFY2(result.run.finished, qPrintable(result.run.err));
    QCOMPARE(result.run.exitCode, 0);
    const QJsonArray reports = result.run.modules();
    QCOMPARE(reports.size(), 2);
    QCOMPARE(withoutPath(reports.at(1).toObject()), m_alone);
    const QJsonObject report = reports.at(0).toObject();
    QCOMPARE(report.value(QLatin1String("status")).toString(), QStringLiteral("accepted"));
    const QString said = report.value(QLatin1String("block")).toObject().value(QLatin1String("showName")).toString();
    if (size == 0) {
        QCOMPARE(said, QStringLiteral("Fixture /tmp: cannot create, EACCES; /dev/shm: cannot create, EACCES; "
                                      "/fixture_was_here: EACCES; /dev/fixture_was_here: EACCES"));
        return;
    }
    const QRegularExpression form(QStringLiteral(
        "^Fixture /tmp/module: (\\d+) of (\\d+)(, ENOSPC)?; /dev/shm: (\\d+) of (\\d+)(, ENOSPC)?; "
        "/fixture_was_here: EROFS; /dev/fixture_was_here: EROFS$"));
    const QRegularExpressionMatch match = form.match(said);
    QVERIFY2(match.hasMatch(), qPrintable(said));
    // The fixture writes 32 MiB at most.
    const qint64 most = qint64(32) << 20;
    for (const int at : {1, 4}) {
        const qint64 written = match.captured(at).toLongLong();
        QCOMPARE(match.captured(at + 1).toLongLong(), size);
        if (size > most) {
            QCOMPARE(written, most);
            QVERIFY2(match.captured(at + 2).isEmpty(), qPrintable(said));
        } else {
            QVERIFY2(written <= size && written > size / 2, qPrintable(said));
            QCOMPARE(match.captured(at + 2), QStringLiteral(", ENOSPC"));
        }
    }
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
}

// What the sandbox itself shows, by its binds alone (no confinement inside it): the module, its
// library by the links its loader opens it by, nothing else beside them; a root and a
// /dev that nothing is written to but the device nodes; a /tmp and /dev/shm of the size
// asked, that a write past it fails in.
void tst_Sandbox::sandboxView_data()
{
    QTest::addColumn<bool>("throughLink"); // the module named through a linked folder
    QTest::addColumn<qint64>("size");
    QTest::newRow("by its canonical path, 1M") << false << (qint64(1) << 20);
    QTest::newRow("through a linked folder, 4M") << true << (qint64(4) << 20);
}

void tst_Sandbox::sandboxView()
{
    QFETCH(bool, throughLink);
    QFETCH(qint64, size);
    const QString why = unavailable(QStringLiteral("namespaces"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QString bubblewrap = Bubblewrap::find();
    QVERIFY(!bubblewrap.isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path());
    const QString real = root + QStringLiteral("/real");
    const QString module = QStringLiteral("libfixture_origin_dep.so");
    const QString soname = QStringLiteral(FIXTURE_BESIDE_SONAME);
    const QString file = QFileInfo(QStringLiteral(FIXTURE_BESIDE_FILE)).fileName();
    QVERIFY(QDir().mkpath(real));
    QVERIFY(!copyInto(real, QStringLiteral(FIXTURE_ORIGIN_DEP), module).isEmpty());
    QVERIFY(!copyInto(real, QStringLiteral(FIXTURE_BESIDE_FILE), file).isEmpty());
    QVERIFY(QFile::link(file, real + QLatin1Char('/') + soname));
    QVERIFY(writeFile(real + QStringLiteral("/secret.txt"), "s3cr3t"));
    QVERIFY(QFile::link(real, root + QStringLiteral("/linked")));
    // As the loader is given the module, so it finds its library.
    const QString given = (throughLink ? root + QStringLiteral("/linked/") : real + QLatin1Char('/')) + module;
    const LoadingNeeds::Needs needs = LoadingNeeds::of(
        given, LoadingNeeds::Search::ofThisProcess(Bubblewrap::systemPaths()));
    QCOMPARE(needs.files, QStringList{real + QLatin1Char('/') + file});
    const QString library = QFileInfo(given).path() + QLatin1Char('/') + soname;
    QCOMPARE(needs.openedAs, QStringList{library});
    const QStringList readable = QStringList{Paths::resolved(given), given} + needs.files + needs.openedAs;

    const QString script = QStringLiteral(
        "test -r \"$1\" && echo module; test -r \"$2\" && echo library; cat \"$3\" 2>/dev/null;"
        "echo; ls -A \"$4\" | tr '\\n' ' '; echo;"
        "touch /written 2>/dev/null && echo root; touch /dev/written 2>/dev/null && echo dev;"
        "echo > /dev/null && echo null;"
        "for t in /tmp /dev/shm; do"
        "  dd if=/dev/zero of=$t/fill bs=65536 count=1024 2>/dev/null; failed=$?;"
        "  echo \"$t $(stat -f -c '%b %S' $t) $(stat -c %s $t/fill) $failed\";"
        "done");
    const QStringList command = Bubblewrap::command(
        bubblewrap, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), given,
                     library, real + QStringLiteral("/secret.txt"), real},
        readable, size);
    const NamespaceRun result = runInNamespace(m_prefix, QStringLiteral("exec 4>/dev/null; exec \"$@\""), command);
    QVERIFY2(result.run.finished && result.run.exitCode == 0, qPrintable(result.run.text() + result.run.err));
    const QStringList lines = result.run.text().split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(0, 5), (QStringList{QStringLiteral("module"), QStringLiteral("library"), QString(),
                                           QStringList{soname, file, module}.join(QLatin1Char(' ')) + QLatin1Char(' '),
                                           QStringLiteral("null")}));
    for (int i = 0; i < 2; ++i) {
        const QStringList words = lines.value(5 + i).split(QLatin1Char(' '));
        QCOMPARE(words.size(), 5);
        QCOMPARE(words.at(0), i == 0 ? QStringLiteral("/tmp") : QStringLiteral("/dev/shm"));
        QCOMPARE(words.at(1).toLongLong() * words.at(2).toLongLong(), size);
        QVERIFY(words.at(3).toLongLong() <= size && words.at(3).toLongLong() > size / 2);
        QVERIFY2(words.at(4) != QLatin1String("0"), "a write past the size did not fail");
    }
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
}

// fontconfig's files are in the sandbox where the worker's platform has fonts, and only
// there: Qt's minimal platform, the worker's own unless QT_QPA_PLATFORM names offscreen
// or minimal's options, reads none.  A desktop's platform is not the worker's.
void tst_Sandbox::fontsForPlatform_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("fonts");
    QTest::newRow("none named") << QByteArray() << false;
    QTest::newRow("minimal") << QByteArray("minimal") << false;
    QTest::newRow("minimal with its fonts") << QByteArray("minimal:enable_fonts") << true;
    QTest::newRow("offscreen") << QByteArray("offscreen") << true;
    QTest::newRow("xcb") << QByteArray("xcb") << false;
    QTest::newRow("wayland") << QByteArray("wayland") << false;
}

void tst_Sandbox::fontsForPlatform()
{
    QFETCH(QByteArray, platform);
    QFETCH(bool, fonts);
    const QString why = unavailable(QStringLiteral("namespaces"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    if (!QFileInfo(QStringLiteral("/etc/fonts")).isDir())
        QSKIP("This system has no fontconfig configuration");
    const QByteArray before = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform);
    const QStringList command = Bubblewrap::command(
        Bubblewrap::find(),
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("test -d /etc/fonts && echo fonts; echo")},
        QStringList(), qint64(1) << 20);
    qputenv("QT_QPA_PLATFORM", before);
    const NamespaceRun result = runInNamespace(m_prefix, QStringLiteral("exec 4>/dev/null; exec \"$@\""), command);
    QVERIFY2(result.run.finished && result.run.exitCode == 0, qPrintable(result.run.text() + result.run.err));
    QCOMPARE(result.run.text().trimmed(), fonts ? QStringLiteral("fonts") : QString());
}

// The namespaces start for the first worker and not for the one after a module that
// left a process behind: the module that worker was for is rejected with the reason,
// after one more try, and no module goes without the namespaces.
void tst_Sandbox::laterStartFailsItsModuleAlone()
{
#ifndef Q_OS_LINUX
    QSKIP("The sandbox is bubblewrap, on Linux");
#else
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    if (!m_noNamespaces.isEmpty())
        QSKIP(qPrintable(m_noNamespaces));
    const QString real = QStandardPaths::findExecutable(QStringLiteral("bwrap"));
    QTemporaryDir bin, modules;
    QVERIFY(bin.isValid() && modules.isValid());
    const QByteArray counter = QFile::encodeName(bin.filePath(QStringLiteral("starts")));
    QVERIFY(makeProgram(bin.filePath(QStringLiteral("bwrap")),
                        "n=$(cat '" + counter + "' 2>/dev/null || echo 0); echo $((n + 1)) >'" + counter
                            + "'\nif [ \"$n\" -ge 1 ]; then echo 'bwrap: Creating new namespace failed: "
                              "Resource temporarily unavailable' >&2; exit 1; fi\nexec '"
                            + QFile::encodeName(real) + "' \"$@\""));
    const QString bad = copyInto(modules.path(), fixturePath(QStringLiteral("child_left")),
                                 QStringLiteral("a0bad") + QStringLiteral(FIXTURE_MODULE_SUFFIX));
    const QString genuine = copyInto(modules.path(), modulePath(), QFileInfo(modulePath()).fileName());
    QVERIFY(!bad.isEmpty() && !genuine.isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':')
                                                   + environment.value(QStringLiteral("PATH")));
    const NamespaceRun result = runInNamespace(
        m_prefix, QStringLiteral("exec \"$1\" --json --jobs 1 \"$2\""),
        {QStringLiteral(FBD_INSPECT_PATH), modules.path()}, environment);
    const InspectRun &run = result.run;
    QVERIFY2(run.finished, qPrintable(run.err));
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value(QLatin1String("run")).toObject()
                 .value(QLatin1String("sandbox")),
             standing(true));
    const QJsonArray reports = run.modules();
    QCOMPARE(reports.size(), 2);
    QCOMPARE(checkResult(reports.at(0).toObject(), QStringLiteral("left-behind")), QStringLiteral("fail"));
    QCOMPARE(reports.at(1).toObject().value(QLatin1String("error")).toString(),
             QStringLiteral("no worker process could be started: bwrap: Creating new namespace "
                            "failed: Resource temporarily unavailable"));
    QCOMPARE(readFile(QFile::decodeName(counter)).trimmed(), QByteArray("3"));
    QVERIFY2(!run.err.contains(QLatin1String("cannot start")), qPrintable(run.err));
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
#endif
}

void tst_Sandbox::privateFoldersEmptiedForEach_data()
{
    QTest::addColumn<bool>("namespaces");
    QTest::addColumn<int>("jobs");
    for (const bool namespaces : {true, false}) {
        for (const int jobs : {1, 4}) {
            QTest::addRow("%s, --jobs %d", namespaces ? "namespaces" : "confinement alone", jobs)
                << namespaces << jobs;
        }
    }
}

// A module that leaves marks in its /tmp, its home and /dev/shm, before one that looks
// for them: the second finds none, and none reaches the caller's folders.
void tst_Sandbox::privateFoldersEmptiedForEach()
{
#ifndef Q_OS_LINUX
    QSKIP("The sandbox is bubblewrap, on Linux");
#else
    QFETCH(bool, namespaces);
    QFETCH(int, jobs);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    if (namespaces && !m_noNamespaces.isEmpty())
        QSKIP(qPrintable(m_noNamespaces));
    if (!namespaces && Confinement::available().landlock == 0)
        QSKIP("Without the namespaces, the private folders are Landlock's");
    QTemporaryDir modules, home, temporary;
    QVERIFY(modules.isValid() && home.isValid() && temporary.isValid());
    const QString suffix = QStringLiteral(FIXTURE_MODULE_SUFFIX);
    // Several of each, so that with several workers one reads after another wrote.
    for (int i = 0; i < 4; ++i) {
        QVERIFY(!copyInto(modules.path(), fixturePath(QStringLiteral("mark_write")),
                          QStringLiteral("a%1write").arg(i) + suffix).isEmpty());
        QVERIFY(!copyInto(modules.path(), fixturePath(QStringLiteral("mark_read")),
                          QStringLiteral("a%1yread").arg(i) + suffix).isEmpty());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    if (!namespaces)
        environment.insert(QStringLiteral("PATH"), m_refusing.path() + QLatin1Char(':')
                                                       + environment.value(QStringLiteral("PATH")));
    const NamespaceRun result = runInNamespace(
        m_prefix, QStringLiteral("exec \"$1\" --json --jobs \"$2\" \"$3\""),
        {QStringLiteral(FBD_INSPECT_PATH), QString::number(jobs), modules.path()}, environment);
    const InspectRun &run = result.run;
    QVERIFY2(run.finished, qPrintable(run.err));
    const QJsonArray reports = run.modules();
    QCOMPARE(reports.size(), 8);
    for (const QJsonValue &value : reports) {
        const QJsonObject block = value.toObject().value(QLatin1String("block")).toObject();
        if (block.value(QLatin1String("typeName")).toString() == QLatin1String("fx_mark_read"))
            QCOMPARE(block.value(QLatin1String("showName")).toString(),
                     QStringLiteral("Fixture fx_mark_read"));
    }
    const auto entries = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    QCOMPARE(entries(home.path()), QStringList());
    QCOMPARE(entries(temporary.path()), QStringList());
    QVERIFY(!QFile::exists(QStringLiteral("/dev/shm/fixture-mark")));
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
#endif
}

void tst_Sandbox::workerSettingsKept_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("status"); // of the module that tries
    QTest::newRow("namespaces") << "namespaces" << "accepted";
    QTest::newRow("confinement alone") << "confinement alone" << "accepted";
    QTest::newRow("no sandbox") << "no sandbox" << "rejected";
}

// A module that sets the limits and scheduling of its worker, which every later module's
// process would inherit: the filter refuses it, and without a filter the worker sees the
// change, fails the module's left-behind check and is replaced.  The module after it is
// as it is alone either way.
void tst_Sandbox::workerSettingsKept()
{
    QFETCH(QString, mode);
    QFETCH(QString, status);
    const QString why = unavailable(mode);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
#ifdef Q_OS_LINUX
    QTemporaryDir modules;
    QVERIFY(modules.isValid());
    const QString bad = copyInto(modules.path(), fixturePath(QStringLiteral("worker_settings")),
                                 QStringLiteral("a0bad") + QStringLiteral(FIXTURE_MODULE_SUFFIX));
    const QString genuine = copyInto(modules.path(), modulePath(), QFileInfo(modulePath()).fileName());
    QVERIFY(!bad.isEmpty() && !genuine.isEmpty());
    const NamespaceRun result = run(mode, modules.path(),
                                    {QStringLiteral("--json"), QStringLiteral("--jobs"),
                                     QStringLiteral("1"), modules.path()});
    QVERIFY2(result.run.finished, qPrintable(result.run.err));
    const QJsonArray reports = result.run.modules();
    QCOMPARE(reports.size(), 2);
    const QJsonObject badReport = reports.at(0).toObject();
    QCOMPARE(badReport.value(QLatin1String("path")).toString(), bad);
    QCOMPARE(badReport.value(QLatin1String("status")).toString(), status);
    if (status == QLatin1String("rejected"))
        QVERIFY2(checkMessage(badReport, QStringLiteral("left-behind"))
                     .contains(QLatin1String("the worker's limits or scheduling changed")),
                 qPrintable(checkMessage(badReport, QStringLiteral("left-behind"))));
    QCOMPARE(withoutPath(reports.at(1).toObject()), m_alone);
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
#endif
}

void tst_Sandbox::callersTmpAlone_data()
{
    QTest::addColumn<bool>("translations"); // else the module
    QTest::newRow("the module") << false;
    QTest::newRow("--translation-dir") << true;
}

// The module, or the translations named, alone in the caller's /tmp, as in a fresh
// container: their folder holds nothing else, yet they are bound as files, since a bind of
// the folder would hide the sandbox's own /tmp and its module's folder.  The build is
// bound elsewhere, for the caller's /tmp to be a fresh one that holds them alone.
void tst_Sandbox::callersTmpAlone()
{
    const QString why = unavailable(QStringLiteral("namespaces"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    if (!QFileInfo(QStringLiteral("/mnt")).isDir())
        QSKIP("There is no /mnt to bind the build at");
    if (!mountsStayInside(m_prefix))
        QSKIP("What the test mounts would reach the machine's own mounts here (a chroot's)");
#ifdef Q_OS_LINUX
    QFETCH(bool, translations);
    const QString build = QFileInfo(QStringLiteral(FBD_INSPECT_PATH)).canonicalPath()
                              .section(QLatin1Char('/'), 0, -2);
    const QString module = QFileInfo(modulePath()).canonicalFilePath();
    if (Paths::within(build, QStringLiteral("/mnt")))
        QSKIP("The build lies in /mnt, where the test binds it");
    const QString translationsDir = QFileInfo(QStringLiteral(FBD_TRANSLATIONS_DIR)).canonicalFilePath();
    QVERIFY(module.startsWith(build + QLatin1Char('/'))
            && translationsDir.startsWith(build + QLatin1Char('/')));
    const QString script = QStringLiteral(
        "set -e; mount -t tmpfs fbd-build /mnt; mkdir /mnt/build; mount --rbind \"$1\" /mnt/build; "
        "mount -t tmpfs fbd-tmp /tmp; "
        "LD_LIBRARY_PATH=$(find /mnt/build -name '*.so' -printf '%h\\n' | sort -u | paste -sd: -); "
        "export LD_LIBRARY_PATH; cd /; "
        "if [ \"$3\" = translations ]; then cp \"/mnt/build/$4\"/*.qm /tmp/; "
        "exec /mnt/build/bin/fbd-inspect --json --locale en --translation-dir /tmp \"/mnt/build/$2\"; fi; "
        "cp \"/mnt/build/$2\" /tmp/; exec /mnt/build/bin/fbd-inspect --json \"/tmp/${2##*/}\"");
    const NamespaceRun result = runInNamespace(
        m_prefix, script,
        {build, module.mid(build.size() + 1),
         translations ? QStringLiteral("translations") : QStringLiteral("module"),
         translationsDir.mid(build.size() + 1)});
    QVERIFY2(result.run.finished, qPrintable(result.run.err));
    const QJsonObject report = result.run.onlyModule();
    QCOMPARE(checkResult(report, QStringLiteral("left-behind")), QStringLiteral("pass"));
    QCOMPARE(report.value(QLatin1String("status")).toString(), QStringLiteral("accepted"));
    QCOMPARE(result.run.exitCode, 0);
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
#endif
}

void tst_Sandbox::manyInCallersTmp_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::newRow("one worker") << QStringLiteral("1");
    QTest::newRow("a pool") << QStringLiteral("3");
}

// Thousands of modules directly in the caller's /tmp, which the sandbox cannot bind
// whole, are bound one file at a time: the workers each bind a part of them, and every
// module is inspected in the namespaces all the same, with its report whole.  Hard links
// of one module, in a folder bound as the caller's /tmp.
void tst_Sandbox::manyInCallersTmp()
{
    const QString why = unavailable(QStringLiteral("namespaces"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    if (!QFileInfo(QStringLiteral("/mnt")).isDir())
        QSKIP("There is no /mnt to bind the build at");
#ifdef Q_OS_LINUX
    QFETCH(QString, jobs);
    const int count = 3000;
    const QString build = QFileInfo(QStringLiteral(FBD_INSPECT_PATH)).canonicalPath()
                              .section(QLatin1Char('/'), 0, -2);
    if (Paths::within(build, QStringLiteral("/mnt")))
        QSKIP("The build lies in /mnt, where the test binds it");
    QTemporaryDir modules;
    QVERIFY(modules.isValid());
    const QString first = copyInto(modules.path(), modulePath(), QStringLiteral("m0000.so"));
    QVERIFY(!first.isEmpty());
    for (int i = 1; i < count; ++i) {
        const QString name = QStringLiteral("m%1.so").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY2(::link(QFile::encodeName(first).constData(),
                        QFile::encodeName(modules.filePath(name)).constData()) == 0,
                 qPrintable(qt_error_string()));
    }
    const QString script = QStringLiteral(
        "set -e; mount -t tmpfs fbd-build /mnt; mkdir /mnt/build; mount --rbind \"$1\" /mnt/build; "
        "mount --bind \"$2\" /tmp; "
        "LD_LIBRARY_PATH=$(find /mnt/build -name '*.so' -printf '%h\\n' | sort -u | paste -sd: -); "
        "export LD_LIBRARY_PATH; cd /; exec /mnt/build/bin/fbd-inspect --json --jobs \"$3\" /tmp");
    const NamespaceRun result = runInNamespace(m_prefix, script, {build, modules.path(), jobs});
    QVERIFY2(result.run.finished, qPrintable(result.run.err));
    QVERIFY2(!result.run.err.contains(QLatin1String("namespaces")), qPrintable(result.run.err));
    const QJsonArray reports = result.run.modules();
    QCOMPARE(reports.size(), count);
    QCOMPARE(QJsonDocument::fromJson(result.run.out).object().value(QLatin1String("run")).toObject()
                 .value(QLatin1String("sandbox")), standing(true));
    QCOMPARE(withoutPath(reports.at(0).toObject()), m_alone);
    // The others give the type identifier again, and are rejected for that alone.
    const QJsonObject again = withoutPath(reports.at(1).toObject());
    QCOMPARE(checkResult(again, QStringLiteral("unique-type")), QStringLiteral("fail"));
    QCOMPARE(checkResult(again, QStringLiteral("left-behind")), QStringLiteral("pass"));
    for (int i = 2; i < count; ++i) {
        const QJsonObject report = reports.at(i).toObject();
        QCOMPARE(report.value(QLatin1String("path")).toString(),
                 QStringLiteral("/tmp/m%1.so").arg(i, 4, 10, QLatin1Char('0')));
        QCOMPARE(withoutPath(report), again);
    }
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
#endif
}

void tst_Sandbox::manyLinksWithinBudget_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::newRow("one worker") << QStringLiteral("1");
    QTest::newRow("a pool") << QStringLiteral("3");
}

// Modules that each find their library by a run path of 39 links, in a folder of links
// that no bind shows, so that the sandbox makes each link again: the links count against
// a worker's binds too, and every module is inspected in the namespaces with its library.
void tst_Sandbox::manyLinksWithinBudget()
{
    const QString why = unavailable(QStringLiteral("namespaces"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
#ifdef Q_OS_LINUX
    QFETCH(QString, jobs);
    const int count = 200;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path()) + QLatin1Char('/');
    const QString file = QFileInfo(QStringLiteral(FIXTURE_BESIDE_FILE)).fileName();
    const QString first = root + QStringLiteral("m0/module.so");
    const QString library = root + QStringLiteral("l0/") + file;
    QStringList arguments{QStringLiteral("--json"), QStringLiteral("--jobs"), jobs};
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        const QString module = root + QLatin1Char('m') + n, links = root + QLatin1Char('e') + n,
                      own = root + QLatin1Char('l') + n;
        QVERIFY(QDir().mkpath(module) && QDir().mkpath(links) && QDir().mkpath(own));
        if (i == 0) {
            QVERIFY(!copyInto(module, QStringLiteral(FIXTURE_ORIGIN_LINKS), QStringLiteral("module.so")).isEmpty());
            QVERIFY(!copyInto(own, QStringLiteral(FIXTURE_BESIDE_FILE), file).isEmpty());
        } else {
            QVERIFY(::link(QFile::encodeName(first).constData(),
                           QFile::encodeName(module + QStringLiteral("/module.so")).constData()) == 0);
            QVERIFY(::link(QFile::encodeName(library).constData(),
                           QFile::encodeName(own + QLatin1Char('/') + file).constData()) == 0);
        }
        QVERIFY(QFile::link(file, own + QLatin1Char('/') + QStringLiteral(FIXTURE_BESIDE_SONAME)));
        QVERIFY(QFile::link(QStringLiteral("../e") + n, module + QStringLiteral("/a1")));
        for (int k = 2; k < 39; ++k)
            QVERIFY(QFile::link(QStringLiteral("."), links + QStringLiteral("/a") + QString::number(k)));
        QVERIFY(QFile::link(QStringLiteral("../l") + n, links + QStringLiteral("/a39")));
        arguments << module + QStringLiteral("/module.so");
    }
    const NamespaceRun result = run(QStringLiteral("namespaces"), root, arguments);
    QVERIFY2(result.run.finished, qPrintable(result.run.err));
    QVERIFY2(!result.run.err.contains(QLatin1String("namespaces")), qPrintable(result.run.err));
    QCOMPARE(QJsonDocument::fromJson(result.run.out).object().value(QLatin1String("run")).toObject()
                 .value(QLatin1String("sandbox")), standing(true));
    const QJsonArray reports = result.run.modules();
    QCOMPARE(reports.size(), count);
    QCOMPARE(reports.at(0).toObject().value(QLatin1String("status")).toString(), QStringLiteral("accepted"));
    // The others give the type identifier again, and are rejected for that alone.
    const QJsonObject again = withoutPath(reports.at(1).toObject());
    QCOMPARE(checkResult(again, QStringLiteral("unique-type")), QStringLiteral("fail"));
    QCOMPARE(checkResult(again, QStringLiteral("left-behind")), QStringLiteral("pass"));
    for (int i = 2; i < count; ++i)
        QCOMPARE(withoutPath(reports.at(i).toObject()), again);
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
#endif
}

void tst_Sandbox::argumentsWithinBubblewrap_data()
{
    QTest::addColumn<int>("paths");
    QTest::addColumn<int>("links"); // on the way to each
    QTest::newRow("files named through links") << 300 << 39;
}

// More to bind than bwrap takes arguments for, as a layout changed after the binds were
// budgeted may give: bwrap is given what fits, and starts.
void tst_Sandbox::argumentsWithinBubblewrap()
{
    QFETCH(int, paths);
    QFETCH(int, links);
    const QString why = unavailable(QStringLiteral("namespaces"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path()) + QLatin1Char('/');
    QVector<Paths::Resolved> readable;
    for (int i = 0; i < paths; ++i) {
        const QString n = QString::number(i);
        QVERIFY(QDir().mkpath(root + QLatin1Char('l') + n));
        const QString file = root + QLatin1Char('l') + n + QStringLiteral("/f");
        QVERIFY(writeFile(file, "x"));
        QString named = root + QLatin1Char('l') + n;
        if (links > 0) {
            const QString folder = root + QLatin1Char('e') + n;
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::link(folder, root + QLatin1Char('a') + n));
            named = root + QLatin1Char('a') + n;
            for (int k = 1; k < links - 1; ++k) {
                QVERIFY(QFile::link(QStringLiteral("."), folder + QStringLiteral("/a") + QString::number(k)));
                named += QStringLiteral("/a") + QString::number(k);
            }
            QVERIFY(QFile::link(root + QLatin1Char('l') + n, folder + QStringLiteral("/last")));
            named += QStringLiteral("/last");
        }
        readable << Paths::Resolved{named + QStringLiteral("/f"), file, false};
    }
    const QStringList command = Bubblewrap::command(Bubblewrap::find(), {QStringLiteral("/bin/true")}, readable,
                                                    qint64(1) << 20);
    QVERIFY2(command.size() <= Bubblewrap::mostArguments, qPrintable(QString::number(command.size())));
    const NamespaceRun result = runInNamespace(m_prefix, QStringLiteral("exec 4>/dev/null; exec \"$@\""), command);
    QVERIFY2(result.run.finished && result.run.exitCode == 0, qPrintable(result.run.err));
}

void tst_Sandbox::otherModulesUnread_data()
{
    QTest::addColumn<bool>("namespaces");
    QTest::newRow("namespaces") << true;
    QTest::newRow("confinement alone") << false;
}

// Another module of the same run, in the caller's /tmp as the modules of a test often
// are, is not read by a module that tries: the sandbox binds it, but in the sandbox's own
// /tmp, where a module writes only in its own folder.
void tst_Sandbox::otherModulesUnread()
{
#ifndef Q_OS_LINUX
    QSKIP("The sandbox is bubblewrap, on Linux");
#else
    QFETCH(bool, namespaces);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    if (namespaces && !m_noNamespaces.isEmpty())
        QSKIP(qPrintable(m_noNamespaces));
    if (Confinement::available().landlock == 0)
        QSKIP("Without Landlock, every module of a run is bound into the sandbox alike");
    QTemporaryDir modules;
    QVERIFY(modules.isValid() && QDir(modules.path()).mkpath(QStringLiteral("a"))
            && QDir(modules.path()).mkpath(QStringLiteral("b")));
    const QString reader = copyInto(modules.filePath(QStringLiteral("a")), fixturePath(QStringLiteral("read_outside")),
                                    QStringLiteral("a0read") + QStringLiteral(FIXTURE_MODULE_SUFFIX));
    const QString other = copyInto(modules.filePath(QStringLiteral("b")), modulePath(),
                                   QFileInfo(modulePath()).fileName());
    QVERIFY(!reader.isEmpty() && !other.isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FIXTURE_SECRET_FILE"), other);
    if (!namespaces)
        environment.insert(QStringLiteral("PATH"), m_refusing.path() + QLatin1Char(':')
                                                       + environment.value(QStringLiteral("PATH")));
    const NamespaceRun result = runInNamespace(
        m_prefix, QStringLiteral("exec \"$1\" --json --pass-env FIXTURE_SECRET_FILE \"$2\" \"$3\""),
        {QStringLiteral(FBD_INSPECT_PATH), modules.filePath(QStringLiteral("a")),
         modules.filePath(QStringLiteral("b"))}, environment);
    const InspectRun &run = result.run;
    QVERIFY2(run.finished, qPrintable(run.err));
    const QJsonArray reports = run.modules();
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0).toObject().value(QLatin1String("block")).toObject()
                 .value(QLatin1String("showName")).toString(),
             QStringLiteral("Fixture "));
    QCOMPARE(withoutPath(reports.at(1).toObject()), m_alone);
#endif
}

QTEST_GUILESS_MAIN(tst_Sandbox)
#include "tst_sandbox.moc"
