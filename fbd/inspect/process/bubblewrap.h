#ifndef SANDBOX_H
#define SANDBOX_H

#include <QtCore/qstringlist.h>

// The sandbox a worker runs in on Linux: bubblewrap (bwrap), with a PID, network, IPC,
// UTS and user namespace of its own, a new session, no capabilities, nothing writable but
// a private /tmp, and nothing readable but the system's library and data folders and
// the paths it is given.  It ends with its parent.
namespace Sandbox {

// "bubblewrap", as the report names the sandbox.
QString name();

// Whether this platform has the sandbox: Linux only.  Elsewhere the workers run without
// one, and nothing says so but the report's run.
bool supported();

// bwrap on PATH, or an empty string.
QString findBubblewrap();

// What the worker reads besides the system: this program and the libraries it loaded
// from outside the system's folders, Qt's plug-in folders, files the sanitizers read.
QStringList toolPaths();

// The command that runs `worker` (program and arguments) in the sandbox, with every
// path in `readable` visible, read-only, where it is outside.
QStringList command(const QString &bubblewrap, const QStringList &worker,
                    const QStringList &readable);

} // namespace Sandbox

#endif // SANDBOX_H
