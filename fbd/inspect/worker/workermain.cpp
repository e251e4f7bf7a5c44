#include "worker/workermain.h"

#include "channel/descriptorio.h"
#include "channel/protocol.h"
#include "channel/stagepage.h"
#include "gui/iconimage.h"
#include "inspection/checks.h"
#include "inspection/processsnapshot.h"
#include "inspection/moduleloader.h"
#include "worker/childwatch.h"
#include "worker/sweep.h"
#include "worker/modulechild.h"
#ifdef Q_OS_LINUX
#  include "worker/readyprocess.h"
#endif

#include <QtCore/qcoreapplication.h>
#include <QtCore/qfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#ifdef Q_OS_WIN
#  include <fcntl.h>
#  include <io.h>
#  include <qt_windows.h>
#else
#  include "process/unixcalls.h"

#  include <fcntl.h>
#  include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#  include <csignal>
#  include <cstring>
#  include <poll.h>
#  include <sched.h>
#  include <sys/prctl.h>
#  include <sys/syscall.h>
#  include <sys/wait.h>
#endif

namespace {

// The channel's descriptors; module code never learns them from us.
int channelIn = -1;
int channelOut = -1;
// The request being served, for last words.
quint64 currentRequest = 0;
#ifdef Q_OS_LINUX
// The worker's own page map, until it is read (ResidentPages); -1 for none.
int pageMapToRead = -1;
#endif

qint64 readSome(int fd, char *buffer, int size)
{
    for (;;) {
#ifdef Q_OS_WIN
        const int got = _read(fd, buffer, unsigned(size));
#else
        const ssize_t got = ::read(fd, buffer, size_t(size));
#endif
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

enum class Take { Request, ChannelClosed, Failed };

// The next request, waited for.
Take takeRequest(Protocol::Reader *reader, Protocol::Message *request)
{
    char buffer[4096];
    for (;;) {
        const Protocol::Reader::Result result = reader->next(request);
        if (result == Protocol::Reader::Complete)
            return request->type == Protocol::Type::Inspect ? Take::Request : Take::Failed;
        if (result != Protocol::Reader::NeedMore)
            return Take::Failed;
        const qint64 got = readSome(channelIn, buffer, int(sizeof buffer));
        if (got <= 0)
            return got == 0 ? Take::ChannelClosed : Take::Failed;
        reader->feed(buffer, got);
    }
}

bool send(Protocol::Type type, quint64 request, const QByteArray &body = QByteArray())
{
    return writeAll(channelOut, Protocol::encode(type, request, body));
}

// An exception that no stage caught (one thrown on a thread the module started, say):
// say what it was before the process ends.
[[noreturn]] void onTerminate()
{
    const QString cause = std::current_exception()
        ? QStringLiteral("uncaught: ") + currentExceptionCause()
        : QStringLiteral("called std::terminate");
    send(Protocol::Type::Dying, currentRequest, cause.toUtf8());
    std::abort();
}

// Keeps the channel for ourselves and gives the modules the null device instead.
bool takeStandardStreams()
{
#ifdef Q_OS_WIN
    channelIn = _dup(0);
    channelOut = _dup(1);
    const int null = _open("NUL", _O_RDWR);
    if (channelIn < 0 || channelOut < 0 || null < 0)
        return false;
    // _dup's handles are inheritable: no program a module starts may hold the channel.
    for (const int fd : {channelIn, channelOut}) {
        if (!SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), HANDLE_FLAG_INHERIT, 0))
            return false;
    }
    _dup2(null, 0);
    _dup2(null, 1);
    _close(null);
    _setmode(channelIn, _O_BINARY);
    _setmode(channelOut, _O_BINARY);
    SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0)));
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
#else
    // Close-on-exec, so that no program a module starts holds the channel open.
    channelIn = fcntl(0, F_DUPFD_CLOEXEC, 3);
    channelOut = fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (channelIn < 0 || channelOut < 0 || null < 0)
        return false;
    dup2(null, 0);
    dup2(null, 1);
    close(null);
