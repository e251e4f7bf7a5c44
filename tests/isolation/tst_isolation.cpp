// fbd-inspect against modules that crash, abort, throw, exit, hang or scribble, and
// against damaged copies of the genuine module: each costs its own report, never the run.

#include "namespacerun.h"

#include <QtCore/qendian.h>
#include <QtCore/qrandom.h>
#include <QtCore/qregularexpression.h>
#include <QtCore/qtemporarydir.h>
#include <QtCore/qthread.h>
#include <QtCore/qxmlstream.h>
#include <QtTest/qtest.h>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#  include <cerrno>
#  include <csignal>
#endif

namespace {

struct Region
{
    int offset;
    int size;
};

// The parts of an ELF module the loader reads first: the headers, the dynamic section,
// the symbol and string tables, the plug-in metadata.  Anything else: the whole file.
QVector<Region> regionsOf(const QByteArray &file)
{
    const int size = file.size();
    QVector<Region> regions{{0, size}};
    const auto *data = reinterpret_cast<const uchar *>(file.constData());
    if (size < 64 || !file.startsWith("\x7f" "ELF") || data[4] != 2 || data[5] != 1)
        return regions;
    auto u16 = [&](int at) { return at + 2 <= size ? int(qFromLittleEndian<quint16>(data + at)) : 0; };
    auto u64 = [&](qint64 at) {
        return at >= 0 && at + 8 <= size ? qint64(qFromLittleEndian<quint64>(data + at)) : qint64(0);
    };
    auto add = [&](qint64 offset, qint64 length) {
        if (offset > 0 && length > 0 && offset + length <= size)
            regions.append(Region{int(offset), int(length)});
    };
    add(1, 63);
    const qint64 phoff = u64(32), shoff = u64(40);
    const int phnum = u16(56), shnum = u16(60), shstrndx = u16(62);
    add(phoff, qint64(phnum) * 56);
    add(shoff, qint64(shnum) * 64);
    const qint64 names = u64(shoff + qint64(shstrndx) * 64 + 24);
    for (int i = 0; i < shnum; ++i) {
        const qint64 header = shoff + qint64(i) * 64;
        const qint64 nameAt = names + qint64(qFromLittleEndian<quint32>(data + std::min<qint64>(header, size - 4)));
        if (nameAt <= 0 || nameAt >= size)
            continue;
        const QByteArray name(file.constData() + nameAt);
        if (name == ".dynamic" || name == ".dynsym" || name == ".dynstr" || name == ".qtmetadata"
            || name == ".gnu.hash" || name == ".rela.dyn" || name == ".init_array")
            add(u64(header + 24), u64(header + 32));
    }
    return regions;
}

// One damaged copy: bytes flipped, a range zeroed, or the file cut short.
QByteArray mutate(const QByteArray &original, const QVector<Region> &regions, QRandomGenerator &random)
{
    QByteArray bytes = original;
    const Region region = regions.at(int(random.bounded(regions.size())));
    auto at = [&] { return region.offset + int(random.bounded(region.size)); };
    switch (random.bounded(4)) {
    case 0:
        for (int flips = 1 + int(random.bounded(4)); flips > 0; --flips)
            bytes[at()] = char(bytes.at(at()) ^ char(1 + random.bounded(255)));
        break;
    case 1:
        bytes.truncate(int(random.bounded(bytes.size())));
        break;
    case 2: {
        const int from = at();
        const int length = std::min(1 + int(random.bounded(64)), bytes.size() - from);
        memset(bytes.data() + from, 0, size_t(length));
        break;
    }
    default:
        bytes[at()] = char(random.bounded(256));
        break;
    }
    return bytes;
}

bool hasRawControlBytes(const QByteArray &text)
{
    for (const char c : text) {
        if ((uchar(c) < 0x20 && c != '\n') || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

class tst_Isolation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void misbehaving_data();
    void misbehaving();
    void endsWhatModulesStarted_data();
    void endsWhatModulesStarted();
    void jobObjectEndsWhatModulesStarted_data();
    void jobObjectEndsWhatModulesStarted();
    void callersChildKept_data();
    void callersChildKept();
    void slowAndClosedReaders();
    void orderKept();
    void inProcessCatchesTheRootBlocksException();
    void damagedModules();
    void descriptorsRunOut_data();
    void descriptorsRunOut();
};

void tst_Isolation::initTestCase()
{
    letSignalsThrough();
}

void tst_Isolation::misbehaving_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("stage"); // the stage, or a pattern of the stages it may be
    QTest::addColumn<QString>("cause");
    // The timeout: what the modules that hang are given up after, and what the genuine
    // module after them has too: long enough that it never comes near it on a busy
    // machine (or under wine); generous for the others, which a slow machine may take a
    // while to see end.
    QTest::addColumn<int>("timeout");
#ifdef Q_OS_UNIX
    QTest::newRow("crash") << "crash" << "root-block" << "killed by SIGSEGV" << 30;
    QTest::newRow("abort") << "abort" << "root-block" << "killed by SIGABRT" << 30;
    QTest::newRow("static initialiser crash") << "static_crash" << "attach" << "killed by SIGSEGV"
                                              << 30;
    // Read while the worker goes on: the stage is the one it had reached by then.
    QTest::newRow("scribble") << "scribble" << "root-block|read-block|create|unload"
                              << "sent an unreadable message" << 30;
#else
    QTest::newRow("crash") << "crash" << "root-block"
                           << "crashed with exception 0xc0000005 (access violation)" << 30;
    QTest::newRow("static initialiser crash") << "static_crash" << "attach" << "crashed" << 30;
#endif
    QTest::newRow("throw") << "throw" << "root-block"
                           << "threw std::runtime_error: the fixture's constructor fails" << 30;
    QTest::newRow("exit") << "exit" << "root-block" << "exited with status 3" << 30;
    QTest::newRow("exit with a signal's status") << "exit_high" << "root-block"
                                                 << "exited with status 139" << 30;
    QTest::newRow("report too large") << "huge_name" << "unload"
                                      << "sent a report larger than 64 MB" << 30;
    QTest::newRow("hang") << "hang" << "root-block" << "did not finish within 10 s" << 10;
    QTest::newRow("flood of standard error") << "flood" << "root-block"
                                             << "did not finish within 10 s" << 10;
}

// The bad module first, so that the good one after it needs a fresh worker.
void tst_Isolation::misbehaving()
{
    QFETCH(QString, fixture);
    QFETCH(QString, stage);
    QFETCH(QString, cause);
    QFETCH(int, timeout);
    if (fixture == QLatin1String("static_crash") && runningUnderWine())
        QSKIP("wine's loader gives a crash in a static initialiser back as a load failure "
              "(\"No access to memory location\"), where Windows ends the process");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString suffix = QStringLiteral(FIXTURE_MODULE_SUFFIX);
    // Named to sort before the genuine module's file, with a "lib" prefix or without.
    const QString bad = copyInto(dir.path(), fixturePath(fixture), QStringLiteral("a0bad") + suffix);
    const QString good = copyInto(dir.path(), modulePath(), QFileInfo(modulePath()).fileName());
    QVERIFY(!bad.isEmpty() && !good.isEmpty());

    const InspectRun run = inspect({QStringLiteral("--json"), QStringLiteral("--timeout"),
                                    QString::number(timeout), dir.path()});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    const QJsonArray modules = run.modules();
    QCOMPARE(modules.size(), 2);
    const QJsonObject lost = modules.at(0).toObject();
    QCOMPARE(lost.value(QLatin1String("path")).toString(), bad);
    QCOMPARE(lost.value(QLatin1String("status")).toString(), QStringLiteral("rejected"));
    const QString lostStage = lost.value(QLatin1String("stage")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^(") + stage + QStringLiteral(")$"))
                 .match(lostStage).hasMatch(),
             qPrintable(lostStage));
    QVERIFY2(lost.value(QLatin1String("cause")).toString().startsWith(cause),
             qPrintable(lost.value(QLatin1String("cause")).toString()));
    QVERIFY(lost.value(QLatin1String("error")).toString().contains(QLatin1String(" while ")));
#ifdef Q_OS_WIN
    // The worker ended itself with the exception's code: no debugger was started for it
    // (wine announces one on standard error, and it writes its dump into the last words).
    QVERIFY2(!run.err.contains(QLatin1String("starting debugger")), qPrintable(run.err));
    QVERIFY2(!lost.value(QLatin1String("error")).toString().contains(QLatin1String("Backtrace")),
             qPrintable(lost.value(QLatin1String("error")).toString()));
#endif
    const QJsonObject kept = modules.at(1).toObject();
    QCOMPARE(kept.value(QLatin1String("path")).toString(), good);
    QCOMPARE(kept.value(QLatin1String("status")).toString(), QStringLiteral("accepted"));
    QCOMPARE(kept.value(QLatin1String("block")).toObject().value(QLatin1String("typeName")).toString(),
             QStringLiteral("ltet"));
    // Every check, as when it is inspected alone.
    QCOMPARE(kept.value(QLatin1String("checks")).toArray(),
             inspect({QStringLiteral("--json"), good}).onlyModule().value(QLatin1String("checks")).toArray());

    // In text: one line for the bad module, the whole report for the good one.
    const InspectRun text = inspect({QStringLiteral("--timeout"), QString::number(timeout), dir.path()});
    QCOMPARE(text.exitCode, 1);
    const QStringList lines = text.text().split(QLatin1Char('\n'));
    QVERIFY2(lines.value(0).startsWith(bad + QStringLiteral(": rejected: ") + cause), text.out.constData());
    QCOMPARE(lines.value(1), good + QStringLiteral(": accepted"));
    QVERIFY(text.text().contains(QLatin1String("  checks        ")));
    QVERIFY(!hasRawControlBytes(text.out));
    // A hang costs its timeout, not more.
    QVERIFY2(text.milliseconds < timeout * 1000 + 20000, qPrintable(QString::number(text.milliseconds)));
}

void tst_Isolation::endsWhatModulesStarted_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("ending"); // "timeout", or the signal the run is sent
    for (const bool sandbox : {true, false}) {
        const QStringList options = sandbox ? QStringList() : QStringList{QStringLiteral("--no-sandbox")};
        const char *mode = sandbox ? "sandbox" : "no sandbox";
        for (const char *ending : {"timeout", "TERM", "INT", "HUP"})
            QTest::addRow("%s, %s", mode, ending) << options << QString::fromLatin1(ending);
    }
}

// The hanging module starts a child in a session of its own: whether the module's time
// runs out or the run is ended by a signal, it goes, and so does everything else of the
// run's: its temporary files too.
void tst_Isolation::endsWhatModulesStarted()
{
#ifndef Q_OS_LINUX
    QSKIP("PID namespaces are Linux's");
#else
    QFETCH(QStringList, options);
    QFETCH(QString, ending);
    QString reason;
    const QStringList prefix = pidNamespacePrefix(&reason);
    if (prefix.isEmpty())
        QSKIP(qPrintable(reason));
    QTemporaryDir temporary, runtime;
    QVERIFY(temporary.isValid() && runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    // Qt's own folder of the user's session, which it makes in TMPDIR when there is none.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    const QString run = QStringLiteral("\"$1\" ") + options.join(QLatin1Char(' '))
        + QStringLiteral(" --timeout %1 \"$2\"").arg(ending == QLatin1String("timeout") ? 1 : 60);
    const QString script = ending == QLatin1String("timeout")
        ? run
        : run + QStringLiteral(" & inspect=$!; sleep 1; kill -") + ending
              + QStringLiteral(" $inspect; wait $inspect");
    const NamespaceRun result = runInNamespace(
        prefix, script, {QStringLiteral(FBD_INSPECT_PATH), fixturePath(QStringLiteral("hang"))},
        environment);
    if (ending == QLatin1String("timeout")) {
        QCOMPARE(result.run.exitCode, 1);
        QVERIFY(result.run.text().contains(
            QLatin1String("did not finish within 1 s while building its root block")));
    } else {
        // Ended by the signal it was sent, as the shell reports it.
        const int signal = ending == QLatin1String("TERM") ? SIGTERM
                           : ending == QLatin1String("INT") ? SIGINT : SIGHUP;
        QCOMPARE(result.run.exitCode, 128 + signal);
    }
    QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
    QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
#endif
}

// On Windows the worker's job object takes what a module started with it, whether the
// module's time runs out or the run itself is ended (as a closed console or the task
// manager ends it: at once); and the run leaves no file behind either.
void tst_Isolation::jobObjectEndsWhatModulesStarted_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("timeout") << false;
    QTest::newRow("run ended") << true;
}

void tst_Isolation::jobObjectEndsWhatModulesStarted()
{
#ifndef Q_OS_WIN
    QSKIP("Job objects are Windows'; elsewhere endsWhatModulesStarted holds this");
#else
    QFETCH(bool, killed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    const QStringList temporaryFiles{QStringLiteral("fbd-inspect*")};
    const QStringList before = QDir::temp().entryList(temporaryFiles);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FIXTURE_CHILD_PID_FILE"), pidFile);
    process.setProcessEnvironment(environment);
    // The timeout has to outlast the fixture starting its child: under wine on a loaded
    // machine a second is not always enough for a new process.
    startInspect(&process, {QStringLiteral("--timeout"), QString::number(killed ? 300 : 10),
                            QStringLiteral("--pass-env"), QStringLiteral("FIXTURE_CHILD_PID_FILE"),
                            fixturePath(QStringLiteral("hang"))});
    if (killed) {
        QTRY_VERIFY_WITH_TIMEOUT(!readFile(pidFile).trimmed().isEmpty(), 120000);
        process.kill();
    }
    const InspectRun run = finishInspect(&process);
    if (!killed)
        QCOMPARE(run.exitCode, 1);
    bool ok = false;
    const DWORD child = DWORD(readFile(pidFile).trimmed().toULong(&ok));
    QVERIFY2(ok && child > 0, "the fixture's child never started");
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, child);
    const bool gone = !handle || WaitForSingleObject(handle, 5000) == WAIT_OBJECT_0;
    if (handle)
        CloseHandle(handle);
    QVERIFY2(gone, "the module's child outlived the run");
    QCOMPARE(QDir::temp().entryList(temporaryFiles), before);
#endif
}

// A process the caller started before it made itself fbd-inspect is fbd-inspect's child,
// but not one of its modules': it outlives the run.
void tst_Isolation::callersChildKept_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("sandbox") << QStringList();
    QTest::newRow("no sandbox") << QStringList{QStringLiteral("--no-sandbox")};
}

