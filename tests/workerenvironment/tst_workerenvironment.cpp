// What of the caller's environment a worker is given: the allow-list's variables, those
// passed on purpose, HOME and TMPDIR in its own /tmp, the system's PATH, and nothing else.

#include "supervisor/workerenvironment.h"

#include <QtTest/qtest.h>

namespace {

// The caller of a CI job: Qt's and the locale's settings among its tokens.
QByteArrayList caller()
{
    // The order matters: the expected lists below keep the allowed variables in the order they
    // have here. GIVEN is on no list, so it reaches the worker only when a row passes it by name.
    return {"HOME=/home/ci",           "PATH=/opt/ci/bin:/usr/bin",
            "TMPDIR=/var/tmp",         "QT_PLUGIN_PATH=/opt/qt/plugins",
            "LC_ALL=C.UTF-8",          "LANG=de_DE.UTF-8",
            "CI_JOB_TOKEN=s3cr3t",     "GIVEN=on purpose",
            "LD_PRELOAD=/opt/hook.so", "ASAN_OPTIONS=detect_leaks=1"};
}

} // namespace

// Two table-driven tests: one asks the allow-list about single names, the other builds the
// worker's whole environment from caller() and compares it entry by entry.
class tst_WorkerEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void allowed_data();
    void allowed();
    void entries_data();
    void entries();
};

void tst_WorkerEnvironment::allowed_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("allowed");
    // Each name is also the row's tag, so a failure names the variable that was judged wrongly.
    for (const char *name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM", "QT_LOGGING_RULES", "LANG",
                             "LANGUAGE", "LC_ALL", "LC_MESSAGES", "TZ", "ASAN_OPTIONS",
                             "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "MSAN_OPTIONS",
                             "LD_LIBRARY_PATH", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "XDG_DATA_DIRS"})
        QTest::newRow(name) << QByteArray(name) << true;
    // Secrets and whatever else the caller keeps, a prefix alone, names that only look alike.
    for (const char *name : {"CI_JOB_TOKEN", "GITHUB_TOKEN", "AWS_SECRET_ACCESS_KEY", "SSH_AUTH_SOCK",
                             "HOME", "TMPDIR", "PATH", "USER", "DISPLAY", "XDG_RUNTIME_DIR",
                             "LD_PRELOAD", "QML_IMPORT_PATH", "QT_", "LC_", "QTDIR", "LANGX", "TZDIR",
                             "lang", "qt_plugin_path"})
        QTest::newRow(name) << QByteArray(name) << false;
}

void tst_WorkerEnvironment::allowed()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, allowed);
    QCOMPARE(WorkerEnvironment::allowed(name), allowed);
}

// Each row gives the names passed on purpose, the worker's home folder and the exact list that
// must come out.
void tst_WorkerEnvironment::entries_data()
{
    QTest::addColumn<QStringList>("passed");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QByteArrayList>("expected");
    // What the allow-list keeps of caller()'s ten variables when nothing is passed: four, in the
    // caller's order.
    const QByteArrayList allowed{"QT_PLUGIN_PATH=/opt/qt/plugins", "LC_ALL=C.UTF-8",
                                 "LANG=de_DE.UTF-8", "ASAN_OPTIONS=detect_leaks=1"};
    // HOME and TMPDIR both take the given folder, and PATH is the fixed one, without the caller's
    // /opt/ci/bin.
    QTest::newRow("in the sandbox") << QStringList() << "/tmp"
                                    << allowed + QByteArrayList{"HOME=/tmp", "TMPDIR=/tmp",
                                                                "PATH=/usr/bin:/bin"};
    // With a null home neither HOME nor TMPDIR is set at all; the caller's /home/ci and /var/tmp
    // must not show through instead.
    QTest::newRow("no /tmp of its own") << QStringList() << QString()
                                        << allowed + QByteArrayList{"PATH=/usr/bin:/bin"};
    // A passed variable comes after the ones that are set for the worker.
    QTest::newRow("one passed") << QStringList{QStringLiteral("GIVEN")} << "/tmp/w1"
                                << allowed + QByteArrayList{"HOME=/tmp/w1", "TMPDIR=/tmp/w1",
                                                            "PATH=/usr/bin:/bin", "GIVEN=on purpose"};
    // Passed on purpose, the caller's own wins over what the list would set.
    QTest::newRow("HOME and PATH passed")
        << QStringList{QStringLiteral("HOME"), QStringLiteral("PATH")} << "/tmp"
        << allowed + QByteArrayList{"TMPDIR=/tmp", "HOME=/home/ci", "PATH=/opt/ci/bin:/usr/bin"};
    // LANG must appear once: it leaves its place among the allowed ones and comes last, with the
    // passed ones. A list holding it twice would fail here.
    QTest::newRow("an allowed one passed too") << QStringList{QStringLiteral("LANG")} << "/tmp"
        << QByteArrayList{"QT_PLUGIN_PATH=/opt/qt/plugins", "LC_ALL=C.UTF-8",
                          "ASAN_OPTIONS=detect_leaks=1", "HOME=/tmp", "TMPDIR=/tmp",
                          "PATH=/usr/bin:/bin", "LANG=de_DE.UTF-8"};
    // A passed name the caller has no value for adds nothing, not even an empty entry.
    QTest::newRow("passed but not set") << QStringList{QStringLiteral("NOT_SET")} << "/tmp"
                                        << allowed + QByteArrayList{"HOME=/tmp", "TMPDIR=/tmp",
                                                                    "PATH=/usr/bin:/bin"};
}

void tst_WorkerEnvironment::entries()
{
    QFETCH(QStringList, passed);
    QFETCH(QString, home);
    QFETCH(QByteArrayList, expected);
    // The lists are compared whole, so an extra entry, a duplicate or another order fails the row.
    const QByteArrayList entries = WorkerEnvironment(caller(), passed).entries(home);
    QCOMPARE(entries, expected);
    // This holds for every row whatever its expected list says, so a row that wrongly expected the
    // token or the preload would fail too.
    for (const QByteArray &entry : entries)
        QVERIFY2(!entry.contains("s3cr3t") && !entry.startsWith("LD_PRELOAD="), entry.constData());
}

QTEST_GUILESS_MAIN(tst_WorkerEnvironment)
#include "tst_workerenvironment.moc"