#endif
    return true;
}
#ifdef Q_OS_WIN
LONG WINAPI endAtOnce(EXCEPTION_POINTERS *exception)
{
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// The process as a worker needs it, before any module: a process group (Unix) and
// the children of modules kept (Linux), crashes that end it at once (Windows).  False
// when a call it relies on failed (failedCallText() says which).
bool prepareProcess(int cpu)
{
#ifdef Q_OS_LINUX
    if (cpu >= 0 && cpu < CPU_SETSIZE) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
#else
    Q_UNUSED(cpu);
#endif
#ifdef Q_OS_UNIX
    // A process group of its own, which the subreaper ends with everything in it.
    if (!checkedCall("setpgid", setpgid(0, 0)))
        return false;
#endif
#ifdef Q_OS_LINUX
    // The kernel, short of memory, ends a module's process before it ends the run: the
    // pages of a private /tmp belong to no process, and would count against none.
    if (FILE *score = std::fopen("/proc/self/oom_score_adj", "we")) {
        std::fputs("1000", score);
        std::fclose(score);
    }
    // What a module starts and leaves stays our child, to be found after it is unloaded.
    if (!checkedCall("prctl(PR_SET_CHILD_SUBREAPER)", prctl(PR_SET_CHILD_SUBREAPER, 1))
        || !checkedCall("prctl(PR_SET_PDEATHSIG)", prctl(PR_SET_PDEATHSIG, SIGKILL)))
        return false;
#endif
#ifdef Q_OS_WIN
    // A module that crashes ends the worker at once, with the exception's code as its
    // exit status: no error box to wait on a click, no error reporting and no debugger
    // (wine starts one for every unhandled exception) to wait for.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endAtOnce);
#endif
    return true;
}

// What the worker's own process puts up before it serves anything, inherited by every
// module's process: no new privileges and the filter.  Landlock, which narrows what may
// be read to one module's files, is each module's process's own.
bool confineWorker(const WorkerConfinement &confinement)
{
    if (!confinement.paths.writable.isEmpty()) {
        // The module's home and temporary folder are its private one.
        qputenv("TMPDIR", QFile::encodeName(confinement.paths.writable.first()));
        qputenv("HOME", QFile::encodeName(confinement.paths.writable.first()));
    }
#ifdef Q_OS_LINUX
    // No process a module starts may read or write this one through /proc.
    if (!checkedCall("prctl(PR_SET_DUMPABLE)", prctl(PR_SET_DUMPABLE, 0))) {
        fprintf(stderr, "fbd-inspect: the worker cannot start: %s\n", failedCallText());
        return false;
    }
#endif
    if (!confinement.available.any())
        return true;
    QString error = Confinement::forbidNewPrivileges();
    if (error.isEmpty() && confinement.available.seccomp)
        error = Confinement::applySeccomp(!confinement.inSandbox);
    if (error.isEmpty())
        return true;
    fprintf(stderr, "fbd-inspect: the worker %s\n", error.toLocal8Bit().constData());
    return false;
}

#ifdef Q_OS_LINUX
void sendDying(const QByteArray &cause)
{
    send(Protocol::Type::Dying, currentRequest, cause);
}
#endif

// `children`: whether this process counts the processes the module left, or the worker
// will once this process has ended.
ModuleReport inspectHere(const ModuleLoader &loader, const ProcessSnapshot &snapshot,
                         const Protocol::Request &what, bool withIcons, bool children,
                         int opened = -1)
{
    ModuleReport report = loader.inspect(what.path, opened);
    Checks::checkLeftBehind(snapshot.leftBehind(children), &report);
    // As the channel carries it, where the supervisor draws.
    report.block.iconImage = withIcons ? IconImage::argb32(report.block.iconImage) : IconPixels();
    return report;
}

#ifdef Q_OS_LINUX
// The module's own process, from fork to its end: made ready, then told its module on
// `requestFrom` (ReadyProcess).
[[noreturn]] void moduleProcess(const ModuleLoader &loader, const void *page, bool withIcons,
                                ModuleChild::Shared &shared, int pipe, int requestFrom)
{
    // The channel is the worker's alone: this process speaks on its own pipe.
    ::close(channelIn);
    ::close(channelOut);
    if (pageMapToRead >= 0)
        ::close(pageMapToRead);
    channelOut = pipe;
    const QString notReady = ModuleChild::prepare(shared);
    // What the module's process needs of the worker's libraries and heap, and its own
    // state to compare with after the module, before its module is known.
    // Its module comes first: once its request is there, the rest faults in as it would.
    ResidentPages::populate(shared.resident, [](int request) {
        pollfd waiting{request, POLLIN, 0};
        return poll(&waiting, 1, 0) > 0;
    }, requestFrom);
    if (shared.limits.memoryBytes > 0)
        ModuleChild::onMemoryExhausted(sendDying, shared.limits.memoryBytes);
    ProcessSnapshot snapshot;
    snapshot.capture({channelOut}, page);
    Protocol::Message message;
    Protocol::Request what;
    // The worker gone before it named a module, there is none.
    if (!ReadyProcess::takeRequest(requestFrom, &message) || !Protocol::decodeRequest(message, &what))
        std::_Exit(EXIT_FAILURE);
    currentRequest = message.request;
    // The module's file is opened before the confinement goes up, and the confinement lets this
    // process read that file, the one opened, whatever its name leads to later.
    const int module = ::open(QFile::encodeName(what.path).constData(), O_RDONLY | O_CLOEXEC);
    QStringList readable = what.readable;
    if (module >= 0) {
        // By its name only while the name leads to that file: what Qt's loader reads by
        // the name is then the file opened, or nothing.
        readable.removeAll(what.path);
        readable << QStringLiteral("/proc/self/fd/") + QString::number(module);
    }
    const QString error = notReady.isEmpty() ? ModuleChild::confine(shared, readable) : notReady;
    if (!error.isEmpty()) {
        sendDying(QStringLiteral("its process could not be made ready: ").toUtf8() + error.toUtf8());
        std::_Exit(EXIT_FAILURE);
    }
    const ModuleReport report = inspectHere(loader, snapshot, what, withIcons, false, module);
    writeAll(channelOut, Protocol::encodeReport(currentRequest, report));
    // Nothing of the module is left to tear down, and nothing else of ours is to run.
    std::_Exit(EXIT_SUCCESS);
}

// The next module's process, forked and made ready ahead of it.
ReadyProcess::Process readyNext;

// Ends the worker, and the process it made ready.
[[noreturn]] void endWorker(int status)
{
    ReadyProcess::end(&readyNext);
    std::_Exit(status);
}

// What every module's process is forked with.
struct Apart
{
    const ModuleLoader &loader;
    const void *page;
    bool withIcons;
    ModuleChild::Shared &shared;
    const WorkerConfinement &confinement;
    // Whether the next module's process is forked while a module runs: where the worker
    // is not held to one CPU, on which it would wait for the module's.
    bool ahead;
};

ReadyProcess::Process forkApart(const Apart &apart, int inherited)
{
    return ReadyProcess::fork([&](int output, int request) {
        moduleProcess(apart.loader, apart.page, apart.withIcons, apart.shared, output, request);
    }, inherited);
}

// Inspects the module of `message` in a process of its own, and sweeps after it; false
// where it could not be given one.  `last`: the run's last module, after which no
// process is made ready, nor the worker's pages found for one.
bool inspectApart(const Apart &apart, const Protocol::Message &message, bool last, Protocol::Ended *ended)
{
    ReadyProcess::Process current;
    if (ReadyProcess::usable(&readyNext))
        std::swap(current, readyNext);
    else
        current = forkApart(apart, -1);
    if (current.pid < 0) {
        const QByteArray why = strerror(errno);
        sendDying("could not be given a process of its own: " + why);
        return false;
    }
    // One that went away before it was handed its module is told by its end.
    ReadyProcess::hand(&current, message);
    // The worker's pages, found while the first module runs, and mapped in by every process
    // made ready from now on: off the path between two modules, and not at all after the
    // last.
    const bool ahead = apart.ahead && !last;
    if (ahead && pageMapToRead >= 0) {
        apart.shared.resident = ResidentPages::find(pageMapToRead);
        pageMapToRead = -1;
    }
    if (ahead)
        readyNext = forkApart(apart, current.output);
    const WorkerConfinement &confinement = apart.confinement;
    // The subreaper's task, this process's, and the one made ready.
    const int notItsTasks = 2 + (readyNext.pid > 0 ? 1 : 0);
    ended->status = ChildWatch::watch(current.pid, current.output, currentRequest, channelOut,
                                      confinement.inSandbox ? confinement.limits.tasks : 0, notItsTasks);
    ended->leftBehind = Sweep::run(confinement.paths.writable, confinement.inSandbox, readyNext.pid);
    ended->goesOn = ended->leftBehind.isEmpty();
    return true;
}
#else
[[noreturn]] void endWorker(int status)
{
    std::_Exit(status);
}
#endif

// Serves requests until the channel closes; the process's exit status.
int serve(const ModuleLoader &loader, const ProcessSnapshot &snapshot, const void *page, bool withIcons,
          const WorkerConfinement &confinement)
{
#ifdef Q_OS_LINUX
    ModuleChild::Shared shared(confinement.limits, confinement.paths, confinement.available,
                               confinement.inSandbox);
    const Apart apart{loader, page, withIcons, shared, confinement, confinement.cpu < 0};
    // The one made ready is in the sandbox while a module runs, and is no task of its.
    if (apart.ahead && shared.limits.tasks > 0)
        ++shared.tasks;
    if (apart.ahead)
        readyNext = forkApart(apart, -1);

#endif
    Protocol::Reader reader;
    for (;;) {
        Protocol::Message message;
        switch (takeRequest(&reader, &message)) {
        case Take::Request:
            break;
        case Take::ChannelClosed:
            endWorker(EXIT_SUCCESS); // the supervisor is done; nothing is left to tear down
        case Take::Failed:
            endWorker(EXIT_FAILURE);
        }
        Protocol::Request what;
        if (!Protocol::decodeRequest(message, &what))
            endWorker(EXIT_FAILURE);
        currentRequest = message.request;
        if (!send(Protocol::Type::Begin, currentRequest))
            endWorker(EXIT_FAILURE);
        Protocol::Ended ended;
#ifdef Q_OS_LINUX
        Q_UNUSED(snapshot); // each module's process holds itself to its own start
        if (!inspectApart(apart, message, what.last, &ended))
            endWorker(EXIT_FAILURE);
#else
        Q_UNUSED(page);
        Q_UNUSED(confinement);
        // No fork here: this process is the module's, and ends with it.
        const ModuleReport report = inspectHere(loader, snapshot, what, withIcons, true);
        if (!writeAll(channelOut, Protocol::encodeReport(currentRequest, report)))
            return EXIT_FAILURE;
#endif
        if (!writeAll(channelOut, Protocol::encodeEnded(currentRequest, ended)))
            endWorker(EXIT_FAILURE);
        // What a module left may still be at work: a process it is in is done.  After the
        // run's last module nothing more comes: the worker's end goes on beside the
        // sandbox's, which the supervisor ends now.
        if (!ended.goesOn || what.last)
            endWorker(EXIT_SUCCESS);
    }
}

} // namespace

