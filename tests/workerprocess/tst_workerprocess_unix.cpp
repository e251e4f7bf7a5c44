// A worker process on Unix by itself: started with the environment it is given and no
// other, its start failing cleanly when descriptors run out (closing nothing it did not
// open), the reason an exec failed kept whatever descriptors are free, and every worker
// of the run in the table a terminating signal ends them from.  The whole suite runs in a
// PID namespace of its own: it forks, and it ends what it forked.

#include "process/childprocesses.h"
#include "process/workerprocess.h"

#include "namespacerun.h"

#include <QtCore/qdir.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char inNamespaceVariable[] = "FBD_TEST_WORKERPROCESS_IN_NAMESPACE";
// More than the table once held, fewer than --jobs allows.
const int manyWorkers = 300;

// Every descriptor of this process, with the file it leads to.
using Descriptors = std::set<std::tuple<int, dev_t, ino_t>>;

Descriptors openDescriptors()
{
    Descriptors found;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return found;
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        struct stat status{};
        if (entry->d_name[0] != '.' && fd != own && fstat(fd, &status) == 0)
            found.insert(std::make_tuple(fd, status.st_dev, status.st_ino));
    }
    closedir(dir);
    return found;
}

// The descriptor limit that leaves exactly `free` descriptor numbers unused below it.
rlim_t limitLeaving(int free, const Descriptors &open)
{
    std::set<int> taken;
    for (const auto &descriptor : open)
        taken.insert(std::get<0>(descriptor));
    int limit = 0;
    for (int unused = 0; unused < free || taken.count(limit); ++limit)
        unused += taken.count(limit) ? 0 : 1;
    return rlim_t(limit);
}

// Waits for the end of the process, reading what it writes.
WorkerProcess::Exit waitForEnd(WorkerProcess *process, QByteArray *output)
{
    for (int i = 0; i < 600 && process->wait(100, output) != WorkerProcess::Ended; ++i) {}
    return process->exit();
}

bool inNamespace()
{
    return qEnvironmentVariableIsSet(inNamespaceVariable);
}

} // namespace

class tst_WorkerProcessUnix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void environmentIsAllItGets_data();
    void environmentIsAllItGets();
    void pipesCannotBeMade_data();
    void pipesCannotBeMade();
    void execFailureTold_data();
    void execFailureTold();
    // Last: it stops every start that comes after it.
    void everyWorkerEndedBySignal();
};

void tst_WorkerProcessUnix::initTestCase()
{
    QVERIFY(WorkerProcess::reserveSlots(manyWorkers));
}

void tst_WorkerProcessUnix::environmentIsAllItGets_data()
{
    QTest::addColumn<QByteArrayList>("environment");
    QTest::addColumn<bool>("sandboxed");
    QTest::newRow("none") << QByteArrayList() << false;
    QTest::newRow("two") << QByteArrayList{"FBD_A=1", "FBD_B=two words"} << false;
    QTest::newRow("two, in a group of its own") << QByteArrayList{"FBD_A=1", "FBD_B=two words"}
                                                << true;
}

// What the program is given, and nothing of this process's own.
void tst_WorkerProcessUnix::environmentIsAllItGets()
{
    QFETCH(QByteArrayList, environment);
    QFETCH(bool, sandboxed);
    qputenv("FBD_TEST_SECRET", "not for the worker");
    WorkerProcess process;
    QVERIFY2(process.start({QStringLiteral("/usr/bin/env")}, -1, sandboxed, environment),
             qPrintable(process.errorString()));
    QByteArray output;
    const WorkerProcess::Exit exit = waitForEnd(&process, &output);
    QVERIFY(!exit.signalled);
    QCOMPARE(exit.code, 0);
    QCOMPARE(output, environment.isEmpty() ? QByteArray() : environment.join('\n') + '\n');
}

void tst_WorkerProcessUnix::pipesCannotBeMade_data()
{
    QTest::addColumn<int>("free");
    QTest::addColumn<bool>("sandboxed");
    QTest::addColumn<bool>("inputClosed");
    // Every pipe but the last one made: plain starts make four, sandboxed ones six (bwrap's
    // status, and the pipe of the run's end for bwrap's guard).
    for (const bool sandboxed : {false, true}) {
        for (const bool inputClosed : {false, true}) {
            for (int free = 0; free < (sandboxed ? 12 : 8); ++free) {
                QTest::addRow("%s, %s, %d free", sandboxed ? "sandboxed" : "plain",
                              inputClosed ? "standard input closed" : "standard input open", free)
                    << free << sandboxed << inputClosed;
            }
        }
    }
}

