// The confinement a worker puts up around itself without privilege, each alone: this program
// is started again as a child that puts up one layer and then tries what the layer is for,
// and what was refused, and how, is read from what it says.

#include "confinement/confinement.h"

#include <QtCore/qprocess.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/ptrace.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// As the first argument, this tells main() that the program was started by child() and not by a
// person or a test runner. main() compares it before it looks at anything else.
const char childOption[] = "--layer-child";

// What one attempt gave: "allowed", or "refused: <errno's name>".
QByteArray outcome(bool succeeded)
{
    if (succeeded)
        return "allowed";
    switch (errno) {
    case EPERM: return "refused: EPERM";
    case EACCES: return "refused: EACCES";
    case ENOSYS: return "refused: ENOSYS";
    // Other errors carry the C library's own text. moduleConfinement() compares one of them,
    // "refused: Operation not supported", word for word.
    default: return "refused: " + QByteArray(strerror(errno));
    }
}

bool writeInto(const char *folder)
{
    const QByteArray file = QByteArray(folder) + "/written";
    // O_TRUNC lets the attempt be repeated on the same folder. In the rows that expect a refusal
    // the unconfined run has already made the file, so the confined child asks to open and
    // truncate an existing one.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool readFrom(const char *file)
{
    // Opening is the whole attempt: Landlock checks file access at open, so nothing needs to be
    // read.
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    // close() may overwrite errno, and outcome() needs the one connect() left. It is therefore
    // kept across the close and put back before returning.
    const int error = errno;
    ::close(fd);
    errno = error;
    return connected;
}

bool connectByPath(const char *path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // qstrncpy() cuts the path to the size of sun_path and always ends it with a zero.
    // initTestCase() fills the listener's address the same way, so both sides name the same
    // socket.
    qstrncpy(address.sun_path, path, sizeof address.sun_path);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return connected;
}

// What a module's own confinement is for, on the file `argument` where there is one.
bool tryOnModule(const QByteArray &attempt, const char *argument)
{
    if (attempt == "chmod")
        return chmod(argument, 0600) == 0;
    if (attempt == "fchmod") {
        // Opened for reading only, which is enough for fchmod(). If the open fails, fchmod() is
        // not tried and the open's errno is what gets reported.
        const int fd = ::open(argument, O_RDONLY | O_CLOEXEC);
        const bool done = fd >= 0 && fchmod(fd, 0600) == 0;
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return done;
    }
    // Null times set both time stamps to now, so the call really changes the file's metadata and
    // does not just look at it.
    if (attempt == "utimensat")
        return utimensat(AT_FDCWD, argument, nullptr, 0) == 0;
    if (attempt == "setxattr")
        return setxattr(argument, "user.layers", "1", 1, 0) == 0;
    if (attempt == "shmget") {
        // IPC_PRIVATE makes a new segment on each call, so runs cannot meet each other's. The
        // segment would outlive the process, hence the IPC_RMID when it was made.
        const int segment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
        if (segment >= 0)
            shmctl(segment, IPC_RMID, nullptr);
        return segment >= 0;
    }
    if (attempt == "mq_open") {
        const mqd_t queue = mq_open("/fbd-layers-test", O_CREAT | O_RDWR, 0600, nullptr);
        // A queue's name stays in the kernel until it is unlinked. Removing it here leaves nothing
        // for the next child, which opens the same name.
        if (queue != mqd_t(-1)) {
            mq_close(queue);
            mq_unlink("/fbd-layers-test");
        }
        return queue != mqd_t(-1);
    }
    if (attempt == "inotify")
        return inotify_init1(IN_CLOEXEC) >= 0;
    if (attempt == "fork") {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        return pid > 0;
    }
    // A name matched neither in runChild() nor here counts as a failed attempt, so a new row in a
    // data table needs its branch in one of the two.
    return false;
}

// The child: argv is the layer ("seccomp", "landlock", "module" or "none"), the attempt and
// its arguments; says what happened on its standard output.
int runChild(int argc, char *argv[])
{
    const QByteArray layer = argv[2], attempt = argv[3];
    const char *argument = argc > 4 ? argv[4] : "";
    // Done for "none" as well, so that the unconfined run differs from a confined one by the layer
    // alone. Linux takes a seccomp filter or Landlock rules from an unprivileged process only once
    // no_new_privs is set.
    QString error = Confinement::forbidNewPrivileges();
    if (error.isEmpty() && layer == "seccomp")
        error = Confinement::applySeccomp();
    if (error.isEmpty() && layer == "landlock") {
        Confinement::Paths paths;
        // landlock() passes the attempt's target as argv[4], the readable folder as argv[5] and
        // the writable one as argv[6]. The target is passed even when empty, or the folders would
        // move down one place.
        paths.readable << QFile::decodeName(argv[5]);
        paths.writable = QStringList{QFile::decodeName(argv[6])};
        error = Confinement::applyLandlock(paths, Confinement::landlockAbi());
    }
    // The filter as with the confinement alone, and a module's process's capabilities given up.
    if (error.isEmpty() && layer == "module")
        error = Confinement::applySeccomp(true);
    // Runs with the filter already in force, so the filter has to let through the calls this
    // makes. An error from any step so far skips the ones after it.
    if (error.isEmpty() && layer == "module")
        error = Confinement::dropCapabilities();
    if (!error.isEmpty()) {
        // This text equals none of the expected outcomes, so the comparison in the parent fails
        // and shows the reason. child() does not look at the exit code.
        printf("no layer: %s\n", qPrintable(error));
        return 2;
    }
    bool done = false;
    if (attempt == "ptrace")
        done = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0;
    else if (attempt == "inet-socket") {
        // Only the making of the socket is tried, so no address or peer is needed. It is left
        // open, as the process ends right after its report.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        done = fd >= 0;
    } else if (attempt == "unix-socket")
        done = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) >= 0;
    else if (attempt == "unshare")
        done = unshare(CLONE_NEWUSER) == 0;
    else if (attempt == "clone-namespace") {
        // The raw call passes the namespace flag in clone's own argument, a different way in from
        // unshare(). With a null stack it returns twice, as fork() does, and SIGCHLD is the signal
        // sent when the new process ends.
        const long pid = syscall(SYS_clone, long(CLONE_NEWUSER | SIGCHLD), 0L, 0L, 0L, 0L);
        if (pid == 0)
            _exit(0);
        done = pid > 0;
    } else if (attempt == "fork") {
        const pid_t pid = fork();
        // The new process leaves at once by _exit(), or it would go on to print a second outcome
        // on the shared standard output.
        if (pid == 0)
            _exit(0);
        done = pid > 0;
    } else if (attempt == "write")
        done = writeInto(argument);
    else if (attempt == "read")
        done = readFrom(argument);
    else if (attempt == "connect")
        done = connectTo(atoi(argument));
    else if (attempt == "signal-parent")
        done = kill(getppid(), 0) == 0;
    else if (attempt == "connect-unix")
        done = connectByPath(argument);
    else
        done = tryOnModule(attempt, argument);
    // outcome() reads errno here, so a step added between the attempt and this line must leave
    // errno as it was. A refusal still returns 0: the text carries the result.
    printf("%s\n", outcome(done).constData());
    return 0;
}

} // namespace