void tst_Isolation::callersChildKept()
{
#ifndef Q_OS_LINUX
    QSKIP("PID namespaces are Linux's");
#else
    QFETCH(QStringList, options);
    QString reason;
    const QStringList prefix = pidNamespacePrefix(&reason);
    if (prefix.isEmpty())
        QSKIP(qPrintable(reason));
    const NamespaceRun result = runInNamespace(
        prefix, QStringLiteral("sleep 30 & exec \"$1\" ") + options.join(QLatin1Char(' '))
                    + QStringLiteral(" --timeout 1 \"$2\""),
        {QStringLiteral(FBD_INSPECT_PATH), fixturePath(QStringLiteral("hang"))});
    QCOMPARE(result.run.exitCode, 1);
    QCOMPARE(result.leftBehind.size(), 1);
    QVERIFY2(result.leftBehind.first().contains(QLatin1String("(sleep)")),
             qPrintable(result.leftBehind.first()));
#endif
}

// Output read late: a module's time is its own, not the time its report waited for the
// reader.  A reader that is gone ends the run at once, quietly.
void tst_Isolation::slowAndClosedReaders()
{
#ifndef Q_OS_UNIX
    QSKIP("Needs a shell");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // More text than a pipe holds, so that the run waits for its reader.
    for (int i = 0; i < 150; ++i) {
        QVERIFY(!copyInto(dir.path(), fixturePath(QStringLiteral("sound")),
                          QStringLiteral("lib%1.so").arg(i, 3, 10, QLatin1Char('0'))).isEmpty());
    }
    QProcess slow;
    slow.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("\"$0\" --timeout 5 \"$1\" | (sleep 12; cat)"),
                QStringLiteral(FBD_INSPECT_PATH), dir.path()});
    const InspectRun late = finishInspect(&slow);
    QVERIFY(late.finished);
    QCOMPARE(late.text().count(QStringLiteral(": rejected: failed the check unique-type")), 149);
    QVERIFY(!late.text().contains(QLatin1String("did not finish")));

    QProcess closed;
    closed.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec 3>&1; { \"$0\" \"$1\"; echo $? >&3; } | head -c 100 >/dev/null"),
                  QStringLiteral(FBD_INSPECT_PATH), dir.path()});
    const InspectRun gone = finishInspect(&closed);
    QVERIFY(gone.finished);
    QCOMPARE(gone.text().trimmed(), QStringLiteral("1"));
    QCOMPARE(besidesSandboxNotice(gone.err), QString());
