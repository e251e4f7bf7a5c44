// The worker on Windows: created suspended, put in a job object of its own and only then
// let run, so that nothing it or a module starts is ever outside the job; ended by ending
// the job, which takes every process in it.  There is no sandbox and no subreaper: the job
// object does the subreaper's work.  Only the worker's own pipe ends (and the stage page's
// section) are inherited, whatever other handles are inheritable at that moment: the
// pool's threads start workers at the same time.

#include "process/workerprocess.h"

#include "channel/exitcode.h"

#include <QtCore/qatomic.h>
#include <QtCore/qrandom.h>

#include <qt_windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int errorTailBytes = 4096;
// How long a worker's pipes may stay open after it ended (everything in its job is ended
// by then, so only a process that escaped the job can hold them).
const DWORD drainMilliseconds = 2000;

QString systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return message;
}

QString lastError(const char *what)
{
    return QLatin1String(what) + QStringLiteral(": ") + systemMessage(GetLastError());
}

// One argument as the C runtime's command-line parser reads it back.
QString quoted(const QString &argument)
{
    const auto special = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('"');
    };
    if (!argument.isEmpty() && std::none_of(argument.begin(), argument.end(), special))
        return argument;
    QString text = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"'))
            backslashes = backslashes * 2 + 1;
        text += QString(backslashes, QLatin1Char('\\')) + c;
        backslashes = 0;
    }
    return text + QString(backslashes * 2, QLatin1Char('\\')) + QLatin1Char('"');
}

void closeHandle(HANDLE *handle)
{
    if (*handle && *handle != INVALID_HANDLE_VALUE)
        CloseHandle(*handle);
    *handle = nullptr;
}

// What the worker writes on one of its standard streams, read without blocking: our end
// of a pipe with an overlapped read outstanding until the pipe breaks.
class PipeReader
{
public:
    PipeReader() { m_overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~PipeReader()
    {
        close();
        closeHandle(&m_overlapped.hEvent);
    }
    PipeReader(const PipeReader &) = delete;
    PipeReader &operator=(const PipeReader &) = delete;

    // The pipe, and its other end for the worker (inheritable, for the worker only).
    bool open(HANDLE *workerEnd, QString *error)
    {
        static QAtomicInt serial;
        const QString name = QStringLiteral("\\\\.\\pipe\\fbd-inspect-%1-%2-%3")
                                 .arg(GetCurrentProcessId()).arg(serial.fetchAndAddRelaxed(1))
                                 .arg(QRandomGenerator::system()->generate64(), 0, 16);
        const std::wstring wide = name.toStdWString();
        // One instance, so that once the worker's end is open nobody else can connect.
        m_pipe = CreateNamedPipeW(wide.c_str(),
                                  PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                  0, 65536, 0, nullptr);
        if (m_pipe == INVALID_HANDLE_VALUE) {
            m_pipe = nullptr;
            *error = lastError("cannot make a pipe for the worker");
            return false;
        }
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        *workerEnd = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
        if (*workerEnd == INVALID_HANDLE_VALUE) {
            *workerEnd = nullptr;
            *error = lastError("cannot open a pipe for the worker");
            return false;
        }
        return true;
    }

    HANDLE event() const { return m_overlapped.hEvent; }
    bool pending() const { return m_pending; }
    bool closed() const { return !m_pipe; }

    // Appends what has arrived, up to a bound (a worker that never stops writing must
    // not keep us here); true if anything did.
    bool collect(QByteArray *into)
    {
        bool got = false;
        for (int reads = 0; m_pipe && reads < 16; ++reads) {
            if (!m_pending) {
                ResetEvent(m_overlapped.hEvent);
                if (!ReadFile(m_pipe, m_buffer, sizeof m_buffer, nullptr, &m_overlapped)
                    && GetLastError() != ERROR_IO_PENDING) {
                    close(); // broken: the last writer is gone
                    break;
                }
                m_pending = true;
            }
            DWORD count = 0;
            if (!GetOverlappedResult(m_pipe, &m_overlapped, &count, FALSE)) {
                if (GetLastError() == ERROR_IO_INCOMPLETE)
                    break;
                m_pending = false;
                close();
                break;
            }
            m_pending = false;
            into->append(m_buffer, int(count));
            got = got || count > 0;
        }
        return got;
    }

    void close()
    {
        if (!m_pipe)
            return;
        if (m_pending) {
            // The buffer is the system's until the read is over.
            DWORD count = 0;
            CancelIoEx(m_pipe, &m_overlapped);
            GetOverlappedResult(m_pipe, &m_overlapped, &count, TRUE);
            m_pending = false;
        }
        closeHandle(&m_pipe);
    }

private:
    HANDLE m_pipe = nullptr;
    OVERLAPPED m_overlapped = {};
    bool m_pending = false;
    char m_buffer[4096];
};

// The children's handles for one start, closed in this process once it has started.
struct WorkerEnds
{
    HANDLE in = nullptr, out = nullptr, err = nullptr;
    ~WorkerEnds()
    {
        closeHandle(&in);
        closeHandle(&out);
        closeHandle(&err);
    }
};

// Said once in a run, however many workers find it so.
QAtomicInt saidNoJob;

// The job every process of the worker is in: closing its last handle ends them all, so
// that not even the end of this program leaves one behind; a crash in any of them ends
// that process at once, with no error box.
HANDLE createJob(QString *error)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        *error = lastError("cannot make a job object for the worker");
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        *error = lastError("cannot set the worker's job object to end with this program");
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// The worker, created suspended with `ends` as its standard streams and no handle of
// ours but those and `descriptor` (-1: none).
bool createSuspended(const QStringList &command, const WorkerEnds &ends, int descriptor,
                     PROCESS_INFORMATION *created, QString *error)
{
    std::vector<HANDLE> handles{ends.in, ends.out, ends.err};
    if (descriptor != -1)
        handles.push_back(reinterpret_cast<HANDLE>(quintptr(descriptor)));
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributeMemory(size);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeMemory.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)
        || !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                      handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        *error = lastError("cannot name the worker's handles");
        return false;
    }
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = ends.in;
    startup.StartupInfo.hStdOutput = ends.out;
    startup.StartupInfo.hStdError = ends.err;
    startup.lpAttributeList = attributes;

    QStringList arguments;
    for (const QString &argument : command)
        arguments << quoted(argument);
    std::wstring commandLine = arguments.join(QLatin1Char(' ')).toStdWString();
    const std::wstring program = QString(command.value(0)).replace(QLatin1Char('/'), QLatin1Char('\\'))
                                     .toStdWString();
    const BOOL made = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                     CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT
                                         | EXTENDED_STARTUPINFO_PRESENT,
                                     nullptr, nullptr, &startup.StartupInfo, created);
    DeleteProcThreadAttributeList(attributes);
    if (!made) {
        *error = lastError("cannot start the worker");
        return false;
    }
    return true;
}

} // namespace

