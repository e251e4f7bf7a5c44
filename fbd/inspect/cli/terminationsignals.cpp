/*
 * Puts one handler on three ending signals; it ends the workers first and then lets the signal's
 * default action end the process, so the parent still sees a death by signal.
 */
#include "cli/terminationsignals.h"

#include "process/workerprocess.h"

#include <QtCore/qglobal.h>

#ifdef Q_OS_UNIX
#  include <csignal>
#  include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
void onTermination(int signal)
{
    WorkerProcess::endAllFromSignalHandler();
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    // The signal is blocked while its handler runs, so this one is delivered as the handler
    // returns, with the default action back.
    raise(signal);
}
#endif

} // namespace

void installTerminationHandlers()
{
#ifdef Q_OS_UNIX
    struct sigaction action{};
    action.sa_handler = onTermination;
    // One at a time: a second signal waits for the first one's ending.
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
#endif
}