#endif
}

void tst_Isolation::orderKept()
{
    const QStringList files{fixturePath(QStringLiteral("crash")), modulePath(),
                            fixturePath(QStringLiteral("exit")), fixturePath(QStringLiteral("sound")),
                            fixturePath(QStringLiteral("throw")), fixturePath(QStringLiteral("chatty"))};
    const InspectRun run = inspect(QStringList{QStringLiteral("--json")} + files);
    QCOMPARE(run.exitCode, 1);
    const QJsonArray modules = run.modules();
    QCOMPARE(modules.size(), files.size());
    const QStringList statuses{QStringLiteral("rejected"), QStringLiteral("accepted"),
                               QStringLiteral("rejected"), QStringLiteral("accepted"),
                               QStringLiteral("rejected"), QStringLiteral("accepted")};
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject module = modules.at(i).toObject();
        QCOMPARE(module.value(QLatin1String("path")).toString(), files.at(i));
        QCOMPARE(module.value(QLatin1String("status")).toString(), statuses.at(i));
    }
    // What the chatty module wrote on its standard output is not in the report.
    QVERIFY(!run.out.contains("chatter"));
}

void tst_Isolation::inProcessCatchesTheRootBlocksException()
{
    const InspectRun run = inspect({QStringLiteral("--in-process"), QStringLiteral("--json"),
                                    fixturePath(QStringLiteral("throw")), modulePath()});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    const QJsonArray modules = run.modules();
    QCOMPARE(modules.size(), 2);
    const QJsonObject thrown = modules.at(0).toObject();
    QCOMPARE(thrown.value(QLatin1String("stage")).toString(), QStringLiteral("root-block"));
    QCOMPARE(thrown.value(QLatin1String("cause")).toString(),
             QStringLiteral("threw std::runtime_error: the fixture's constructor fails"));
    QCOMPARE(modules.at(1).toObject().value(QLatin1String("status")).toString(),
             QStringLiteral("accepted"));
}