struct WorkerProcess::Private
{
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE input = nullptr; // our end of its standard input
    PipeReader output, errors;
    bool started = false;
    bool exited = false; // the process is gone; its pipes are being read to their end

    bool openPipes(WorkerEnds *ends, QString *error);
    bool assignToJob(const PROCESS_INFORMATION &created, QString *error);
};

bool WorkerProcess::Private::openPipes(WorkerEnds *ends, QString *error)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE ourInput = nullptr;
    if (!CreatePipe(&ends->in, &ourInput, &inherited, 65536)) {
        *error = lastError("cannot make a pipe for the worker");
        return false;
    }
    input = ourInput;
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    return output.open(&ends->out, error) && errors.open(&ends->err, error);
}

// False, with the worker ended, when it cannot go into its job.
bool WorkerProcess::Private::assignToJob(const PROCESS_INFORMATION &created, QString *error)
{
    if (AssignProcessToJobObject(job, created.hProcess))
        return true;
    const DWORD failure = GetLastError();
    BOOL inJob = FALSE;
    // Before Windows 8 a job holds no job inside it: the run goes on without one, as
    // it would on Linux without its sandbox, and says so.
    if (failure == ERROR_ACCESS_DENIED && IsProcessInJob(GetCurrentProcess(), nullptr, &inJob)
        && inJob) {
        if (saidNoJob.testAndSetRelaxed(0, 1))
            fprintf(stderr, "fbd-inspect: no job object: this program runs in a job that "
                            "allows none inside it; what a module starts may outlive its "
                            "worker\n");
        closeHandle(&job);
        return true;
    }
    *error = QStringLiteral("cannot put the worker in its job object: ") + systemMessage(failure);
    TerminateProcess(created.hProcess, 1);
    CloseHandle(created.hThread);
    WaitForSingleObject(created.hProcess, INFINITE);
    closeHandle(&process);
    return false;
}

WorkerProcess::WorkerProcess() : d(new Private) {}

WorkerProcess::WorkerProcess(void *job) : d(new Private)
{
    d->job = job;
}

WorkerProcess::~WorkerProcess()
{
    end();
}

