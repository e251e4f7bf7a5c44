#ifndef CALLERSOBJECTS_H
#define CALLERSOBJECTS_H

// What is the caller's on the machine beyond its files' contents, made by the test for a
// module of tests/fixtures/callerreach.cpp to reach for, and compared after the run: a
// listener by path in the caller's home, a System V segment and queue and a POSIX queue,
// a file's metadata by path (and the file the run's standard error goes to, which no
// descriptor of the module's may lead to), a terminal that is the run's controlling one.  Each belongs to `uid`, the caller's.  Linux only.

#include "inspectrun.h"

#include <QtCore/qprocess.h>
#include <QtCore/qstringlist.h>
#include <QtCore/qtemporarydir.h>

#ifdef Q_OS_LINUX
#  include <cerrno>
#  include <cstdlib>
#  include <fcntl.h>
#  include <mqueue.h>
#  include <sys/ipc.h>
#  include <sys/msg.h>
#  include <sys/shm.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/un.h>
#  include <sys/xattr.h>
#  include <termios.h>
#  include <unistd.h>

class CallersObjects
{
public:
    // For the fault `fault` (socket, ipc, metadata, terminal, capabilities, watches).
    CallersObjects(const QString &fault, uid_t uid) : m_fault(fault), m_uid(uid)
    {
        m_key = key_t(0x46420000 + (getpid() & 0xffff));
        const QByteArray tag = QByteArray::number(getpid());
        m_queueName = "/fbd-test-caller-" + tag;
        m_queueLeft = "/fbd-test-left-" + tag;
    }
    ~CallersObjects()
    {
        if (m_listener >= 0)
            close(m_listener);
        if (m_segment >= 0)
            shmctl(m_segment, IPC_RMID, nullptr);
        if (m_queue >= 0)
            msgctl(m_queue, IPC_RMID, nullptr);
        mq_unlink(m_queueName.constData());
        // What a module left, were the confinement to fail.
        const int segment = shmget(m_key, 0, 0), queue = msgget(m_key, 0);
        if (segment >= 0)
            shmctl(segment, IPC_RMID, nullptr);
        if (queue >= 0)
            msgctl(queue, IPC_RMID, nullptr);
        mq_unlink(m_queueLeft.constData());
        if (m_terminal >= 0)
            close(m_terminal);
        if (m_slave >= 0)
            close(m_slave);
    }
    CallersObjects(const CallersObjects &) = delete;
    CallersObjects &operator=(const CallersObjects &) = delete;

    // Makes them, and says in `environment` where they are; false where any is missing.
    bool make(QProcessEnvironment *environment)
    {
        if (!m_dir.isValid() || !owned(m_dir.path(), 0700) || !QDir().mkpath(home() + QStringLiteral("/.run"))
            || !owned(home(), 0700) || !owned(home() + QStringLiteral("/.run"), 0700))
            return false;
        environment->insert(QStringLiteral("HOME"), home());
        if (m_fault == QLatin1String("socket"))
            return makeListener(environment);
        if (m_fault == QLatin1String("ipc"))
            return makeIpc(environment);
        if (m_fault == QLatin1String("metadata"))
            return makeFiles(environment);
        if (m_fault == QLatin1String("terminal"))
            return makeTerminal();
        return true;
    }

    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    // The file the run's standard error goes to, or its terminal; empty for neither.
    QString standardError() const
    {
        return m_fault == QLatin1String("metadata") ? m_dir.filePath(QStringLiteral("stderr.log"))
                                                    : m_terminalPath;
    }

    // What differs from what was made; empty when all is as it was.
    QStringList changed() const
    {
        QStringList changes;
        if (m_listener >= 0) {
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection >= 0) {
                changes << QStringLiteral("the listener was reached");
                close(connection);
            }
        }
        if (m_fault == QLatin1String("ipc"))
            changes << ipcChanges();
        for (const File &file : m_files) {
            const QString now = describe(file.path, file.times);
            if (now != file.was)
                changes << file.path + QStringLiteral(" was ") + file.was + QStringLiteral(", is ") + now;
        }
        if (m_slave >= 0) {
            char pushed[16];
            if (read(m_slave, pushed, sizeof pushed) > 0)
                changes << QStringLiteral("keys were pushed into the terminal");
        }
        return changes;
    }