int workerMain(const InspectOptions &options, const StageSource &stages, bool withIcons,
               const WorkerConfinement &given)
{
    WorkerConfinement confinement = given;
#ifdef Q_OS_UNIX
    // Every process of the namespace but the subreaper is a module's only where the subreaper
    // is the namespace's first: what ends them all ends nothing else.
    confinement.inSandbox = confinement.inSandbox && getppid() == 1;
#endif
    if (!prepareProcess(confinement.cpu)) {
#ifdef Q_OS_UNIX
        fprintf(stderr, "fbd-inspect: the worker cannot start: %s\n", failedCallText());
#endif
        return EXIT_FAILURE;
    }
    StagePage page;
    const bool marked = stages.descriptor >= 0 ? page.attach(stages.descriptor)
                        : !stages.file.isEmpty() && page.attach(stages.file);
    if (!takeStandardStreams())
        return EXIT_FAILURE;
    std::set_terminate(onTerminate);

    const ModuleLoader loader(options, [&](Stage stage) {
        if (marked)
            page.mark(currentRequest, stage);
        else
            send(Protocol::Type::Stage, currentRequest, QByteArray(1, char(stage)));
    });
    ModuleChild::warmUp();
    ProcessSnapshot snapshot;
#ifndef Q_OS_LINUX
    // Where this process is the module's, each module is held to this state; on Linux
    // each module's process captures its own (its maps read anew), and this one's would
    // only delay the greeting.
    snapshot.capture({channelIn, channelOut}, marked ? page.address() : nullptr);
#endif
#if defined(Q_OS_LINUX) && !defined(FBD_SANITIZER_SHADOW)
    // What it has in its page tables, read once the first module runs, opened before it
    // may no longer open it.  A sanitizer's runtime maps its own regions as it goes, which
    // no later process needs.
    if (confinement.cpu < 0)
        pageMapToRead = ResidentPages::openPageMap();
#endif
    if (!confineWorker(confinement))
        return EXIT_FAILURE;
    // A fork copies the thread that calls it alone: one more thread, and a lock it held
    // would stay held in every module's process.
    if (!snapshot.singleThreaded()) {
        fprintf(stderr, "fbd-inspect: the worker runs more than one thread before any module\n");
        return EXIT_FAILURE;
    }
    Sweep::keepWhatIsThere(confinement.paths.writable);
    if (!send(Protocol::Type::Hello, 0))
        return EXIT_FAILURE;
    return serve(loader, snapshot, marked ? page.address() : nullptr, withIcons, confinement);
}
