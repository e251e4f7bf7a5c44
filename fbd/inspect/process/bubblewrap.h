#ifndef BUBBLEWRAP_H
#define BUBBLEWRAP_H

#include "discovery/paths.h"

#include <QtCore/qstringlist.h>
#include <QtCore/qvector.h>

// Everything said to bubblewrap (bwrap), the sandbox a worker runs in on Linux, and read
// back from it: a PID, network, IPC, UTS and user namespace of its own, a new session, no
// capabilities, nothing writable but a private /tmp and /dev/shm, each of a size, and
// nothing readable but the system's library and data folders and the paths it is given.  It ends with its parent.
// Whether a run uses it is the sandbox policy's to decide (supervisor/sandboxpolicy).
namespace Bubblewrap {

// The descriptor bwrap tells of its sandbox on, in JSON.
const int statusDescriptor = 4;
// The arguments bwrap takes, those it reads through --args included.
const int mostArguments = 9000;

// In the sandbox's /tmp, each module's home and temporary folder: a folder of its own, so
// that what is bound elsewhere in /tmp (modules that lie in the caller's /tmp) is as
// read-only to a module as anywhere else.
const char moduleFolder[] = "/tmp/module";

// The system's folders and files that loading reads, which the sandbox binds: its
// libraries and data, what the dynamic loader and fontconfig read in /etc.
QStringList systemPaths();

// bwrap on PATH, or an empty string; always empty off Linux.
QString find();

// The command that runs `worker` (program and arguments) in the sandbox, with every
// path in `readable` visible, read-only, where it is outside (a path named through links
// by the same links), a /tmp and a /dev/shm of `tmpBytes` each, and bwrap's status on
// statusDescriptor.  `readable` as resolved once already: not looked up again.
QStringList command(const QString &bubblewrap, const QStringList &worker,
                    const QVector<Paths::Resolved> &readable, qint64 tmpBytes);
// The same for paths not resolved yet, each resolved here.
QStringList command(const QString &bubblewrap, const QStringList &worker,
                    const QStringList &readable, qint64 tmpBytes);

// The pid of the sandbox's first process, seen from outside, from what bwrap said on
// statusDescriptor so far; 0 while it has not said it.
qint64 namespacePid(const QByteArray &status);

} // namespace Bubblewrap

#endif // BUBBLEWRAP_H
