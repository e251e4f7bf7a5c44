#include "worker/workermain.h"

#include "channel/descriptorio.h"
#include "channel/protocol.h"
#include "channel/stagepage.h"
#include "inspection/checks.h"
#include "inspection/fitness.h"
#include "inspection/moduleloader.h"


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
#  include <fcntl.h>
#  include <poll.h>
#  include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#  include <csignal>
#  include <sys/prctl.h>
#endif

namespace {

// The channel's descriptors; module code never learns them from us.
int channelIn = -1;
int channelOut = -1;
// The request being served, for last words.
quint64 currentRequest = 0;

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

// Whether bytes of the channel wait to be read, without waiting for any.
bool channelReadable()
{
#ifdef Q_OS_UNIX
    pollfd ready{channelIn, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
#else
    return false;
#endif
}

enum class Take { Request, NotYet, ChannelClosed, Failed };

// The one loop that reads requests.  With `wait`, the next request, waited for; without,
// only one whose bytes have all come already, and NotYet for anything else.
Take takeRequest(Protocol::Reader *reader, Protocol::Message *request, bool wait)
{
    char buffer[4096];
    for (;;) {
        const Protocol::Reader::Result result = reader->next(request);
        if (result == Protocol::Reader::Complete)
            return request->type == Protocol::Type::Inspect ? Take::Request : Take::Failed;
        if (result != Protocol::Reader::NeedMore || (!wait && !channelReadable()))
            return wait ? Take::Failed : Take::NotYet;
        const qint64 got = readSome(channelIn, buffer, int(sizeof buffer));
        if (got <= 0)
            return !wait ? Take::NotYet : got == 0 ? Take::ChannelClosed : Take::Failed;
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
// the children of modules kept (Linux), crashes that end it at once (Windows).
void prepareProcess()
{
#ifdef Q_OS_UNIX
    // A process group of its own, which the keeper ends with everything in it.
    setpgid(0, 0);
#endif
#ifdef Q_OS_LINUX
    // What a module starts and leaves stays our child, to be found after it is unloaded.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
#ifdef Q_OS_WIN
    // A module that crashes ends the worker at once, with the exception's code as its
    // exit status: no error box to wait on a click, no error reporting and no debugger
    // (wine starts one for every unhandled exception) to wait for.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endAtOnce);
#endif
}

// No module code has run yet: what the walls allow is all any module will have.
bool putUpWalls(const WorkerWalls &walls)
{
    if (!walls.walls.any())
        return true;
    if (!walls.paths.writable.isEmpty())
        qputenv("TMPDIR", QFile::encodeName(walls.paths.writable));
    QString error = Layers::forbidNewPrivileges();
    if (error.isEmpty() && walls.walls.landlock > 0)
        error = Layers::applyLandlock(walls.paths, walls.walls.landlock);
    if (error.isEmpty() && walls.walls.seccomp)
        error = Layers::applySeccomp();
    if (error.isEmpty())
        return true;
    fprintf(stderr, "fbd-inspect: the worker %s\n", error.toLocal8Bit().constData());
    return false;
}

// Serves requests until the channel closes; the process's exit status.
int serve(const ModuleLoader &loader, const Fitness &fitness, bool withIcons)
{
    Protocol::Reader reader;
    // The next request, when it had come by the time the last report was sent.
    Protocol::Message request;
    bool taken = false;
    for (;;) {
        if (!taken) {
            switch (takeRequest(&reader, &request, true)) {
            case Take::Request:
                break;
            case Take::ChannelClosed:
                std::_Exit(EXIT_SUCCESS); // the supervisor is done; nothing is left to tear down
            case Take::NotYet:
            case Take::Failed:
                return EXIT_FAILURE;
            }
            currentRequest = request.request;
            if (!send(Protocol::Type::Begin, currentRequest))
                return EXIT_FAILURE;
        }
        taken = false;

        ModuleReport report = loader.inspect(QString::fromUtf8(request.body));
        const QString leftBehind = fitness.leftBehind();
        Checks::checkLeftBehind(leftBehind, &report);
        if (!withIcons)
            report.block.iconImage = QImage();
        const bool goesOn = leftBehind.isEmpty() && report.stage == Stage::None;
        QByteArray message = Protocol::encodeReport(currentRequest, report, goesOn);
        // A request that is already there is taken in the same write as the report: one
        // wake-up of the supervisor for both.
        if (goesOn) {
            const Take waiting = takeRequest(&reader, &request, false);
            if (waiting == Take::Failed)
                return EXIT_FAILURE;
            if (waiting == Take::Request) {
                taken = true;
                currentRequest = request.request;
                message += Protocol::encode(Protocol::Type::Begin, currentRequest);
            }
        }
        if (!writeAll(channelOut, message))
            return EXIT_FAILURE;
        // A process that a module threw through or left things in is not to be trusted
        // with anything more, not even its own destructors.
        if (!goesOn)
            std::_Exit(EXIT_SUCCESS);
    }
}

} // namespace

int workerMain(const InspectOptions &options, const StageSource &stages, bool withIcons,
               const WorkerWalls &walls)
{
    prepareProcess();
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
    Fitness fitness;
    fitness.capture({channelIn, channelOut}, marked ? page.address() : nullptr);
    if (!putUpWalls(walls))
        return EXIT_FAILURE;
    if (!send(Protocol::Type::Hello, 0))
        return EXIT_FAILURE;
    return serve(loader, fitness, withIcons);
}
