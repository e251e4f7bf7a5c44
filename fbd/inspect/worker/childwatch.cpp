#include "worker/childwatch.h"

#include "channel/descriptorio.h"
#include "channel/exitcauses.h"
#include "channel/protocol.h"
#include "worker/modulechild.h"

#include <QtCore/qelapsedtimer.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How often a module's tasks are counted while it runs, in milliseconds.
const int taskCountEvery = 10;
// After its report a module's process has nothing left to do but end; what this process
// does after its end (the sweep of what it left) is not counted.
const int endAfterReportSeconds = 5;

class Watch
{
public:
    Watch(pid_t child, quint64 request, int channel) : m_child(child), m_request(request), m_channel(channel) {}

    // Passes on every whole message read so far; false once the module is to end.
    bool pass(const char *bytes, qint64 size)
    {
        m_reader.feed(bytes, size);
        for (;;) {
            Protocol::Message message;
            switch (m_reader.next(&message)) {
            case Protocol::Reader::NeedMore:
                return true;
            case Protocol::Reader::Unreadable:
                return end(ExitCauses::ofUnreadable(false, m_reader.offending()));
            case Protocol::Reader::TooLarge:
                return end(ExitCauses::ofUnreadable(true, QByteArray()));
            case Protocol::Reader::Complete:
                break;
            }
            const bool own = message.type == Protocol::Type::Stage || message.type == Protocol::Type::Dying
                || message.type == Protocol::Type::Report;
            if (!own)
                return end(QStringLiteral("sent ") + Protocol::describe(message));
            if (message.request != m_request)
                return end(QStringLiteral("sent ") + Protocol::describe(message)
                           + QStringLiteral(" for another request"));
            if (message.type == Protocol::Type::Report && !m_reportedAt.isValid())
                m_reportedAt.start();
            writeAll(m_channel, Protocol::encode(message.type, message.request, message.body));
        }
    }

    // Says why the module ends, and ends its process.
    bool end(const QString &cause)
    {
        if (!m_ended) {
            writeAll(m_channel, Protocol::encode(Protocol::Type::Dying, m_request, cause.toUtf8()));
            kill(m_child, SIGKILL);
        }
        m_ended = true;
        return false;
    }

    // Reads what there is; false at the pipe's end or once the module is to end.
    bool readFrom(int fd)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                if (!pass(buffer, got))
                    return false;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return got < 0 && errno == EAGAIN;
        }
    }

    // Milliseconds left for the process to end after its report; -1 before the report.
    qint64 leftToEnd() const
    {
        return m_reportedAt.isValid()
            ? std::max<qint64>(0, endAfterReportSeconds * 1000 - m_reportedAt.elapsed()) : -1;
    }

private:
    QElapsedTimer m_reportedAt;
    pid_t m_child;
    quint64 m_request;
    int m_channel;
    Protocol::Reader m_reader;
    bool m_ended = false;
};

// Waits for `child` whatever comes; false if it cannot be waited for.
bool reapBlocking(pid_t child, int *status)
{
    for (;;) {
        const pid_t got = waitpid(child, status, 0);
        if (got == child)
            return true;
        if (got < 0 && errno != EINTR) {
            *status = SIGKILL;
            return false;
        }
    }
}

} // namespace

namespace ChildWatch {

namespace {

// The wait status of a process that could not be waited for: not one that ended well.
const int unwaitedStatus = SIGKILL;

QString callFailure(const char *what, const char *call)
{
    return QLatin1String(what) + QLatin1String(call) + QStringLiteral(": ")
        + QString::fromLocal8Bit(strerror(errno));
}

} // namespace

int watch(pid_t child, int from, quint64 request, int channel, int tasks, int notItsTasks)
{
    fcntl(from, F_SETFL, fcntl(from, F_GETFL) | O_NONBLOCK);
    const int exited = int(syscall(SYS_pidfd_open, child, 0));
    Watch watch(child, request, channel);
    bool reading = true;
    int status = unwaitedStatus;
    for (;;) {
        pollfd ready[2] = {{reading ? from : -1, POLLIN, 0}, {exited, POLLIN, 0}};
        // Without a descriptor for its end, or with tasks to count, it is looked at in slices.
        int slice = tasks > 0 || exited < 0 ? taskCountEvery : -1;
        const qint64 left = watch.leftToEnd();
        if (left == 0)
            watch.end(ExitCauses::ofTimeout("end", endAfterReportSeconds));
        else if (left > 0 && (slice < 0 || left < slice))
            slice = int(left);
        if (poll(ready, 2, slice) < 0 && errno != EINTR) {
            // Nothing more can be heard of it: ended, and told so, never as a clean end.
            watch.end(callFailure("could not be watched: ", "poll"));
            if (!reapBlocking(child, &status))
                watch.end(callFailure("could not be waited for: ", "waitpid"));
            break;
        }
        if (reading && ready[0].revents)
            reading = watch.readFrom(from);
        if (tasks > 0 && ModuleChild::tasksNow() - notItsTasks >= tasks) {
            watch.end(QStringLiteral("reached its task limit of %1").arg(tasks));
            // Every process of the namespace but its first and this one.
            kill(-1, SIGKILL);
        }
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child)
            break;
        if (got < 0 && errno != EINTR) {
            status = unwaitedStatus;
            watch.end(callFailure("could not be waited for: ", "waitpid"));
            break;
        }
    }
    // What it wrote before it ended; a process it left that writes later is not heard.
    if (reading)
        watch.readFrom(from);
    ::close(from);
    if (exited >= 0)
        ::close(exited);
    return status;
}

} // namespace ChildWatch