// Damaged copies of the genuine module, many to a run: the tool is never killed, exits
// 0 or 1, and reports each copy once, in order, in valid JSON, JUnit and escaped text.
void tst_Isolation::damagedModules()
{
    bool ok = false;
    int count = qEnvironmentVariableIntValue("FBD_MUTANTS", &ok);
    if (!ok || count <= 0)
        count = 300;
    const quint32 seed = qEnvironmentVariableIsSet("FBD_SEED")
        ? quint32(qEnvironmentVariableIntValue("FBD_SEED")) : 20261222u;
    qInfo("%d damaged modules, seed %u (FBD_SEED)", count, seed);
    QRandomGenerator random(seed);
    const QByteArray original = readFile(modulePath());
    QVERIFY(!original.isEmpty());
    const QVector<Region> regions = regionsOf(original);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int perRun = 25;
    const int parallel = std::max(2, std::min(8, QThread::idealThreadCount()));
    struct Batch
    {
        std::unique_ptr<QProcess> process;
        QStringList files;
        bool json = false;
        QString junit;
    };
    int made = 0, batches = 0;
    auto launch = [&]() {
        Batch batch;
        const int size = std::min(perRun, count - made);
        for (int i = 0; i < size; ++i, ++made) {
            const QString file = dir.filePath(QStringLiteral("lib%1.so").arg(made, 5, 10, QLatin1Char('0')));
            if (!writeFile(file, mutate(original, regions, random)))
                return Batch();
            batch.files.append(file);
        }
        batch.json = batches++ % 2 == 0;
        QStringList arguments{QStringLiteral("--timeout"), QStringLiteral("10")};
        if (batch.json) {
            batch.junit = dir.filePath(QStringLiteral("batch%1.xml").arg(batches));
            arguments << QStringLiteral("--json") << QStringLiteral("--junit") << batch.junit;
        }
        batch.process.reset(new QProcess);
        startInspect(batch.process.get(), arguments + batch.files);
        return batch;
    };

    std::vector<Batch> running;
    while (made < count || !running.empty()) {
        while (made < count && int(running.size()) < parallel) {
            running.push_back(launch());
            QVERIFY(running.back().process);
        }
        Batch batch = std::move(running.front());
        running.erase(running.begin());
        const InspectRun run = finishInspect(batch.process.get());
        const QString first = batch.files.first();
        QVERIFY2(run.finished, qPrintable(QStringLiteral("killed on the batch from ") + first));
        QVERIFY2(run.exitCode == 0 || run.exitCode == 1, qPrintable(first));
        if (batch.json) {
            const QJsonArray modules = run.modules();
            QCOMPARE(modules.size(), batch.files.size());
            for (int i = 0; i < modules.size(); ++i) {
                const QJsonObject module = modules.at(i).toObject();
                QCOMPARE(module.value(QLatin1String("path")).toString(), batch.files.at(i));
                const QString status = module.value(QLatin1String("status")).toString();
                QVERIFY2(status == QLatin1String("accepted") || status == QLatin1String("rejected"),
                         qPrintable(batch.files.at(i)));
                QVERIFY(status == QLatin1String("accepted")
                        || !module.value(QLatin1String("error")).toString().isEmpty());
            }
            QXmlStreamReader xml(readFile(batch.junit));
            int suites = 0;
            while (!xml.atEnd()) {
                if (xml.readNext() == QXmlStreamReader::StartElement
                    && xml.name() == QLatin1String("testsuite"))
                    ++suites;
            }
            QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            QCOMPARE(suites, batch.files.size());
        } else {
            QVERIFY2(!hasRawControlBytes(run.out), qPrintable(first));
            int reported = 0;
            const QStringList lines = run.text().split(QLatin1Char('\n'));
            for (const QString &line : lines)
                reported += line.startsWith(dir.path());
            QCOMPARE(reported, batch.files.size());
        }
        for (const QString &file : qAsConst(batch.files))
            QFile::remove(file);
    }
}

