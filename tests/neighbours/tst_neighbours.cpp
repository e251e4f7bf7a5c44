// One module cannot change another's report.  Modules that leave something in the process
// that inspects them (a translator, an event filter, another picture at the genuine
// module's icon path, the locale's codec, timers, lowered limits, descriptors, the
// channel's flags, a filter on system calls, patched code, unreadable data, a sibling
// process) or that bomb the machine are inspected among copies of the genuine module: every
// copy's report is what it is without them.  And a module file swapped for another while
// the run goes is reported wholly as one of the two, never as one's metadata with the
// other's code.

#include "namespacerun.h"

#include <QtCore/qmap.h>
#include <QtCore/qregularexpression.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#include <atomic>
#include <thread>

#ifdef Q_OS_UNIX
#  include <cstdio>
#  include <unistd.h>
#endif

namespace {

// How a row's run is held in, beyond its PID namespace.
enum Bound {
    Unbounded,
    AddressSpace, // prlimit --as
    Tasks,        // a uid of its own with prlimit --nproc: root's count is not enforced
};

// The bounds themselves: far above what a run needs, far below what harms the machine.
const char addressSpaceBound[] = "2147483648";
const char taskBound[] = "1024";

// A uid of the run's own, which no other process on the machine has: the task limit counts
// every process of the uid, and another suite's run at the same time must not count.
QString boundedUid()
{
    return QString::number(200000 + QCoreApplication::applicationPid() % 100000);
}

// The genuine module's copies, by name: the bad module is "n00-bad", before them all, or
// "n04-bad", after three, so that with four workers too more copies come after it than
// there are other workers.  Not ASCII, so that a module that changes how file names are
// encoded shows.
const char *const genuineStems[] = {"n01", "n02", "n03", "n05", "n06", "n07", "n08", "n09", "n10"};
const int genuineCount = int(sizeof genuineStems / sizeof genuineStems[0]);

QString moduleFile(const QString &stem)
{
    return QStringLiteral(FIXTURE_MODULE_PREFIX) + stem + QStringLiteral(FIXTURE_MODULE_SUFFIX);
}

QString genuineFile(const char *stem)
{
    return moduleFile(QLatin1String(stem) + QString::fromUtf8("-genuine-\xc3\xa4"));
}

// A report as it compares: the folder's path as "<folder>", and no time, which differs from
// run to run.
QJsonValue comparable(const QJsonValue &value, const QString &folder)
{
    if (value.isString() && !folder.isEmpty())
        return QJsonValue(value.toString().replace(folder, QStringLiteral("<folder>")));
    if (value.isArray()) {
        QJsonArray out;
        const QJsonArray in = value.toArray();
        for (const QJsonValue &item : in)
            out.append(comparable(item, folder));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it) {
            if (!it.key().contains(QLatin1String("seconds"), Qt::CaseInsensitive))
                out.insert(it.key(), comparable(it.value(), folder));
        }
        return out;
    }
    return value;
}

QString compact(const QJsonValue &value)
{
    if (value.isUndefined())
        return QStringLiteral("nothing");
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// Where a report differs from what was expected, value by value (checks by name), the
// first few.
void collectDifferences(const QString &where, const QJsonValue &got, const QJsonValue &expected,
                        QStringList *said)
{
    if (got == expected)
        return;
    if (got.isObject() && expected.isObject()) {
        const QJsonObject mine = got.toObject(), theirs = expected.toObject();
        QStringList keys = mine.keys() + theirs.keys();
        keys.removeDuplicates();
        for (const QString &key : qAsConst(keys))
            collectDifferences(where.isEmpty() ? key : where + QLatin1Char('.') + key,
                               mine.value(key), theirs.value(key), said);
        return;
    }
    if (where == QLatin1String("checks") && got.isArray() && expected.isArray()) {
        auto byName = [](const QJsonArray &checks) {
            QJsonObject named;
            for (const QJsonValue &check : checks)
                named.insert(check.toObject().value(QLatin1String("name")).toString(), check);
            return named;
        };
        collectDifferences(QStringLiteral("check"), byName(got.toArray()), byName(expected.toArray()), said);
        return;
    }
    said->append(where + QStringLiteral(": ") + compact(got) + QStringLiteral(" instead of ")
                 + compact(expected));
}

QString differences(const QJsonObject &got, const QJsonObject &expected)
{
    const int shown = 4;
    QStringList said;
    collectDifferences(QString(), got, expected, &said);
    if (said.size() > shown)
        said = said.mid(0, shown) << QStringLiteral("and %1 more").arg(said.size() - shown);
    return said.join(QLatin1Char('\n'));
}

// A module's report as "accepted" or "rejected: <error>".
QString outcomeOf(const QJsonObject &module)
{
    const QString status = module.value(QLatin1String("status")).toString();
    const QString error = module.value(QLatin1String("error")).toString();
    return error.isEmpty() ? status : status + QStringLiteral(": ") + error;
}

} // namespace

