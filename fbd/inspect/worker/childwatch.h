#ifndef CHILDWATCH_H
#define CHILDWATCH_H

#include <QtCore/qglobal.h>

#include <sys/types.h>

// The worker's watch over one module's process, until it has ended.  That process speaks
// on a pipe of its own, never on the channel: the worker passes on what it says about
// its own request (its stage, its last words, its report) and nothing else, so that no
// module can speak in the worker's name (the start of a module, the end of its process)
// nor of any other request.  Anything else it sends, and an unreadable stream, ends it
// with that for its cause.  In the sandbox, where every task but the subreaper's and the
// worker's is the module's, one that reaches its task limit is ended with all it started.
// Linux only.
namespace ChildWatch {

// A module's process that has ended but for the teardown of its memory, which the kernel
// does in it before it can be reaped: no task of it runs, it holds no descriptor and no
// lock, and its exit status is fixed (tearingDown()).  The next module may start meanwhile;
// it is reaped once it can be, and counted among the sandbox's tasks until then.
struct Ending
{
    pid_t pid = -1;
    int exited = -1; // its pidfd, -1 for none
};

// How the watched process ended: its wait status, and where it ended but for its teardown
// (`whenEnded` asked for it), the process still to reap; else it is reaped.
struct End
{
    int status = 0;
    Ending ending;
};

// Watches `child` until it has ended.  `from`: the read end of its pipe, closed here;
// `channel`: where its messages go on; `tasks`: its task limit, 0 for none;
// `notItsTasks`: the sandbox's tasks that are not the module's (the subreaper's, the
// worker's, the next module's process made ready); `whenEnded`: whether its end is told
// once it has ended but for its teardown, after its report, where it has (a CPU is free
// for the teardown); `previous`: the module's process before it, still to reap (none:
// pid -1), reaped here before this returns.
End watch(pid_t child, int from, quint64 request, int channel, int tasks, int notItsTasks,
          bool whenEnded, Ending *previous);

// Whether `child`, the worker's, has ended but for its teardown, and ended well: its last
// task in its exit past its memory, with the status of a clean exit, no descriptor open,
// no lock held, and this process allowed to see all of that.  False where any of it is
// not so or cannot be read, and once it can be reaped: then its wait tells.
bool tearingDown(pid_t child);

// Reaps `ending` where it can, `block`ing for it if asked, with its wait status in
// `status` where given; true once it is reaped (or there is none).
bool reap(Ending *ending, bool block, int *status = nullptr);

} // namespace ChildWatch

#endif // CHILDWATCH_H