void tst_Isolation::descriptorsRunOut_data()
{
    QTest::addColumn<int>("limit"); // descriptors the run may have open
    for (const int limit : {6, 9, 12, 15, 18, 21, 24, 30, 40, 64})
        QTest::addRow("%d descriptors", limit) << limit;
}

// Too few descriptors for the workers' pipes: the modules that get no worker say so, in
// their own line, with why; the others are reported as ever, and the run ends as it
// should, in order, with every module's line and valid JSON.
void tst_Isolation::descriptorsRunOut()
{
#ifndef Q_OS_LINUX
    QSKIP("prlimit and PID namespaces are Linux's");
#else
    QFETCH(int, limit);
    if (FBD_SANITIZED)
        QSKIP("the sanitizers' runtime needs descriptors of its own (UBSan tests memory "
              "through a pipe it makes), and out of them reports faults that are none");
    QString reason;
    const QStringList prefix = pidNamespacePrefix(&reason);
    if (prefix.isEmpty())
        QSKIP(qPrintable(reason));
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("no prlimit on PATH");
    const QStringList files{modulePath(), fixturePath(QStringLiteral("sound")),
                            fixturePath(QStringLiteral("namespaced")),
                            fixturePath(QStringLiteral("name_literal"))};
    for (const bool json : {false, true}) {
        const NamespaceRun result = runInNamespace(
            prefix,
            QStringLiteral("prlimit=$1; limit=$2; shift 2; exec \"$prlimit\" --nofile=$limit \"$@\""),
            QStringList{prlimit, QString::number(limit), QStringLiteral(FBD_INSPECT_PATH),
                        QStringLiteral("--jobs"), QStringLiteral("4")}
                + (json ? QStringList{QStringLiteral("--json")} : QStringList()) + files,
            QProcessEnvironment::systemEnvironment());
        const InspectRun &run = result.run;
        QVERIFY2(run.finished, qPrintable(run.err));
        QVERIFY2(result.leftBehind.isEmpty(), qPrintable(result.leftBehind.join(QLatin1Char('\n'))));
        int accepted = 0;
        if (json) {
            const QJsonArray modules = run.modules();
            QCOMPARE(modules.size(), files.size());
            for (int i = 0; i < files.size(); ++i) {
                const QJsonObject module = modules.at(i).toObject();
                QCOMPARE(module.value(QLatin1String("path")).toString(), files.at(i));
                const bool wasAccepted = module.value(QLatin1String("status")).toString() == QLatin1String("accepted");
                accepted += wasAccepted;
                if (!wasAccepted)
                    QVERIFY2(module.value(QLatin1String("error")).toString()
                                 .startsWith(QLatin1String("no worker process could be started: ")),
                             qPrintable(module.value(QLatin1String("error")).toString()));
            }
        } else {
            QVERIFY(!hasRawControlBytes(run.out));
            const QStringList lines = run.text().split(QLatin1Char('\n'));
            int at = 0;
            for (const QString &file : files) {
                while (at < lines.size() && !lines.at(at).startsWith(file + QStringLiteral(": ")))
                    ++at;
                QVERIFY2(at < lines.size(), qPrintable(file + QStringLiteral(" not reported:\n") + run.text()));
                const QString line = lines.at(at);
                accepted += line == file + QStringLiteral(": accepted");
                if (line != file + QStringLiteral(": accepted"))
                    QVERIFY2(line.startsWith(file + QStringLiteral(": rejected: no worker process could be started: ")),
                             qPrintable(line));
            }
            QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^4 modules: %1 accepted").arg(accepted))).size() == 1);
        }
        QCOMPARE(run.exitCode, accepted == files.size() ? 0 : 1);
    }
#endif
}

QTEST_GUILESS_MAIN(tst_Isolation)
#include "tst_isolation.moc"