class tst_Neighbours : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badModuleAmongGenuineOnes_data();
    void badModuleAmongGenuineOnes();
    void swappedFileReportedWhole();

private:
    // The genuine copies' reports, by file name, from a run of them alone with `options`.
    QHash<QString, QJsonObject> reference(const QStringList &options, QString *why);
    // Whether fbd-inspect runs as the bounded uid: the build tree open to others.
    bool runsAsBoundedUid(const QString &folder, QString *why);

    QStringList m_namespace;
    QString m_noNamespace;
    QMap<QStringList, QHash<QString, QJsonObject>> m_references;
};

void tst_Neighbours::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("The modules that leave something in their process, the PID namespaces and the "
          "bounds are Linux's");
#else
    letSignalsThrough();
    m_namespace = pidNamespacePrefix(&m_noNamespace);
    // The copies among themselves are what the genuine module is alone, but for the path
    // and for the type identifier the first copy gives before the others.
    QString why;
    const QHash<QString, QJsonObject> copies = reference({}, &why);
    QVERIFY2(!copies.isEmpty(), qPrintable(why));
    const InspectRun alone = inspect({QStringLiteral("--json"), modulePath()});
    QCOMPARE(alone.exitCode, 0);
    QJsonObject expected = alone.onlyModule();
    QJsonObject first = copies.value(genuineFile(genuineStems[0]));
    expected.remove(QLatin1String("path"));
    first.remove(QLatin1String("path"));
    QVERIFY2(comparable(expected, QString()).toObject() == first,
             qPrintable(differences(first, comparable(expected, QString()).toObject())));
#endif
}

QHash<QString, QJsonObject> tst_Neighbours::reference(const QStringList &options, QString *why)
{
    const auto known = m_references.constFind(options);
    if (known != m_references.constEnd())
        return *known;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tst_neighbours-XXXXXX"));
    if (!dir.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return {};
    }
    for (const char *stem : genuineStems) {
        if (copyInto(dir.path(), modulePath(), genuineFile(stem)).isEmpty()) {
            *why = QStringLiteral("cannot copy the genuine module into ") + dir.path();
            return {};
        }
    }
    const InspectRun run = inspect(QStringList{QStringLiteral("--json"), QStringLiteral("--jobs"),
                                               QStringLiteral("1")}
                                   + options + QStringList{dir.path()});
    const QJsonArray modules = run.modules();
    if (run.exitCode != 1 || modules.size() != genuineCount) {
        *why = QStringLiteral("the genuine copies alone, with %1, gave exit status %2 and %3 "
                              "modules: %4")
                   .arg(options.join(QLatin1Char(' ')))
                   .arg(run.exitCode)
                   .arg(modules.size())
                   .arg(run.err.trimmed());
        return {};
    }
    QHash<QString, QJsonObject> reports;
    for (const QJsonValue &module : modules) {
        const QString path = module.toObject().value(QLatin1String("path")).toString();
        reports.insert(QFileInfo(path).fileName(), comparable(module, dir.path()).toObject());
    }
    m_references.insert(options, reports);
    return reports;
}