// The start fails and says why; every descriptor this process had is still open and
// still the same file, and none is left over.
void tst_WorkerProcessUnix::pipesCannotBeMade()
{
    QFETCH(int, free);
    QFETCH(bool, sandboxed);
    QFETCH(bool, inputClosed);
    const int input = dup(0);
    QVERIFY(input >= 0);
    if (inputClosed)
        ::close(0);
    const Descriptors before = openDescriptors();
    rlimit previous{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &previous) == 0);
    rlimit low = previous;
    low.rlim_cur = limitLeaving(free, before);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
    bool started = false;
    QString error;
    {
        WorkerProcess process;
        started = process.start({QStringLiteral("/bin/true")}, -1, sandboxed, QByteArrayList());
        error = process.errorString();
    }
    setrlimit(RLIMIT_NOFILE, &previous);
    const Descriptors after = openDescriptors();
    if (inputClosed)
        dup2(input, 0);
    ::close(input);
    QVERIFY(!started);
    QCOMPARE(error, QStringLiteral("cannot make a pipe: ") + qt_error_string(EMFILE));
    QVERIFY(after == before);
}

void tst_WorkerProcessUnix::execFailureTold_data()
{
    QTest::addColumn<QString>("program"); // in the temporary folder
    QTest::addColumn<QList<int>>("closed"); // the low descriptors closed for the start
    QTest::addColumn<int>("error");
    for (const QList<int> &closed : {QList<int>(), QList<int>{0}, QList<int>{0, 3, 4}}) {
        QString which;
        for (const int fd : closed)
            which += QString::number(fd) + QLatin1Char(' ');
        const QByteArray tag = closed.isEmpty() ? QByteArray("none closed")
                                                : (which + QStringLiteral("closed")).toUtf8();
        QTest::addRow("missing, %s", tag.constData()) << "missing" << closed << ENOENT;
        QTest::addRow("not executable, %s", tag.constData()) << "plain-file" << closed << EACCES;
        QTest::addRow("interpreter missing, %s", tag.constData()) << "bad-script" << closed << ENOENT;
    }
}

// "cannot run PROGRAM: reason", whatever descriptors were free for the pipes: the
// descriptor that carries the reason is never one the worker's are put in.
void tst_WorkerProcessUnix::execFailureTold()
{
    QFETCH(QString, program);
    QFETCH(QList<int>, closed);
    QFETCH(int, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(program);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("plain-file")), "not a program\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("bad-script")), "#!/nonexistent/interpreter\n"));
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("bad-script")),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    std::vector<std::pair<int, int>> kept; // each closed descriptor and its copy
    for (const int fd : closed) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 100);
        kept.emplace_back(fd, copy);
        ::close(fd);
    }
    bool started = false;
    QString said;
    {
        WorkerProcess process;
        started = process.start({path}, -1, false, QByteArrayList());
        said = process.errorString();
    }
    for (const auto &fd : kept) {
        if (fd.second >= 0) {
            dup2(fd.second, fd.first);
            ::close(fd.second);
        }
    }
    QVERIFY(!started);
    QCOMPARE(said, QStringLiteral("cannot run ") + path + QStringLiteral(": ") + qt_error_string(error));
}

// As many workers as the run may have, plain and in groups of their own: the handler of
// a terminating signal ends every one, and no worker starts after it.
void tst_WorkerProcessUnix::everyWorkerEndedBySignal()
{
    if (!inNamespace())
        QSKIP("Needs a PID namespace of its own, which cannot be had here");
    std::vector<std::unique_ptr<WorkerProcess>> workers;
    for (int i = 0; i < manyWorkers; ++i) {
        workers.emplace_back(new WorkerProcess);
        QVERIFY2(workers.back()->start({QStringLiteral("/bin/sleep"), QStringLiteral("600")}, -1,
                                       i % 2 == 0, QByteArrayList()),
                 qPrintable(workers.back()->errorString()));
    }
    QCOMPARE(int(childProcesses(getpid()).size()), manyWorkers);
    WorkerProcess::endAllFromSignalHandler();
    QCOMPARE(int(childProcesses(getpid()).size()), 0);
    WorkerProcess late;
    QVERIFY(!late.start({QStringLiteral("/bin/sleep"), QStringLiteral("600")}, -1, false,
                        QByteArrayList()));
    QCOMPARE(late.errorString(), QStringLiteral("the run is being ended"));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Once more as the first process of a PID namespace of its own, where there is one.
    QString reason;
    const QStringList prefix = inNamespace() ? QStringList() : pidNamespacePrefix(&reason);
    if (!prefix.isEmpty()) {
        QProcess again;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(inNamespaceVariable), QStringLiteral("1"));
        again.setProcessEnvironment(environment);
        again.setProcessChannelMode(QProcess::ForwardedChannels);
        again.start(prefix.first(), prefix.mid(1) + QCoreApplication::arguments());
        if (!again.waitForFinished(-1) || again.exitStatus() != QProcess::NormalExit)
            return 1;
        return again.exitCode();
    }
    tst_WorkerProcessUnix test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_workerprocess_unix.moc"
