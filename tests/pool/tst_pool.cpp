// fbd-inspect --jobs: several workers share a folder out, and the run says exactly what
// one worker says, whatever order the modules are done in; a lost worker costs only its
// module.

#include "namespacerun.h"

#include <QtCore/qregularexpression.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#ifdef Q_OS_UNIX
#  include <csignal>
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

QTEST_GUILESS_MAIN(tst_Pool)
#include "tst_pool.moc"