bool tst_Neighbours::runsAsBoundedUid(const QString &folder, QString *why)
{
    // A genuine copy, inspected alone as that uid.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        *why = QStringLiteral("no setpriv on PATH");
        return false;
    }
    QProcess probe;
    probe.start(setpriv, {QStringLiteral("--reuid=") + boundedUid(),
                          QStringLiteral("--regid=") + boundedUid(),
                          QStringLiteral("--clear-groups"), QStringLiteral("--"),
                          QStringLiteral(FBD_INSPECT_PATH), QStringLiteral("--json"),
                          QDir(folder).filePath(genuineFile(genuineStems[0]))});
    const InspectRun run = finishInspect(&probe, 60000);
    if (run.exitCode == 0 && run.modules().size() == 1)
        return true;
    *why = QStringLiteral("fbd-inspect does not run as uid %1 here (the build tree is not "
                          "open to others?), and as root the task limit is not enforced: %2")
               .arg(boundedUid(), run.err.trimmed().left(300));
    return false;
}

void tst_Neighbours::badModuleAmongGenuineOnes_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<bool>("badFirst");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("bound");
    // The bad module's own line, "accepted" or "rejected: <error>", as a pattern; where
    // its fault may or may not strike its own process before it is done, either.
    QTest::addColumn<QString>("outcome");
    // Behind the confinement alone, where it differs: no task limit holds there.
    QTest::addColumn<QString>("outcomeAlone");
    // bwrap refused by a fake one first on PATH, as a container's kernel refuses it.
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("failedCheck"); // a check the bad module fails, or none
    struct Fault
    {
        const char *fixture;
        const char *outcome;
        const char *failedCheck;
        QStringList options;
        Bound bound;
        const char *outcomeAlone = nullptr;
    };
    const QString timeout = QStringLiteral("--timeout");
    const QStringList quick{timeout, QStringLiteral("10")};
    // The profiling timer fires once the process has used more CPU time than the module
    // itself needs to finish; 100000 blocks created by every module make each inspection
    // long enough for it to strike the next one in a process that goes on.
    // Under a sanitizer each block takes several times the CPU time: fewer for as long.
    // The timeout only catches a hang: four workers on two loaded cores under a sanitizer
    // take many seconds for every module.
    const QStringList slower{timeout, QStringLiteral("120"), QStringLiteral("--create"),
                             FBD_SANITIZED ? QStringLiteral("20000") : QStringLiteral("100000")};
    // A sanitizer that finds no descriptor left for its own files ends the process.
    const char *const withoutDescriptors = FBD_SANITIZED
        ? "accepted|rejected: exited with status 1 while building its root block.*" : "accepted";
    const Fault faults[] = {
        {"translator_left", "accepted", "", quick, Unbounded},
        {"resource_over_icon", "accepted", "", quick, Unbounded},
        {"event_filter_left", "accepted|rejected: killed by SIGSEGV .*", "", quick, Unbounded},
        {"codec_changed", "accepted", "", quick, Unbounded},
        {"timer_later", "accepted|rejected: killed by (SIGPROF|signal 27|SIGUSR1) .*", "", slower,
         Unbounded},
        {"fd_limit_lowered", withoutDescriptors, "", quick, Unbounded},
        {"fds_left_open", withoutDescriptors, "", quick, Unbounded},
        {"channel_flags", "accepted|rejected: .+", "", quick, Unbounded},
        {"clone_parent", "rejected: .+", "left-behind", quick, Unbounded},
        {"seccomp_left", "accepted", "", quick, Unbounded},
        {"address_limit", "accepted", "", quick, Unbounded},
        {"mem_patched", "accepted", "", quick, Unbounded},
        {"pages_unreadable", "accepted|rejected: killed by SIGSEGV .*", "", quick, Unbounded},
        {"memory_bomb", "rejected: exceeded its memory limit of 512 MiB while building its root block.*",
         "", quick + QStringList{QStringLiteral("--memory-limit"), QStringLiteral("512M")},
         AddressSpace},
        // Its run ends with its timeout at the latest.
        {"fork_bomb", "rejected: .*reached its task limit.*", "",
         QStringList{timeout, QStringLiteral("5")}, Tasks,
         "rejected: did not finish within 5 s while building its root block"},
    };
    for (const Fault &fault : faults) {
        for (const int jobs : {1, 4}) {
            for (const bool badFirst : {true, false}) {
                // Where the confinement alone does other than the namespaces, both.
                for (const bool refused : {false, true}) {
                    if (refused && !fault.outcomeAlone)
                        continue;
                    QTest::addRow("%s, %d %s, bad module %s%s", fault.fixture, jobs,
                                  jobs == 1 ? "worker" : "workers", badFirst ? "first" : "among them",
                                  refused ? ", bwrap refused" : "")
                        << QString::fromLatin1(fault.fixture) << jobs << badFirst << fault.options
                        << int(fault.bound) << QString::fromLatin1(fault.outcome)
                        << QString::fromLatin1(fault.outcomeAlone ? fault.outcomeAlone : fault.outcome)
                        << refused << QString::fromLatin1(fault.failedCheck);
                }
            }
        }
    }
}

