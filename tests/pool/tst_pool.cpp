// fbd-inspect --jobs: several workers share a folder out, and the run says exactly what
// one worker says, whatever order the modules are done in; a lost worker costs only its
// module.

#include "namespacerun.h"

#include <QtCore/qregularexpression.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#ifdef Q_OS_UNIX
#  include <csignal>
#  include <unistd.h>
#endif

namespace {

const int hangSeconds = 10;

// What a run says, in every form.
struct Said
{
    int exitCode = -1;
    QByteArray text, json, junit;
};

} // namespace

class tst_Pool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameReportWhateverTheWorkers_data();
    void sameReportWhateverTheWorkers();
    void inProcessStaysSerial();
    void usageErrors_data();
    void usageErrors();
    void endedBySignal_data();
    void endedBySignal();
    void everyWorkerEndedBySignal();
    void killedWhileWorkersStart();
    void asAnOrdinaryUser_data();
    void asAnOrdinaryUser();

private:
    Said run(const QStringList &options);
    // A folder of `count` copies of the sound fixture (and the hanging one among them).
    QString copies(QTemporaryDir *dir, int count, bool withHang);

    QTemporaryDir m_dir;
    QString m_folder;
    Said m_oneWorker;
};

Said tst_Pool::run(const QStringList &options)
{
    const QString junit = m_dir.filePath(QStringLiteral("report.xml"));
    // The hanging module is given up after its timeout, long enough that no other module
    // comes near it however busy the machine is.  Text and JSON at once, so that the
    // hang costs one timeout, not two.
    const QStringList common{QStringLiteral("--timeout"), QString::number(hangSeconds), m_folder};
    Said said;
    QProcess textRun, jsonRun;
    startInspect(&textRun, options + common);
    startInspect(&jsonRun, options + QStringList{QStringLiteral("--json"), QStringLiteral("--junit"), junit}
                               + common);
    const InspectRun text = finishInspect(&textRun);
    const InspectRun json = finishInspect(&jsonRun);
    said.exitCode = text.exitCode == json.exitCode ? text.exitCode : -1;
    said.text = text.out;
    said.json = json.out;
    // How long each module took and when the run began differ from run to run, however
    // the modules are shared out: the times are left out of what must be the same.
    said.junit = QString::fromUtf8(readFile(junit))
                     .remove(QRegularExpression(QStringLiteral(" time=\"[0-9.]+\"")))
                     .remove(QRegularExpression(QStringLiteral(" timestamp=\"[0-9T:-]+\"")))
                     .toUtf8();
    return said;
}