// Each layer has a table of attempts and a test that runs child() for each row. Where a refusal is
// expected, the attempt is mostly run without the layer first, to show that the layer is what
// refuses it.
class tst_Confinement : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this before the other tests and does not run them if it fails, so they can rely
    // on the folders, the port and the listeners.
    void initTestCase();
    void seccomp_data();
    void seccomp();
    void landlock_data();
    void landlock();
    void moduleConfinement_data();
    void moduleConfinement();

private:
    QByteArray child(const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_readable, m_writable, m_outside;
    // The listeners stay open for the whole run, since the children connect to them. SOCK_CLOEXEC
    // keeps the descriptors out of the children, which have to reach them by port or path.
    int m_listener = -1;
    int m_port = 0;
    int m_unixListeners[2] = {-1, -1}; // outside, and in its own folder
};

QByteArray tst_Confinement::child(const QStringList &arguments)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), QStringList{QLatin1String(childOption)} + arguments);
    // False also when the child could not be started. One still running after 60 seconds is killed
    // when `process` is destroyed.
    if (!process.waitForFinished(60000))
        return "did not end";
    // Only standard output is compared, with the line's end trimmed: "allowed\n" becomes
    // "allowed".
    return process.readAllStandardOutput().trimmed();
}

void tst_Confinement::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The loop goes over the members' addresses, and the address decides the folder's name. Each
    // folder gets an empty "file" for the rows that read or change one.
    for (QString *folder : {&m_readable, &m_writable, &m_outside}) {
        *folder = m_dir.filePath(folder == &m_readable ? QStringLiteral("readable")
                                 : folder == &m_writable ? QStringLiteral("writable")
                                                         : QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(*folder));
        QFile file(*folder + QStringLiteral("/file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A TCP listener on loopback, which nothing behind the confinement may reach.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(m_listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, so the kernel picks a free one, and getsockname() then tells
    // which.
    QVERIFY(::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    // Nobody calls accept(): the kernel completes connections into the backlog, which is enough
    // for connect() to succeed in the child.
    QVERIFY(::listen(m_listener, 8) == 0);
    QVERIFY(getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    m_port = ntohs(address.sin_port);
    // Unix listeners by path, outside and in the folder it may write to.
    for (int i = 0; i < 2; ++i) {
        m_unixListeners[i] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        qstrncpy(local.sun_path, QFile::encodeName((i == 0 ? m_outside : m_writable) + QStringLiteral("/socket")),
                 sizeof local.sun_path);
        QVERIFY(m_unixListeners[i] >= 0
                && ::bind(m_unixListeners[i], reinterpret_cast<sockaddr *>(&local), sizeof local) == 0
                && ::listen(m_unixListeners[i], 8) == 0);
    }
}

void tst_Confinement::seccomp_data()
{
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<QByteArray>("outcome");
#if !FBD_SANITIZED // the leak check traces its own threads
    QTest::newRow("ptrace") << "ptrace" << QByteArray("refused: EPERM");
#endif
    QTest::newRow("an inet socket") << "inet-socket" << QByteArray("refused: EPERM");
    QTest::newRow("a unix socket") << "unix-socket" << QByteArray("allowed");
    QTest::newRow("a user namespace by unshare") << "unshare" << QByteArray("refused: EPERM");
    QTest::newRow("a user namespace by clone") << "clone-namespace" << QByteArray("refused: EPERM");
    // What a block module may need goes on working.
    QTest::newRow("fork") << "fork" << QByteArray("allowed");
}

// A refused call fails with EPERM and the process carries on to say so.
void tst_Confinement::seccomp()
{
    if (!Confinement::seccompBuilt())
        QSKIP("this build has no seccomp filter");
    QFETCH(QString, attempt);
    // Rows that expect a refusal run twice, except the two for user namespaces: a system may
    // forbid those to unprivileged processes by itself, so their unconfined run proves nothing.
    QFETCH(QByteArray, outcome);
    // Without the filter, the same attempt is allowed: the refusal is the filter's.
    if (outcome != "allowed" && attempt != QLatin1String("unshare")
        && attempt != QLatin1String("clone-namespace"))
        QCOMPARE(child({QStringLiteral("none"), attempt}), QByteArray("allowed"));
    QCOMPARE(child({QStringLiteral("seccomp"), attempt}), outcome);
}

void tst_Confinement::landlock_data()
{
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("outcome");
    QTest::addColumn<int>("abi"); // the least that gives this layer
    QTest::newRow("write in its own folder") << "write" << "writable" << QByteArray("allowed") << 1;
    QTest::newRow("write outside") << "write" << "outside" << QByteArray("refused: EACCES") << 1;
    QTest::newRow("write where it may read") << "write" << "readable" << QByteArray("refused: EACCES") << 1;
    QTest::newRow("read what it is given") << "read" << "readable/file" << QByteArray("allowed") << 1;
    QTest::newRow("read outside") << "read" << "outside/file" << QByteArray("refused: EACCES") << 1;
    // Landlock can restrict TCP connections from ABI 4 on, and signals to processes outside the
    // domain from ABI 6 on. The target is left empty here, as the port is known only at run time.
    QTest::newRow("connect over TCP") << "connect" << "" << QByteArray("refused: EACCES") << 4;
    QTest::newRow("signal its parent") << "signal-parent" << "" << QByteArray("refused: EPERM") << 6;
    // From the ABI whose kernel has the right to resolve unix sockets by path.
    QTest::newRow("connect to a unix socket outside by its path")
        << "connect-unix" << "outside/socket" << QByteArray("refused: EACCES") << 0;
    QTest::newRow("connect to a unix socket in its own folder")
        << "connect-unix" << "writable/socket" << QByteArray("allowed") << 0;
}

void tst_Confinement::landlock()
{
    QFETCH(QString, attempt);
    QFETCH(QString, argument);
    QFETCH(QByteArray, outcome);
    QFETCH(int, abi);
    const quint64 resolveUnix = quint64(1) << 16;
    // A zero in the abi column means the row depends on this right being handled, not on a version
    // number.
    if (abi == 0 && !(Confinement::handledRights(Confinement::landlockAbi()).files & resolveUnix))
        QSKIP("the kernel's Landlock has no right to resolve unix sockets by path");
    // On a kernel with ABI 3, for example, the file rows with 1 run, while the TCP row with 4 and
    // the signal row with 6 are skipped.
    if (Confinement::landlockAbi() < abi)
        QSKIP(qPrintable(QStringLiteral("the kernel's Landlock ABI is %1, below %2")
                             .arg(Confinement::landlockAbi()).arg(abi)));
    const QString target = attempt == QLatin1String("connect") ? QString::number(m_port)
                           : argument.isEmpty() ? QString()
                                                : m_dir.filePath(argument);
    // The order must match the argv positions that runChild() reads, after the option and the
    // layer.
    const QStringList arguments{attempt, target, m_readable, m_writable};
    if (outcome != "allowed")
        QCOMPARE(child(QStringList{QStringLiteral("none")} + arguments), QByteArray("allowed"));
    QCOMPARE(child(QStringList{QStringLiteral("landlock")} + arguments), outcome);
}

void tst_Confinement::moduleConfinement_data()
{
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<bool>("onFile"); // on a file of its own
    QTest::addColumn<QByteArray>("outcome");
    QTest::newRow("chmod") << "chmod" << true << QByteArray("refused: EPERM");
    QTest::newRow("fchmod") << "fchmod" << true << QByteArray("refused: EPERM");
    QTest::newRow("utimensat") << "utimensat" << true << QByteArray("refused: EPERM");
    QTest::newRow("setxattr") << "setxattr" << true << QByteArray("refused: EPERM");
    QTest::newRow("a System V segment") << "shmget" << false << QByteArray("refused: EPERM");
    QTest::newRow("a POSIX message queue") << "mq_open" << false << QByteArray("refused: EPERM");
    QTest::newRow("an inotify watch") << "inotify" << false << QByteArray("refused: EPERM");
    QTest::newRow("fork") << "fork" << false << QByteArray("allowed");
}

// What Landlock does not cover, refused by the filter as it stands with the confinement alone,
// with the capabilities given up: each refused call fails with EPERM, and what a module
// needs goes on working.
void tst_Confinement::moduleConfinement()
{
    if (!Confinement::seccompBuilt())
        QSKIP("this build has no seccomp filter");
    QFETCH(QString, attempt);
    QFETCH(bool, onFile);
    QFETCH(QByteArray, outcome);
    const QString file = m_writable + QStringLiteral("/file");
    const QStringList arguments{attempt, onFile ? file : QString()};
    // A file system without user attributes refuses them by itself.
    const QByteArray without = child(QStringList{QStringLiteral("none")} + arguments);
    // Checked before the comparison with "allowed", which would otherwise fail on such a file
    // system without saying anything about the filter.
    if (attempt == QLatin1String("setxattr") && without == "refused: Operation not supported")
        QSKIP("the test's file system keeps no user attributes");
    if (outcome != "allowed")
        QCOMPARE(without, QByteArray("allowed"));
    // The same attempt on the same file as the unconfined run, which has just shown that the
    // file's owner and mode permit it.
    QCOMPARE(child(QStringList{QStringLiteral("module")} + arguments), outcome);
}

int main(int argc, char *argv[])
{
    // Four arguments guarantee that argv[2] and argv[3] exist for runChild(). The child branches
    // off before a QCoreApplication is built, so the layer goes up in a process that has set up
    // little else.
    if (argc >= 4 && qstrcmp(argv[1], childOption) == 0)
        return runChild(argc, argv);
    // child() needs the application object for applicationFilePath(), the program it starts again.
    QCoreApplication app(argc, argv);
    tst_Confinement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_confinement.moc"
