// fbd-inspect --jobs: several workers share a folder out, and the run says exactly what
// one worker says, whatever order the modules are done in; a lost worker costs only its
// module.

#include "inspectrun.h"

#include <QtCore/qregularexpression.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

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

private:
    Said run(const QStringList &options);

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
    // How long each module took differs from run to run, however the modules are shared
    // out: the times are left out of what must be the same.
    said.junit = QString::fromUtf8(readFile(junit))
                     .remove(QRegularExpression(QStringLiteral(" time=\"[0-9.]+\"")))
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

// --in-process loads the modules itself, one after the other, whatever --jobs says.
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
    QCOMPARE(asked.out, serial.out);
    QCOMPARE(asked.exitCode, serial.exitCode);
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

QTEST_GUILESS_MAIN(tst_Pool)
#include "tst_pool.moc"