// A folder of good modules and modules that misbehave, mixed: lost workers (a crash, an
// exit, a hang, an exception), one that leaves a thread behind, one that crashes after its
// report, warnings, a failed check, and copies of one type identifier.
void tst_Pool::initTestCase()
{
    letSignalsThrough();
    QVERIFY(m_dir.isValid());
    m_folder = m_dir.filePath(QStringLiteral("modules"));
    QVERIFY(QDir().mkpath(m_folder));
    const QString prefix = QStringLiteral(FIXTURE_MODULE_PREFIX);
    const QString suffix = QStringLiteral(FIXTURE_MODULE_SUFFIX);
    int n = 0;
    auto add = [&](const QString &file) {
        const QString name = prefix + QStringLiteral("m%1").arg(++n, 2, 10, QLatin1Char('0')) + suffix;
        return !copyInto(m_folder, file, name).isEmpty();
    };
    // A thread left behind is caught where the worker can count its threads (Linux);
    // elsewhere one that crashes later is blamed on whichever module it then hits, which
    // depends on timing in any run, so it is left out there.
    QStringList fixtures{QStringLiteral("crash"), QStringLiteral("sound"), QStringLiteral("hang"),
                         QStringLiteral("port_naming"), QStringLiteral("throw"),
                         QStringLiteral("exit"), QStringLiteral("not_invokable"),
                         QStringLiteral("show_name_early")};
#ifdef Q_OS_LINUX
    fixtures << QStringLiteral("late_crash") << QStringLiteral("thread_left");
#else
    fixtures << QStringLiteral("show_name_differs") << QStringLiteral("icon_size");
#endif
    for (const QString &fixture : qAsConst(fixtures)) {
        QVERIFY(add(modulePath()));
        QVERIFY(add(fixturePath(fixture)));
    }
    m_oneWorker = run({QStringLiteral("--jobs"), QStringLiteral("1")});

    // The folder is what it is meant to be: every kind of end is in the report.
    const QJsonArray modules = QJsonDocument::fromJson(m_oneWorker.json).object()
                                   .value(QLatin1String("modules")).toArray();
    QCOMPARE(modules.size(), 20);
    QStringList lost;
    int duplicates = 0, accepted = 0;
    for (const QJsonValue &value : modules) {
        const QJsonObject module = value.toObject();
        if (module.contains(QLatin1String("cause")))
            lost << module.value(QLatin1String("cause")).toString();
        duplicates += checkResult(module, QStringLiteral("unique-type")) == QLatin1String("fail");
        accepted += module.value(QLatin1String("status")).toString() == QLatin1String("accepted");
    }
    QVERIFY2(lost.size() >= 4, qPrintable(lost.join(QLatin1Char('\n'))));
    QCOMPARE(lost.filter(QStringLiteral("within %1 s").arg(hangSeconds)).size(), 1);
    QCOMPARE(duplicates, 9);
    QVERIFY(accepted >= 2);
    QCOMPARE(m_oneWorker.exitCode, 1);
    QVERIFY(!m_oneWorker.text.isEmpty());
    QVERIFY(m_oneWorker.junit.contains("<testsuites"));
}

void tst_Pool::sameReportWhateverTheWorkers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("2 workers") << QStringList{QStringLiteral("--jobs"), QStringLiteral("2")};
    QTest::newRow("3 workers") << QStringList{QStringLiteral("--jobs"), QStringLiteral("3")};
    QTest::newRow("more workers than modules") << QStringList{QStringLiteral("--jobs=64")};
    QTest::newRow("as many as CPUs") << QStringList();
}

// Byte for byte, in text, JSON and JUnit, with the same exit status.
void tst_Pool::sameReportWhateverTheWorkers()
{
    QFETCH(QStringList, options);
    const Said said = run(options);
    QCOMPARE(said.exitCode, m_oneWorker.exitCode);
    QCOMPARE(said.text, m_oneWorker.text);
    QCOMPARE(said.json, m_oneWorker.json);
    QCOMPARE(said.junit, m_oneWorker.junit);
}

// --in-process loads the modules itself, one after the other; --jobs, which would do
// nothing there, is refused with it.
void tst_Pool::inProcessStaysSerial()
{
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i)
        QVERIFY(!copyInto(dir.path(), modulePath(), QStringLiteral(FIXTURE_MODULE_PREFIX "c%1"
                                                                   FIXTURE_MODULE_SUFFIX).arg(i)).isEmpty());
    const InspectRun serial = inspect({QStringLiteral("--in-process"), QStringLiteral("--json"), dir.path()});
    const InspectRun asked = inspect({QStringLiteral("--in-process"), QStringLiteral("--jobs"),
                                      QStringLiteral("4"), QStringLiteral("--json"), dir.path()});
    QCOMPARE(serial.modules().size(), 3);
    QCOMPARE(asked.exitCode, 2);
    QVERIFY(asked.out.isEmpty());
    QVERIFY2(asked.err.startsWith(QLatin1String("fbd-inspect: --jobs does nothing with --in-process")),
             qPrintable(asked.err));
}

void tst_Pool::usageErrors_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::newRow("none") << "0";
    QTest::newRow("negative") << "-2";
    QTest::newRow("not a number") << "many";
    QTest::newRow("not whole") << "1.5";
    QTest::newRow("too many") << "100000";
}

