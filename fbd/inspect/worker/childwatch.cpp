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

#include <dirent.h>
#include <sched.h>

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

    bool reported() const { return m_reportedAt.isValid(); }
    bool ended() const { return m_ended; }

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
// How long a module's process may take from its pipe's end to the teardown of its memory
// for its end to be told before that: the rest is waited for as before.
const qint64 momentNanoseconds = 1000 * 1000;

// A file of /proc, whole, where it is small.
bool readSmall(const char *path, QByteArray *contents)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            contents->append(buffer, int(got));
    }
    ::close(fd);
    return got == 0;
}

// Whether `child` has no descriptor open and holds no lock: a lock taken through a
// descriptor it has closed may still be held through a mapping of its file, until its
// memory is torn down, and one on an open file description (OFDLCK) names no process.
bool holdsNothing(pid_t child)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd", int(child));
    DIR *descriptors = opendir(path);
    if (!descriptors)
        return false;
    bool none = true;
    while (const dirent *entry = readdir(descriptors))
        none = none && entry->d_name[0] == '.';
    closedir(descriptors);
    QByteArray locks;
    if (!none || !readSmall("/proc/locks", &locks))
        return false;
    const QByteArray pid = QByteArray::number(int(child));
    for (const QByteArray &line : locks.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.contains("OFDLCK") || words.contains(pid))
            return false;
    }
    return true;
}

QString callFailure(const char *what, const char *call)
{
    return QLatin1String(what) + QLatin1String(call) + QStringLiteral(": ")
        + QString::fromLocal8Bit(strerror(errno));
}

enum class Moment { TearingDown, Reaped, Neither };

// Whether the process made its way out past its memory within a moment of its report,
// and ended well, or has been reaped (with `status`): looked at between yields of this
// CPU, for as long as its exit takes before its memory is torn down.
Moment endWithinMoment(pid_t child, int *status)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.nsecsElapsed() < momentNanoseconds) {
        if (tearingDown(child))
            return Moment::TearingDown;
        if (waitpid(child, status, WNOHANG) == child)
            return Moment::Reaped;
        sched_yield();
    }
    return Moment::Neither;
}

} // namespace

End watch(pid_t child, int from, quint64 request, int channel, int tasks, int notItsTasks,
          bool whenEnded, Ending *previous)
{
    fcntl(from, F_SETFL, fcntl(from, F_GETFL) | O_NONBLOCK);
    const int exited = int(syscall(SYS_pidfd_open, child, 0));
    Watch watch(child, request, channel);
    bool reading = true;
    End end;
    end.status = unwaitedStatus;
    for (;;) {
        pollfd ready[3] = {{reading ? from : -1, POLLIN, 0}, {exited, POLLIN, 0},
                           {previous->exited, POLLIN, 0}};
        // Without a descriptor for its end, or with tasks to count, it is looked at in slices.
        int slice = tasks > 0 || exited < 0 ? taskCountEvery : -1;
        const qint64 left = watch.leftToEnd();
        if (left == 0)
            watch.end(ExitCauses::ofTimeout("end", endAfterReportSeconds));
        else if (left > 0 && (slice < 0 || left < slice))
            slice = int(left);
        if (poll(ready, 3, slice) < 0 && errno != EINTR) {
            // Nothing more can be heard of it: ended, and told so, never as a clean end.
            watch.end(callFailure("could not be watched: ", "poll"));
            if (!reapBlocking(child, &end.status))
                watch.end(callFailure("could not be waited for: ", "waitpid"));
            break;
        }
        if (reading && ready[0].revents)
            reading = watch.readFrom(from);
        if (previous->pid > 0 && ready[2].revents)
            reap(previous, false);
        const int notItsNow = notItsTasks + (previous->pid > 0 ? 1 : 0);
        if (tasks > 0 && ModuleChild::tasksNow() - notItsNow >= tasks) {
            watch.end(QStringLiteral("reached its task limit of %1").arg(tasks));
            // Every process of the namespace but its first and this one.
            kill(-1, SIGKILL);
        }
        // Its pipe closed after its report: the last thing it does before its end.
        if (whenEnded && !reading && exited >= 0 && watch.reported() && !watch.ended()) {
            whenEnded = false; // looked for once
            const Moment moment = endWithinMoment(child, &end.status);
            if (moment == Moment::Reaped)
                break;
            if (moment == Moment::TearingDown) {
                end.status = 0;
                end.ending = Ending{child, exited};
                break;
            }
        }
        const pid_t got = waitpid(child, &end.status, WNOHANG);
        if (got == child)
            break;
        if (got < 0 && errno != EINTR) {
            end.status = unwaitedStatus;
            watch.end(callFailure("could not be waited for: ", "waitpid"));
            break;
        }
    }
    // What it wrote before it ended; a process it left that writes later is not heard.
    if (reading)
        watch.readFrom(from);
    ::close(from);
    if (exited >= 0 && end.ending.pid < 0)
        ::close(exited);
    reap(previous, true);
    return end;
}

bool tearingDown(pid_t child)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", int(child));
    QByteArray stat;
    if (!readSmall(path, &stat))
        return false;
    // The fields after the name, which may hold anything, from the third on.
    const int named = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(named + 2).split(' ');
    if (named < 0 || fields.size() < 50)
        return false;
    // Its state, its tasks, the size of its memory, its exit status: one task left, in
    // its exit and past its memory (a process that runs has some), leaving with a clean
    // exit, and not yet to be reaped (a zombie's wait tells).
    const QByteArray state = fields.at(0);
    if (state == "Z" || state == "X" || fields.at(17) != "1" || fields.at(20) != "0"
        || fields.at(49).trimmed() != "0")
        return false;
    // The status is shown as 0 to a process that may not trace it: one that may reads
    // its personality.
    snprintf(path, sizeof path, "/proc/%d/personality", int(child));
    QByteArray personality;
    if (!readSmall(path, &personality) || personality.isEmpty())
        return false;
    return holdsNothing(child);
}

bool reap(Ending *ending, bool block, int *status)
{
    if (ending->pid <= 0)
        return true;
    int own = 0;
    pid_t got;
    while ((got = waitpid(ending->pid, status ? status : &own, block ? 0 : WNOHANG)) < 0
           && errno == EINTR) {}
    if (got == 0)
        return false;
    if (got < 0 && status)
        *status = unwaitedStatus;
    if (ending->exited >= 0)
        ::close(ending->exited);
    *ending = Ending();
    return true;
}

} // namespace ChildWatch
