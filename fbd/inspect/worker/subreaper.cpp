#include "worker/subreaper.h"

#include "channel/exitcode.h"
#include "process/childprocesses.h"
#include "process/unixcalls.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#  include <sys/prctl.h>
#endif

namespace {

volatile sig_atomic_t subreaperTold = 0;

void onSubreaperSignal(int)
{
    subreaperTold = 1;
}

// Ends every process below us, as their subreaper, until none is left.  A child in a
// session a module made takes its process group with it at once: what a module forks
// without end (behind the confinement alone, where no namespace ends it all) refills,
// one by one, what is killed one by one, and its processes come to us one by one as
// their parents die.  Never a group of our session, which is the caller's.
void endEverythingBelow(pid_t worker)
{
    kill(-worker, SIGKILL);
    const pid_t self = getpid();
    for (;;) {
        int status = 0;
        pid_t got;
        while ((got = waitpid(-1, &status, WNOHANG)) > 0) {}
        if (got < 0 && errno == ECHILD)
            return;
        for (const pid_t child : childProcesses(self)) {
            // The group holds its number while our child, one of it, is unreaped.
            const pid_t group = getpgid(child);
            if (group > 1 && getsid(child) != getsid(0))
                kill(-group, SIGKILL);
            kill(child, SIGKILL);
        }
        // Each child is told; the next end is waited for, not looked for in slices.  A
        // process that becomes ours comes with the end of its parent, which wakes us.
        while ((got = waitpid(-1, &status, 0)) < 0 && errno == EINTR) {}
        if (got < 0 && errno == ECHILD)
            return;
    }
}

// Why the subreaper cannot be one, on its standard error while that is still the worker's.
void saySubreaperFailure()
{
    const char *const said[] = {"fbd-inspect: the worker's subreaper cannot start: ", failedCallText(), "\n"};
    for (const char *text : said)
        (void)!::write(2, text, strlen(text));
}

// With the confinement alone, the worker's own folder, which lies in the caller's TMPDIR;
// none in the namespaces, where it is the sandbox's and goes with it.
const char *ownFolder(int argc, char *argv[])
{
    const char *folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--namespaces") == 0)
            return nullptr;
        if (strcmp(argv[i], "--scratch") == 0 && i + 1 < argc)
            folder = argv[i + 1];
    }
    return folder;
}

[[noreturn]] void failSubreaper()
{
    saySubreaperFailure();
    _exit(EXIT_FAILURE);
}

} // namespace

void subreaperMain(int argc, char *argv[])
{
    const char *const folder = ownFolder(argc, argv);
#ifdef Q_OS_LINUX
    if (!checkedCall("prctl(PR_SET_CHILD_SUBREAPER)", prctl(PR_SET_CHILD_SUBREAPER, 1)))
        failSubreaper();
    // Told to end when the supervisor does (the run set that before it started us, and
    // saw itself still our parent after).  A sandbox's first process is killed then, with
    // all of its namespace.
    if (getpid() != 1 && !checkedCall("prctl(PR_SET_PDEATHSIG)", prctl(PR_SET_PDEATHSIG, SIGTERM)))
        failSubreaper();
#endif
    struct sigaction action{};
    action.sa_handler = onSubreaperSignal;
    sigset_t terminating;
    sigemptyset(&terminating);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
        sigaddset(&terminating, signal);
    }
    // Held since before the folder was made (process/workerprocess_unix): one that came
    // meanwhile, the run's end, reaches the handler now, and the folder goes.
    sigprocmask(SIG_UNBLOCK, &terminating, nullptr);
    const pid_t worker = fork();
    if (worker == 0) {
        action.sa_handler = SIG_DFL;
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaction(signal, &action, nullptr);
        return;
    }
    if (!checkedCall("fork", worker))
        failSubreaper();
    // The channel and standard error are the worker's: the subreaper holds none of them
    // open, so that the supervisor sees them close when the worker goes.  Without the
    // null device in their place they are closed all the same, and the worker is ended.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    bool placed = checkedCall("open(/dev/null)", null);
    for (int fd = 0; fd < 3; ++fd)
        placed = placed && checkedCall("dup2", dup2(null, fd));
    if (!placed) {
        saySubreaperFailure();
        kill(-worker, SIGKILL);
        kill(worker, SIGKILL);
        for (int fd = 0; fd < 3; ++fd)
            ::close(fd);
        subreaperTold = 1;
    }
    closeFrom(3);
    int status = 0;
    for (;;) {
        if (subreaperTold) {
            kill(-worker, SIGKILL);
            kill(worker, SIGKILL);
        }
        const pid_t got = waitpid(worker, &status, 0);
        if (got == worker)
            break;
        if (got < 0 && errno != EINTR)
            _exit(EXIT_FAILURE);
    }
    endEverythingBelow(worker);
    // The folder is the worker's alone, and the run may be gone before it could remove it
    // (a SIGKILL, which the worker may see before this process's death signal comes):
    // nothing below can write there any more.
    if (folder)
        removeTree(folder);
    _exit(exitStatusPassingOn(status));
}