void tst_Pool::usageErrors()
{
    QFETCH(QString, jobs);
    const InspectRun run = inspect({QStringLiteral("--jobs"), jobs, modulePath()});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QLatin1String("--jobs takes a whole number")), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

QString tst_Pool::copies(QTemporaryDir *dir, int count, bool withHang)
{
    if (!dir->isValid())
        return QString();
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral(FIXTURE_MODULE_PREFIX "c%1" FIXTURE_MODULE_SUFFIX)
                                 .arg(i, 3, 10, QLatin1Char('0'));
        if (copyInto(dir->path(), fixturePath(QStringLiteral("sound")), name).isEmpty())
            return QString();
    }
    if (withHang
        && copyInto(dir->path(), fixturePath(QStringLiteral("hang")),
                    QStringLiteral(FIXTURE_MODULE_PREFIX "c%1h" FIXTURE_MODULE_SUFFIX).arg(count / 2, 3, 10,
                                                                                        QLatin1Char('0')))
               .isEmpty())
        return QString();
    return dir->path();
}

void tst_Pool::endedBySignal_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("after"); // seconds from the start to the signal
    for (const bool sandbox : {true, false}) {
        const QStringList options = sandbox ? QStringList() : QStringList{QStringLiteral("--no-sandbox")};
        for (const char *after : {"0", "0.02", "0.05", "0.1", "0.2", "0.3", "0.5", "1", "2"}) {
            QTest::addRow("%s, after %s s", sandbox ? "sandbox" : "no sandbox", after)
                << options << QString::fromLatin1(after);
        }
    }
}

// Eight workers starting, serving, replaced, or one of them hanging, when the run is
// ended: whatever the moment, nothing of the run is left, bwrap and the sandbox's first
// process included.
void tst_Pool::endedBySignal()
{
#ifndef Q_OS_LINUX
    QSKIP("PID namespaces are Linux's");
#else
    QFETCH(QStringList, options);
    QFETCH(QString, after);
    QString reason;
    const QStringList prefix = pidNamespacePrefix(&reason);
    if (prefix.isEmpty())
        QSKIP(qPrintable(reason));
    QTemporaryDir dir;
    const QString folder = copies(&dir, 50, true);
    QVERIFY(!folder.isEmpty());
    const NamespaceRun result = runInNamespace(
        prefix,
        QStringLiteral("\"$1\" ") + options.join(QLatin1Char(' '))
            + QStringLiteral(" --jobs 8 --timeout 60 \"$2\" >/dev/null & inspect=$!; sleep \"$3\"; "
                             "kill -TERM $inspect; wait $inspect"),
        {QStringLiteral(FBD_INSPECT_PATH), folder, after});
    QCOMPARE(result.run.exitCode, 128 + SIGTERM);
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
#endif
}

