#ifndef SANDBOXPOLICY_H
#define SANDBOXPOLICY_H

#include "inspection/inspectoptions.h"

#include <QtCore/qstringlist.h>

// The sandbox decision, all of it: whether a worker runs in the sandbox, which one
// (bubblewrap, on Linux only), what it is given to see, what happens when it cannot
// start (the run goes on without it, says so once, and fails only under --strict).
// One per session: each session's workers keep the sandbox it started with, or go on
// without one once it could not start.
class SandboxPolicy
{
public:
    // `wanted`: false with --no-sandbox.  Looks for bwrap, and says once in a run when it
    // is not found.
    explicit SandboxPolicy(bool wanted);

    // Whether this platform has the sandbox.  Elsewhere the workers run without one, and
    // nothing says so but the report's run.
    static bool supported();
    // The sandbox's name, as the report's run gives it.
    static QString name();

    // What a sandboxed worker may read besides the system: the folders of the named
    // paths, the translations, and this program's own files (found once in a run, and
    // before any worker thread starts).
    static QStringList readable(const QStringList &paths, const InspectOptions &inspect);

    // Under --strict, a run that was to be sandboxed and was not fails.
    static bool failsStrictRun(bool strict, bool wanted, bool inProcess, bool sandboxed);

    bool sandboxed() const { return m_sandboxed; }

    // How `worker` (program and arguments) is started: in the sandbox or as it is.
    QStringList command(const QStringList &worker, const QStringList &readable) const;

    // A worker that ended before its greeting, with `errorTail` on its standard error:
    // true when that was the sandbox failing to start, after which the workers run
    // without it.
    bool fallBack(const QByteArray &errorTail);

private:
    QString m_bubblewrap;
    bool m_sandboxed = false;
};

#endif // SANDBOXPOLICY_H
