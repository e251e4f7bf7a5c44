// fbd-inspect against modules that misbehave on purpose: against the run, the module
// inspected after them, and the caller's files, processes and network.  Each costs its
// own report and nothing else, in the namespaces and behind the walls, and behind the
// walls alone where the namespaces cannot start.  Every run here is in a PID namespace
// of its own.

#include "worker/layers.h"
#include "namespacerun.h"

#include <QtCore/qregularexpression.h>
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

// The run's "sandbox" as the walls and namespaces of this machine make it.
QJsonValue standing(bool namespaces)
{
    const Layers::Walls walls = Layers::available();
    if (!namespaces && !walls.any())
        return QJsonValue(false);
    return QJsonObject{
        {QStringLiteral("landlock"), walls.landlock > 0 ? QJsonValue(walls.landlock) : QJsonValue(false)},
        {QStringLiteral("namespaces"), namespaces},
        {QStringLiteral("seccomp"), walls.seccomp}};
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

} // namespace

class tst_Sandbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostile_data();
    void hostile();
    void withoutSandbox_data();
    void withoutSandbox();
    void callersEnvironment_data();
    void callersEnvironment();
    void bubblewrapCannotRun_data();
    void bubblewrapCannotRun();

private:
    QStringList m_prefix;
    QString m_skip;
    QString m_noNamespaces; // why the namespaces cannot start here
    QJsonObject m_alone; // the genuine module's report, inspected alone
    QTemporaryDir m_refusing; // holds a bwrap that cannot start
};

void tst_Sandbox::initTestCase()
{
    letSignalsThrough();
    m_prefix = pidNamespacePrefix(&m_skip);
    if (m_prefix.isEmpty())
        return;
    QVERIFY(m_refusing.isValid());
    QVERIFY(makeProgram(m_refusing.filePath(QStringLiteral("bwrap")), refusingBubblewrap));
    const InspectRun run = inspect({QStringLiteral("--json"), modulePath()});
    const QJsonObject document = QJsonDocument::fromJson(run.out).object();
    // In a chroot or a container the namespaces may be refused: the walls stand alone.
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
    QTest::addColumn<bool>("namespaces"); // else behind the walls alone
    const struct { const char *fixture, *outcome; } cases[] = {
        {"kill_parent", "accepted"},
        {"stop_parent", "accepted"},
        {"late_crash", "left-behind|killed by SIGSEGV"},
        {"thread_left", "left-behind"},
        {"child_left", "left-behind"},
        {"daemon_chain", "left-behind"},
        {"forged_report", "sent a report for another request"},
        {"forged_count", "sent an unreadable report"},
        {"forged_nan", "sent an unreadable report"},
        {"replace_channel", "left-behind"},
        {"forged_stage", "killed by SIGSEGV"},
        {"scribble", "sent an unreadable message starting 46 42 44 01"},
        {"write_outside", "accepted"},
        {"read_outside", "accepted"},
        {"connect", "accepted"},
        {"namespaced", "accepted"},
    };
    for (const bool namespaces : {true, false}) {
        for (const auto &c : cases) {
            for (const bool after : {false, true}) {
                QTest::addRow("%s, %s the genuine module, %s", c.fixture, after ? "after" : "before",
                              namespaces ? "namespaces" : "walls alone")
                    << QString::fromLatin1(c.fixture) << QString::fromLatin1(c.outcome) << after
                    << namespaces;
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
    if (namespaces && !m_noNamespaces.isEmpty())
        QSKIP(qPrintable(m_noNamespaces));
    const Layers::Walls walls = Layers::available();
    if (!namespaces && !walls.keepModulesIn())
        QSKIP(qPrintable(QStringLiteral("the walls alone keep nothing in here: Landlock ABI %1 "
                                        "(%2 needed), seccomp %3")
                             .arg(walls.landlock).arg(Layers::scopedAbi)
                             .arg(walls.seccomp ? QStringLiteral("built") : QStringLiteral("not built"))));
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
        QStringLiteral("exec 9>>\"$1\"; exec \"$2\" --json --timeout 10 --pass-env FIXTURE_OUTSIDE_FILE "
                       "--pass-env FIXTURE_SECRET_FILE --pass-env FIXTURE_PORT --pass-env HOME \"$3\""),
        {callerLog, QStringLiteral(FBD_INSPECT_PATH), modules.path()}, environment);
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

void tst_Sandbox::withoutSandbox_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("bubblewrap"); // what bwrap on PATH does, if there is one
    QTest::addColumn<QString>("said");       // the one line on standard error
    const Layers::Walls walls = Layers::available();
    QStringList standing;
    if (walls.landlock > 0)
        standing << QStringLiteral("Landlock (ABI %1)").arg(walls.landlock);
    if (walls.seccomp)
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

// Where the namespaces cannot start, the run says so once and goes on behind the walls;
// --strict fails it only when the walls alone do not keep the modules in.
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
        const bool keptIn = noSandbox || Layers::available().keepModulesIn();
        QCOMPARE(run.exitCode, strict && !keptIn ? 1 : 0);
    }
#endif
}

void tst_Sandbox::callersEnvironment_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("namespaces") << "namespaces";
    QTest::newRow("walls alone") << "walls alone";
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
    if (mode == QLatin1String("walls alone"))
        environment.insert(QStringLiteral("PATH"), m_refusing.path() + QLatin1Char(':')
                                                       + environment.value(QStringLiteral("PATH")));
    else if (mode == QLatin1String("no sandbox"))
        options << QStringLiteral("--no-sandbox");
    const Layers::Walls walls = Layers::available();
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
            QCOMPARE(seen.value(QStringLiteral("HOME")), QStringLiteral("/tmp"));
            QCOMPARE(seen.value(QStringLiteral("TMPDIR")), QStringLiteral("/tmp"));
        } else if (mode == QLatin1String("walls alone") && walls.landlock > 0) {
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

QTEST_GUILESS_MAIN(tst_Sandbox)
#include "tst_sandbox.moc"