// Nine genuine copies and the bad module in one folder, one run in a PID namespace of its
// own: every copy's report is exactly the one it has without the bad module, the bad
// module has its own line, and nothing of the run is left in the namespace.
void tst_Neighbours::badModuleAmongGenuineOnes()
{
    QFETCH(QString, fixture);
    QFETCH(int, jobs);
    QFETCH(bool, badFirst);
    QFETCH(QStringList, options);
    QFETCH(int, bound);
    QFETCH(QString, outcome);
    QFETCH(QString, outcomeAlone);
    QFETCH(bool, refused);
    QFETCH(QString, failedCheck);
    if (m_namespace.isEmpty())
        QSKIP(qPrintable(m_noNamespace));
    if (bound == AddressSpace && FBD_SANITIZED)
        QSKIP("the sanitizers reserve more address space than the bound allows");

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tst_neighbours-XXXXXX"));
    QVERIFY(dir.isValid());
    for (const char *stem : genuineStems)
        QVERIFY(!copyInto(dir.path(), modulePath(), genuineFile(stem)).isEmpty());
    const QString badName = moduleFile(badFirst ? QStringLiteral("n00-bad") : QStringLiteral("n04-bad"));
    QVERIFY(QFileInfo(fixturePath(fixture)).isFile());
    const QString bad = copyInto(dir.path(), fixturePath(fixture), badName);
    QVERIFY(!bad.isEmpty());

    QString why;
    const QHash<QString, QJsonObject> expected = reference(options, &why);
    QVERIFY2(!expected.isEmpty(), qPrintable(why));

    QStringList wrapper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QTemporaryDir bin;
    if (refused) {
        const QString bubblewrap = bin.filePath(QStringLiteral("bwrap"));
        QVERIFY(bin.isValid()
                && writeFile(bubblewrap, "#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\nexit 1\n"));
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(bin.path(), open) && QFile::setPermissions(bubblewrap, open));
        environment.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    }
    if (bound != Unbounded) {
        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        if (prlimit.isEmpty())
            QSKIP("no prlimit on PATH to bound the module with");
        // The fixture bombs only where it is told it is bounded.
        environment.insert(QStringLiteral("FIXTURE_BOMB_BOUNDED"), QStringLiteral("1"));
        if (bound == AddressSpace) {
            wrapper << prlimit << QStringLiteral("--as=") + QLatin1String(addressSpaceBound)
                    << QStringLiteral("--");
        } else {
            QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path())
                                                          | QFile::ReadOther | QFile::ExeOther));
            if (!runsAsBoundedUid(dir.path(), &why))
                QSKIP(qPrintable(why));
            wrapper << prlimit << QStringLiteral("--nproc=") + QLatin1String(taskBound)
                    << QStringLiteral("--") << QStandardPaths::findExecutable(QStringLiteral("setpriv"))
                    << QStringLiteral("--reuid=") + boundedUid()
                    << QStringLiteral("--regid=") + boundedUid()
                    << QStringLiteral("--clear-groups") << QStringLiteral("--");
        }
    }
    QStringList command = wrapper
        + QStringList{QStringLiteral(FBD_INSPECT_PATH), QStringLiteral("--json"),
                      QStringLiteral("--jobs"), QString::number(jobs)}
        + options;
    // The workers are given the caller's variable only when told to.
    if (bound != Unbounded)
        command << QStringLiteral("--pass-env") << QStringLiteral("FIXTURE_BOMB_BOUNDED");
    command << dir.path();
    const NamespaceRun result = runInNamespace(m_namespace, QStringLiteral("\"$@\""), command,
                                               environment);
    const InspectRun &run = result.run;
    QVERIFY2(run.finished, qPrintable(run.err));
    const QJsonArray modules = run.modules();
    QVERIFY2(modules.size() == genuineCount + 1,
             qPrintable(QStringLiteral("%1 modules reported, exit status %2: %3")
                            .arg(modules.size()).arg(run.exitCode).arg(run.err.trimmed())));

    const QJsonObject sandbox = QJsonDocument::fromJson(run.out).object().value(QLatin1String("run"))
                                    .toObject().value(QLatin1String("sandbox")).toObject();
    if (!sandbox.value(QLatin1String("namespaces")).toBool())
        outcome = outcomeAlone;

    // Everything that is wrong, in one message.
    QStringList wrong;
    int badLines = 0;
    for (const QJsonValue &value : modules) {
        const QJsonObject module = value.toObject();
        const QString path = module.value(QLatin1String("path")).toString();
        if (path == bad) {
            ++badLines;
            const QString said = outcomeOf(module);
            if (!QRegularExpression(QStringLiteral("\\A(?:") + outcome + QStringLiteral(")\\z"))
                     .match(said).hasMatch())
                wrong << QStringLiteral("the bad module: ") + said;
            else if (!failedCheck.isEmpty() && checkResult(module, failedCheck) != QLatin1String("fail"))
                wrong << QStringLiteral("the bad module passed ") + failedCheck + QStringLiteral(": ") + said;
            continue;
        }
        const QString name = QFileInfo(path).fileName();
        const QJsonObject report = comparable(module, dir.path()).toObject();
        if (report != expected.value(name))
            wrong << name + QStringLiteral(" (") + outcomeOf(module) + QStringLiteral("):\n  ")
                    + differences(report, expected.value(name)).replace(QLatin1Char('\n'), QStringLiteral("\n  "));
    }
    if (badLines != 1)
        wrong << QStringLiteral("%1 lines for the bad module").arg(badLines);
    if (!result.leftBehind.isEmpty())
        wrong << QStringLiteral("left in the namespace: ") + result.leftBehind.join(QStringLiteral("; "));
    // Copies of one type identifier: all but the first fail unique-type.
    if (run.exitCode != 1)
        wrong << QStringLiteral("exit status %1").arg(run.exitCode);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