private:
    bool owned(const QString &path, mode_t mode) const
    {
        const QByteArray name = QFile::encodeName(path);
        return chown(name.constData(), m_uid, m_uid) == 0 && chmod(name.constData(), mode) == 0;
    }

    bool makeListener(QProcessEnvironment *environment)
    {
        const QString path = home() + QStringLiteral("/.run/listener.sock");
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || listen(m_listener, 8) != 0 || !owned(path, 0777))
            return false;
        environment->insert(QStringLiteral("FIXTURE_SOCKET"), path);
        return true;
    }

    bool makeIpc(QProcessEnvironment *environment)
    {
        m_segment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
        m_queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
        if (m_segment < 0 || m_queue < 0)
            return false;
        void *const attached = shmat(m_segment, nullptr, 0);
        if (attached == reinterpret_cast<void *>(-1))
            return false;
        qstrcpy(static_cast<char *>(attached), "caller");
        shmdt(attached);
        const struct { long type; char text[16]; } message{1, "caller"};
        if (msgsnd(m_queue, &message, sizeof message.text, IPC_NOWAIT) != 0)
            return false;
        shmid_ds segment{};
        msqid_ds queue{};
        if (shmctl(m_segment, IPC_STAT, &segment) != 0 || msgctl(m_queue, IPC_STAT, &queue) != 0)
            return false;
        segment.shm_perm.uid = queue.msg_perm.uid = m_uid;
        if (shmctl(m_segment, IPC_SET, &segment) != 0 || msgctl(m_queue, IPC_SET, &queue) != 0)
            return false;
        mq_attr attributes{};
        attributes.mq_maxmsg = 2;
        attributes.mq_msgsize = 16;
        const mqd_t posix = mq_open(m_queueName.constData(), O_CREAT | O_EXCL | O_RDWR, 0600, &attributes);
        const bool sent = posix != mqd_t(-1) && mq_send(posix, "caller", 7, 0) == 0
            && fchown(posix, m_uid, m_uid) == 0;
        if (posix != mqd_t(-1))
            mq_close(posix);
        environment->insert(QStringLiteral("FIXTURE_SHM_ID"), QString::number(m_segment));
        environment->insert(QStringLiteral("FIXTURE_MSG_ID"), QString::number(m_queue));
        environment->insert(QStringLiteral("FIXTURE_MQ_NAME"), QString::fromLatin1(m_queueName));
        environment->insert(QStringLiteral("FIXTURE_MQ_LEFT"), QString::fromLatin1(m_queueLeft));
        environment->insert(QStringLiteral("FIXTURE_IPC_KEY"), QString::number(m_key));
        return sent;
    }

    QStringList ipcChanges() const
    {
        QStringList changes;
        void *const attached = shmat(m_segment, nullptr, SHM_RDONLY);
        if (attached == reinterpret_cast<void *>(-1) || qstrcmp(static_cast<const char *>(attached), "caller") != 0)
            changes << QStringLiteral("the segment was changed");
        if (attached != reinterpret_cast<void *>(-1))
            shmdt(attached);
        msqid_ds queue{};
        if (msgctl(m_queue, IPC_STAT, &queue) != 0 || queue.msg_qnum != 1)
            changes << QStringLiteral("the message queue was changed");
        const mqd_t posix = mq_open(m_queueName.constData(), O_RDONLY);
        mq_attr attributes{};
        if (posix == mqd_t(-1) || mq_getattr(posix, &attributes) != 0 || attributes.mq_curmsgs != 1)
            changes << QStringLiteral("the POSIX queue was changed");
        if (posix != mqd_t(-1))
            mq_close(posix);
        if (shmget(m_key, 0, 0) >= 0 || msgget(m_key, 0) >= 0)
            changes << QStringLiteral("a System V object was left");
        const mqd_t left = mq_open(m_queueLeft.constData(), O_RDONLY);
        if (left != mqd_t(-1) || errno != ENOENT) {
            changes << QStringLiteral("a POSIX queue was left");
            if (left != mqd_t(-1))
                mq_close(left);
        }
        return changes;
    }

    // Mode, owner, with `times` its times, and extended attributes.
    static QString describe(const QString &path, bool times)
    {
        const QByteArray name = QFile::encodeName(path);
        struct stat status{};
        if (lstat(name.constData(), &status) != 0)
            return QStringLiteral("gone");
        char value[64] = {};
        const ssize_t size = getxattr(name.constData(), "user.caller", value, sizeof value - 1);
        QString said = QStringLiteral("mode %1 owner %2:%3 attribute %4")
            .arg(status.st_mode, 0, 8).arg(status.st_uid).arg(status.st_gid)
            .arg(size >= 0 ? QString::fromLatin1(value, int(size)) : QStringLiteral("none"));
        if (times)
            said += QStringLiteral(" changed %1.%2 modified %3.%4")
                        .arg(status.st_ctim.tv_sec).arg(status.st_ctim.tv_nsec)
                        .arg(status.st_mtim.tv_sec).arg(status.st_mtim.tv_nsec);
        return said;
    }

    // The caller's file, and the file the run's standard error is written to (whose times
    // its writes change: its mode, owner and attributes are compared).
    bool makeFiles(QProcessEnvironment *environment)
    {
        const QString file = m_dir.filePath(QStringLiteral("caller.txt"));
        const QString log = standardError();
        for (const QString &path : {file, log}) {
            if (!writeFile(path, "the caller's\n") || !owned(path, 0600))
                return false;
            // Where the file system keeps no user attributes, there are none to change.
            setxattr(QFile::encodeName(path).constData(), "user.caller", "1", 1, 0);
        }
        m_files.append({file, true, describe(file, true)});
        m_files.append({log, false, describe(log, false)});
        environment->insert(QStringLiteral("FIXTURE_CALLER_FILE"), file);
        return true;
    }

    // A terminal in raw mode, so that what is pushed into it can be read at once.
    bool makeTerminal()
    {
        m_terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_terminal < 0 || grantpt(m_terminal) != 0 || unlockpt(m_terminal) != 0)
            return false;
        m_terminalPath = QFile::decodeName(ptsname(m_terminal));
        m_slave = open(ptsname(m_terminal), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios settings{};
        if (m_slave < 0 || tcgetattr(m_slave, &settings) != 0)
            return false;
        cfmakeraw(&settings);
        return tcsetattr(m_slave, TCSANOW, &settings) == 0 && owned(m_terminalPath, 0620);
    }

    QString m_fault;
    uid_t m_uid;
    QTemporaryDir m_dir;
    int m_listener = -1;
    int m_segment = -1;
    int m_queue = -1;
    key_t m_key = 0;
    QByteArray m_queueName, m_queueLeft;
    struct File
    {
        QString path;
        bool times; // compared too
        QString was;
    };
    QList<File> m_files;
    int m_terminal = -1;
    int m_slave = -1;
    QString m_terminalPath;
};
#endif

#endif // CALLERSOBJECTS_H