// More workers at once than the table of running workers once had room for, each a bwrap
// that does not come up: every one is ended with the run.
void tst_Pool::everyWorkerEndedBySignal()
{
#ifndef Q_OS_LINUX
    QSKIP("PID namespaces and bwrap are Linux's");
#else
    QString reason;
    const QStringList prefix = pidNamespacePrefix(&reason);
    if (prefix.isEmpty())
        QSKIP(qPrintable(reason));
    const int workers = 300;
    QTemporaryDir dir, bin;
    // Each worker holds two modules at a time: the one it serves and the next.
    const QString folder = copies(&dir, 2 * workers, false);
    QVERIFY(!folder.isEmpty() && bin.isValid());
    const QString bubblewrap = bin.filePath(QStringLiteral("bwrap"));
    QVERIFY(writeFile(bubblewrap, "#!/bin/sh\nexec /bin/sleep 600\n"));
    QVERIFY(QFile::setPermissions(bubblewrap, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    // Every worker's start seen (its bwrap sleeping), then the signal.
    const NamespaceRun result = runInNamespace(
        prefix,
        QStringLiteral("ulimit -n \"$(ulimit -H -n)\"\n"
                       "\"$1\" --jobs \"$3\" --timeout 60 \"$2\" >/dev/null 2>&1 & inspect=$!\n"
                       "sleeping() { n=0; for stat in /proc/[0-9]*/stat; do\n"
                       "  { read -r line < \"$stat\"; } 2>/dev/null; case $line in *' (sleep) '*) n=$((n+1));; esac\n"
                       "done; echo $n; }\n"
                       "tries=0\n"
                       "while [ \"$(sleeping)\" -lt \"$3\" ] && [ $tries -lt 1200 ]; do sleep 0.1; tries=$((tries+1)); done\n"
                       "sleeping\n"
                       "kill -TERM $inspect; wait $inspect"),
        {QStringLiteral(FBD_INSPECT_PATH), folder, QString::number(workers)}, environment);
    QCOMPARE(result.run.text().trimmed(), QString::number(workers));
    QCOMPARE(result.run.exitCode, 128 + SIGTERM);
    QVERIFY2(result.leftBehind.isEmpty(),
             qPrintable(QString::number(result.leftBehind.size()) + QStringLiteral(" left, among them ")
                        + result.leftBehind.value(0)));
#endif
}

// The run killed outright (a CI job's timeout, the OOM killer) while its workers start,
// again and again at moments spread over the start: nothing of it is left, not bwrap,
// not the first process of a sandbox that bwrap had made but not yet let go.
void tst_Pool::killedWhileWorkersStart()
{
#ifndef Q_OS_LINUX
    QSKIP("PID namespaces are Linux's");
#else
    QString reason;
    const QStringList prefix = pidNamespacePrefix(&reason);
    if (prefix.isEmpty())
        QSKIP(qPrintable(reason));
    QTemporaryDir dir;
    const QString folder = copies(&dir, 40, false);
    QVERIFY(!folder.isEmpty());
    // What is left ends by itself, or never: it is waited for, at most 30 s.
    const NamespaceRun result = runInNamespace(
        prefix,
        QStringLiteral("ours() { n=0; for stat in /proc/[0-9]*/stat; do\n"
                       "  { read -r line < \"$stat\"; } 2>/dev/null\n"
                       "  case $line in *' (bwrap) '*|*' (fbd-inspect) '*) n=$((n+1));; esac\n"
                       "done; echo $n; }\n"
                       "i=0; while [ $i -lt 60 ]; do\n"
                       "  \"$1\" --jobs 15 --timeout 60 \"$2\" >/dev/null 2>&1 & run=$!\n"
                       "  sleep 0.0$((i % 10))$((i % 7)); kill -KILL $run; wait $run\n"
                       "  i=$((i+1))\n"
                       "done\n"
                       "tries=0; while [ \"$(ours)\" -gt 0 ] && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries+1)); done"),
        {QStringLiteral(FBD_INSPECT_PATH), folder});
    QVERIFY2(result.run.finished, qPrintable(result.run.err));
    QVERIFY2(result.leftBehind.isEmpty(),
             qPrintable(QString::number(result.leftBehind.size()) + QStringLiteral(" left, among them ")
                        + result.leftBehind.value(0)));
#endif
}

void tst_Pool::asAnOrdinaryUser_data()
{
    QTest::addColumn<QString>("script"); // as the user: $1 fbd-inspect, $2 the modules, $3 its TMPDIR
    QTest::addColumn<bool>("refused");   // bwrap fails as a container's kernel makes it fail
    QTest::addColumn<int>("copies");     // of a sound module
    QTest::addColumn<int>("hanging");    // and hanging ones, one for each worker
    QTest::addColumn<QStringList>("said"); // each line said once on standard error
    QTest::addColumn<QString>("out");    // the run's word, where the script says it
    // Hard limits below the defaults: each module gets what the run may give, said once,
    // and none is rejected for the run's own limits.
    QTest::newRow("hard limits below the defaults")
        << QStringLiteral("ulimit -v 3000000; ulimit -t 10; ulimit -u 40\n"
                          "exec \"$1\" --jobs 2 --json \"$2\" >\"$3/report.json\"")
        << false << 6 << 0
        << QStringList{QStringLiteral("fbd-inspect: each module's memory limit is 3000000 KiB, not 4 GiB: "
                                      "the run's hard limit is lower"),
                       QStringLiteral("fbd-inspect: each module's processor time limit is 10 s, not 30 s: "
                                      "the run's hard limit is lower"),
                       QStringLiteral("fbd-inspect: each module's task limit is 40, not 64: the run's "
                                      "hard limit is lower")}
        << QString();
    // More workers than the descriptors the run may open: fewer workers, said once, and
    // no module without one.
    // No thread for a second worker, nor a process for any (the shell and the run are the
    // two tasks the uid may have): the run says so, reports every module and ends as a
    // run of rejected modules does, not aborted.
    QTest::newRow("--jobs 2 under ulimit -u 2")
        << QStringLiteral("ulimit -u 2\n"
                          "\"$1\" --jobs 2 --no-sandbox --json \"$2\" >\"$3/report.json\"\n"
                          "echo \"exit $?\"")
        << false << 3 << 0
        << QStringList{QStringLiteral("fbd-inspect: 1 worker, not 2: no more threads could be started: "
                                      "Resource temporarily unavailable")}
        << QStringLiteral("exit 1\n");
    QTest::newRow("--jobs 200 under ulimit -n 1024")
        << QStringLiteral("ulimit -n 1024\n"
                          "exec \"$1\" --jobs 200 --timeout 60 --json \"$2\" >\"$3/report.json\"")
        << false << 100 << 0
        << QStringList{QStringLiteral("fbd-inspect: 60 workers, not 100: the run may open 1024 descriptors")}
        << QString();
    // With the confinement alone each worker has a folder of its own in TMPDIR: a signal
    // while they are at work leaves none of them.
    QTest::newRow("SIGTERM with the confinement alone")
        << QStringLiteral("\"$1\" --jobs 16 --timeout 60 \"$2\" >/dev/null 2>&1 & run=$!\n"
                          "tries=0; while [ \"$(ls -d \"$3\"/fbd-inspect-* 2>/dev/null | wc -l)\" -lt 16 ] "
                          "&& [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries+1)); done\n"
                          "ls -d \"$3\"/fbd-inspect-* | wc -l\n"
                          "kill -TERM $run; wait $run; echo \"ended $?\"; ls -A \"$3\"")
        << true << 4 << 16 << QStringList() << QStringLiteral("16\nended 143\n");
    // A SIGKILL, which no handler sees: each worker's subreaper, told by its death signal,
    // removes the folder once its worker has ended.  The run's processes are awaited.
    QTest::newRow("SIGKILL with the confinement alone")
        << QStringLiteral("\"$1\" --jobs 16 --timeout 60 \"$2\" >/dev/null 2>&1 & run=$!\n"
                          "tries=0; while [ \"$(ls -d \"$3\"/fbd-inspect-* 2>/dev/null | wc -l)\" -lt 16 ] "
                          "&& [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries+1)); done\n"
                          "ls -d \"$3\"/fbd-inspect-* | wc -l\n"
                          // The workers at work: each a subreaper, the worker and a module's process.
                          "tries=0; while [ \"$(grep -ls fbd-inspect /proc/[0-9]*/comm | wc -l)\" -lt 49 ] "
                          "&& [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries+1)); done\n"
                          "kill -KILL $run; wait $run; echo \"ended $?\"\n"
                          "tries=0; while grep -qs fbd-inspect /proc/[0-9]*/comm && [ $tries -lt 300 ]; "
                          "do sleep 0.1; tries=$((tries+1)); done\n"
                          "ls -A \"$3\"")
        << true << 4 << 16 << QStringList() << QStringLiteral("16\nended 137\n");
}

// What an ordinary user meets, run as an uid of this test's own: the limits the user's
// session sets are the run's, and a signal leaves nothing of the run in TMPDIR.
void tst_Pool::asAnOrdinaryUser()
{
#ifndef Q_OS_LINUX
    QSKIP("PID namespaces and the confinement are Linux's");
#else
    QFETCH(QString, script);
    QFETCH(bool, refused);
    QFETCH(int, copies);
    QFETCH(int, hanging);
    QFETCH(QStringList, said);
    QFETCH(QString, out);
    if (FBD_SANITIZED && script.contains(QLatin1String("ulimit -v")))
        QSKIP("the sanitizers' shadow memory is terabytes of address space: no hard limit on it fits");
    QString reason;
    const QStringList prefix = pidNamespacePrefix(&reason);
    if (prefix.isEmpty())
        QSKIP(qPrintable(reason));
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (geteuid() == 0 && setpriv.isEmpty())
        QSKIP("no setpriv on PATH");
    if (geteuid() != 0 && script.contains(QLatin1String("ulimit -u 2")))
        QSKIP("the caller's other processes count against its task limit: as root the run has a uid of its own");
    const QString shut = geteuid() == 0 ? whyOthersCannotRunInspect() : QString();
    if (!shut.isEmpty())
        QSKIP(qPrintable(shut));
    QTemporaryDir dir, tmp, bin;
    const QString folder = this->copies(&dir, copies, false);
    QVERIFY(!folder.isEmpty() && tmp.isValid() && bin.isValid());
    for (int i = 0; i < hanging; ++i)
        QVERIFY(!copyInto(folder, fixturePath(QStringLiteral("hang")),
                          QStringLiteral(FIXTURE_MODULE_PREFIX "h%1" FIXTURE_MODULE_SUFFIX).arg(i)).isEmpty());
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(folder, open) && QFile::setPermissions(bin.path(), open));
    QVERIFY(QFile::setPermissions(tmp.path(), open | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    if (refused) {
        const QString bubblewrap = bin.filePath(QStringLiteral("bwrap"));
        QVERIFY(writeFile(bubblewrap, "#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\nexit 1\n"));
        QVERIFY(QFile::setPermissions(bubblewrap, open));
        environment.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    }
    // As root: a uid of this run's own, which no other process on the machine has: `ulimit -u`
    // counts every process of the uid, and another suite's run at the same time must not count.
    const QString uid = QString::number(300000 + QCoreApplication::applicationPid() % 100000);
    const QString user = QStringLiteral("exec \"$4\" --reuid=%1 --regid=%1 --clear-groups -- ").arg(uid);
    const NamespaceRun result = runInNamespace(
        prefix,
        (geteuid() == 0 ? user : QStringLiteral("exec ")) + QStringLiteral("/bin/bash -c \"$5\" bash \"$1\" \"$2\" \"$3\""),
        {QStringLiteral(FBD_INSPECT_PATH), folder, tmp.path(), setpriv, script}, environment);
    const InspectRun &run = result.run;
    QVERIFY2(run.finished, qPrintable(run.err));
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
    for (const QString &line : qAsConst(said))
        QVERIFY2(run.err.count(line + QLatin1Char('\n')) == 1, qPrintable(line + QStringLiteral("\nnot said once in:\n") + run.err));
    if (!out.isEmpty()) {
        QCOMPARE(run.text(), out);
        return;
    }
    // Every module inspected, none rejected for want of a worker or of a limit.
    const QJsonDocument report = QJsonDocument::fromJson(readFile(tmp.filePath(QStringLiteral("report.json"))));
    const QJsonArray modules = report.object().value(QLatin1String("modules")).toArray();
    QVERIFY2(modules.size() == copies, qPrintable(QStringLiteral("%1 modules reported, not %2; the run said:\n%3")
                                                      .arg(modules.size()).arg(copies).arg(run.err)));
    for (const QJsonValue &value : modules) {
        const QString error = value.toObject().value(QLatin1String("error")).toString();
        QVERIFY2(!error.contains(QLatin1String("worker")) && !error.contains(QLatin1String("limit")),
                 qPrintable(error));
    }
#endif
}

QTEST_GUILESS_MAIN(tst_Pool)
#include "tst_pool.moc"