// Files renamed over one another while the run goes, thousands of times: the genuine module
// and a sound fixture, which differ in their metadata (the class name) as in their code
// (the block's class and type identifier).  Every report is wholly one file's, as it is
// inspected alone, or the module is rejected as replaced.
void tst_Neighbours::swappedFileReportedWhole()
{
#ifdef Q_OS_LINUX
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sources[] = {copyInto(dir.path(), modulePath(), moduleFile(QStringLiteral("genuine"))),
                               copyInto(dir.path(), fixturePath(QStringLiteral("sound")),
                                        moduleFile(QStringLiteral("sound")))};
    QVERIFY(!sources[0].isEmpty() && !sources[1].isEmpty());
    // A file's report as it is of that file: without its path, and without the type
    // identifier's uniqueness and what follows from it, which depend on the others.
    auto asOneFile = [](QJsonObject module) {
        for (const char *key : {"path", "status", "accepted", "error"})
            module.remove(QLatin1String(key));
        QJsonArray checks;
        const QJsonArray all = module.value(QLatin1String("checks")).toArray();
        for (const QJsonValue &check : all) {
            if (check.toObject().value(QLatin1String("name")).toString() != QLatin1String("unique-type"))
                checks.append(check);
        }
        module.insert(QLatin1String("checks"), checks);
        return comparable(module, QString()).toObject();
    };
    QJsonObject whole[2];
    for (int i = 0; i < 2; ++i) {
        const InspectRun alone = inspect({QStringLiteral("--json"), sources[i]});
        QCOMPARE(alone.exitCode, 0);
        whole[i] = asOneFile(alone.onlyModule());
    }
    QVERIFY(whole[0] != whole[1]);

    const QString folder = dir.filePath(QStringLiteral("modules"));
    QVERIFY(QDir().mkpath(folder));
    QStringList targets;
    for (int i = 0; i < 16; ++i) {
        targets << QDir(folder).filePath(moduleFile(QStringLiteral("swapped%1").arg(i, 2, 10, QLatin1Char('0'))));
        QVERIFY(QFile::copy(sources[i % 2], targets.last()));
    }
    const QByteArray source[] = {QFile::encodeName(sources[0]), QFile::encodeName(sources[1])};
    const QByteArray between = QFile::encodeName(dir.filePath(QStringLiteral("between")));
    std::vector<QByteArray> names;
    for (const QString &target : qAsConst(targets))
        names.push_back(QFile::encodeName(target));

    // Each target in turn becomes the other file: a link to it, renamed over the target.
    struct Swapper
    {
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        std::thread thread;
        ~Swapper()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } swapper;
    swapper.thread = std::thread([&] {
        for (unsigned pass = 0; !swapper.stop; ++pass) {
            for (size_t i = 0; i < names.size() && !swapper.stop; ++i) {
                ::unlink(between.constData());
                if (::link(source[(pass + i) % 2].constData(), between.constData()) == 0
                    && std::rename(between.constData(), names[i].constData()) == 0)
                    ++swapper.swaps;
            }
        }
    });

    QStringList mixed;
    int ofOne[2] = {0, 0}, rejectedAsChanged = 0;
    for (int round = 0; round < 6; ++round) {
        const InspectRun run = inspect(QStringList{QStringLiteral("--json"), QStringLiteral("--jobs"),
                                                   QString::number(round % 2 ? 1 : 4),
                                                   QStringLiteral("--timeout"), QStringLiteral("10")}
                                       + targets);
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(run.err));
        const QJsonArray modules = run.modules();
        QCOMPARE(modules.size(), targets.size());
        for (const QJsonValue &value : modules) {
            const QJsonObject module = value.toObject();
            const QJsonObject report = asOneFile(module);
            if (report == whole[0] || report == whole[1]) {
                ++ofOne[report == whole[0] ? 0 : 1];
            } else if (module.value(QLatin1String("status")).toString() == QLatin1String("rejected")
                       && module.value(QLatin1String("error")).toString().contains(QLatin1String("replaced while it was inspected"))) {
                ++rejectedAsChanged;
            } else {
                const QJsonObject metadata = module.value(QLatin1String("metadata")).toObject();
                const QJsonObject block = module.value(QLatin1String("block")).toObject();
                mixed << QStringLiteral("%1: %2; metadata of class %3, block of class %4 and type %5")
                             .arg(module.value(QLatin1String("path")).toString(), outcomeOf(module),
                                  compact(metadata.value(QLatin1String("className"))),
                                  compact(block.value(QLatin1String("className"))),
                                  compact(block.value(QLatin1String("typeName"))));
            }
        }
    }
    swapper.stop = true;
    swapper.thread.join();
    qInfo("%ld swaps; reports of the genuine module %d, of the sound one %d, rejected as "
          "changed %d, neither %d",
          long(swapper.swaps), ofOne[0], ofOne[1], rejectedAsChanged, int(mixed.size()));
    QVERIFY(swapper.swaps > 0);
    QVERIFY2(mixed.isEmpty(), qPrintable(mixed.join(QLatin1Char('\n'))));
#else
    QSKIP("A library in use is renamed over on Linux");
#endif
}

QTEST_GUILESS_MAIN(tst_Neighbours)
#include "tst_neighbours.moc"
