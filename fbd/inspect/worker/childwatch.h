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

// Returns the process's wait status.  `from`: the read end of its pipe, closed here;
// `channel`: where its messages go on; `tasks`: its task limit, 0 for none;
// `notItsTasks`: the sandbox's tasks that are not the module's (the subreaper's, the
// worker's, the next module's process made ready).
int watch(pid_t child, int from, quint64 request, int channel, int tasks, int notItsTasks);

} // namespace ChildWatch

#endif // CHILDWATCH_H