bool WorkerProcess::start(const QStringList &command, int descriptor, bool sandboxed,
                          const QByteArrayList &environment, const QString &ownFolder)
{
    Q_UNUSED(sandboxed);
    Q_UNUSED(ownFolder);
    // The worker inherits the run's environment: see the header.
    Q_UNUSED(environment);
    if (!d->job)
        d->job = createJob(&m_error);
    if (!d->job)
        return false;
    WorkerEnds ends;
    if (!d->openPipes(&ends, &m_error))
        return false;
    PROCESS_INFORMATION created = {};
    if (!createSuspended(command, ends, descriptor, &created, &m_error))
        return false;
    d->process = created.hProcess;
    if (!d->assignToJob(created, &m_error))
        return false;
    const bool resumed = ResumeThread(created.hThread) != DWORD(-1);
    CloseHandle(created.hThread);
    if (!resumed) {
        m_error = lastError("cannot let the worker run");
        TerminateProcess(d->process, 1);
        WaitForSingleObject(d->process, INFINITE);
        closeHandle(&d->process);
        return false;
    }
    d->started = true;
    return true;
}

bool WorkerProcess::write(const QByteArray &bytes)
{
    if (!running() || !d->input)
        return false;
    // The pipe holds far more than the requests that can be under way at a time.
    DWORD written = 0;
    return WriteFile(d->input, bytes.constData(), DWORD(bytes.size()), &written, nullptr)
        && written == DWORD(bytes.size());
}

void WorkerProcess::closeInput()
{
    closeHandle(&d->input);
}

bool WorkerProcess::running() const
{
    return d->started && !d->exited;
}

WorkerProcess::Event WorkerProcess::wait(int milliseconds, QByteArray *output)
{
    if (!d->started)
        return Ended;
    auto collect = [&]() {
        QByteArray said;
        if (d->errors.collect(&said))
            m_errorTail = (m_errorTail + said).right(errorTailBytes);
        return d->output.collect(output);
    };
    if (collect())
        return Output;
    if (!d->exited) {
        HANDLE handles[3] = {d->process};
        DWORD count = 1;
        for (PipeReader *pipe : {&d->output, &d->errors}) {
            if (pipe->pending())
                handles[count++] = pipe->event();
        }
        WaitForMultipleObjects(count, handles, FALSE, DWORD(std::max(0, milliseconds)));
        if (collect())
            return Output;
        if (WaitForSingleObject(d->process, 0) != WAIT_OBJECT_0)
            return Quiet;
        d->exited = true;
        // What it started goes with it, and with them the last writers on its pipes.
        if (d->job)
            TerminateJobObject(d->job, 1);
    }
    // Gone: what it wrote, to the end of its pipes.
    const DWORD until = GetTickCount() + drainMilliseconds;
    while (!d->output.closed() || !d->errors.closed()) {
        const bool got = collect();
        if (got)
            return Output;
        HANDLE handles[2];
        DWORD count = 0;
        for (PipeReader *pipe : {&d->output, &d->errors}) {
            if (pipe->pending())
                handles[count++] = pipe->event();
        }
        const DWORD now = GetTickCount();
        if (count == 0 || int(until - now) <= 0)
            break;
        WaitForMultipleObjects(count, handles, FALSE, until - now);
    }
    d->output.close();
    d->errors.close();
    DWORD code = 0;
    GetExitCodeProcess(d->process, &code);
    m_exit = exitFromExitCode(code);
    d->started = false;
    return Ended;
}

void WorkerProcess::end()
{
    // Whether it had ended by itself before it is ended here: then its exit stands as it
    // was, never as a worker that was ended.
    const bool endedAlready = d->started
        && (d->exited || WaitForSingleObject(d->process, 0) == WAIT_OBJECT_0);
    if (d->job) {
        // Ends the worker and everything it started.
        TerminateJobObject(d->job, 1);
        closeHandle(&d->job);
    }
    closeHandle(&d->input);
    if (d->started) {
        if (!d->exited)
            TerminateProcess(d->process, 1);
        WaitForSingleObject(d->process, 5000);
        DWORD code = 0;
        GetExitCodeProcess(d->process, &code);
        m_exit = exitFromExitCode(code);
        if (!endedAlready)
            m_exit.signalled = true;
        d->started = false;
    }
    d->output.close();
    d->errors.close();
    closeHandle(&d->process);
}

// The job objects hold every worker, and are closed with the run however it ends.
bool WorkerProcess::reserveSlots(int)
{
    return true;
}

void WorkerProcess::endAllFromSignalHandler() {}
