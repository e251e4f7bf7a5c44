#ifndef READYPROCESS_H
#define READYPROCESS_H

#include "channel/protocol.h"

#include <functional>

#include <sys/types.h>

// A module's process forked and made ready before its module is known, while the worker
// waits for the module before it: told its request on a pipe of its own once that one is
// reaped and swept, so that neither the fork nor its set-up lies between two modules.
// It runs no module code before its request, and is only the worker's child: nothing a
// module does reaches it.  Linux only.
namespace ReadyProcess {

struct Process
{
    pid_t pid = -1;
    int output = -1;  // the read end of the pipe it speaks on
    int request = -1; // the write end of the pipe it is told its request on
};

// Forks one: in it, closes `inherited` (a descriptor of the worker's it is not to hold,
// -1 for none) and runs `body` with the write end of its output and the read end of its
// request's pipe, never to return.  Without a pid (-1) where it could not be forked, with
// errno set.
Process fork(const std::function<void(int output, int request)> &body, int inherited);

// Whether it can still be handed a request: not ended (reaped here if it has) and no
// longer stopped.  One that cannot is given up (its descriptors closed).
bool usable(Process *process);

// Hands it `message` and closes its request's pipe; false where it has gone.
bool hand(Process *process, const Protocol::Message &message);

// Ends and reaps it, where there is one.
void end(Process *process);

// In the process itself: its request from `from` (closed here); false where the worker
// went away before it gave one.
bool takeRequest(int from, Protocol::Message *message);

} // namespace ReadyProcess

#endif // READYPROCESS_H
