#ifndef SWEEP_H
#define SWEEP_H

#include <QtCore/qstringlist.h>

#include <sys/types.h>

// What a module's process left behind it, found by the worker once that process has
// ended and been reaped: processes (the worker is the subreaper of everything a module
// starts; in the sandbox, every process but the subreaper and the worker counts), files in
// the module's private folders, which are emptied for the next, and in the sandbox
// System V IPC objects.  Linux only; elsewhere nothing is found.
namespace Sweep {

// Takes what lies in the folders `scratch` before any module, to be kept there: the
// folders the sandbox made to bind the modules' own folders in, say.
void keepWhatIsThere(const QStringList &scratch);

// "1 child process, 2 System V IPC objects"; empty when nothing is left.  `scratch`:
// the folders each module finds as the first found them, emptied here of everything
// else.  `inSandbox`: this process is the second of a PID namespace of its own, whose
// first is the subreaper.  `ready`: the next module's process made ready (worker/readyprocess),
// which is none of what the module left; -1 for none.
QString run(const QStringList &scratch, bool inSandbox, pid_t ready = -1);

} // namespace Sweep

#endif // SWEEP_H
