#ifndef SANDBOXPOLICY_H
#define SANDBOXPOLICY_H

#include "confinement/confinement.h"
#include "discovery/loadingneeds.h"
#include "discovery/paths.h"
#include "inspection/inspectoptions.h"

#include <QtCore/qhash.h>
#include <QtCore/qset.h>
#include <QtCore/qvector.h>
#include <QtCore/qstringlist.h>

// The sandbox decision, all of it: whether a worker runs in the namespaces (bubblewrap,
// on Linux only) and within which confinement (decided once for the run), what it is given to
// see, what happens when the namespaces cannot start (the run goes on behind the confinement
// alone, says so once, and fails under --strict only where the confinement keeps nothing in).
// One per session: each session's workers keep the namespaces it started with, or go
// on without them once they could not start.
class SandboxPolicy
{
public:
    // What the sandbox's /tmp and /dev/shm hold each, unless --tmp-size says otherwise.
    static constexpr qint64 defaultTmpBytes = qint64(256) << 20;
    // The tasks a module's process may have in the sandbox, itself included: a block
    // module needs one.
    static constexpr int taskLimit = 64;
    // In the namespaces, each module's home and temporary folder (Bubblewrap::moduleFolder).
    static QString moduleFolder();

    // `wanted`: false with --no-sandbox.  Looks for bwrap, and says once in a run when it
    // is not found.  `tmpBytes`: the size of the sandbox's /tmp and /dev/shm, each.
    SandboxPolicy(bool wanted, const Confinement::Available &confinement, qint64 tmpBytes = defaultTmpBytes);

    // Whether this platform has the sandbox.  Elsewhere the workers run without one, and
    // nothing says so but the report's run.
    static bool supported();
    // The confinement every worker of a run puts up: all the kernel and this build give, as
    // long as the sandbox is wanted and modules are inspected in workers; what is not
    // given is said once.
    static Confinement::Available confinement(bool wanted, bool inProcess);

    // What loading and inspecting the one module `module` (its path as discovery resolved
    // it, Item::file, not resolved again) reads besides the system and commonReadable():
    // its own file; the libraries its loading
    // needs outside the system's folders (canonical, and the links the loader opens them
    // by); with --locale, its translation beside it.  For a process that inspects this
    // module alone, to be kept from the rest of the run's.
    static QStringList readableFor(const QString &module, const InspectOptions &inspect);
    // What every module of a run may read besides the system: the translations and
    // translation folders in use, canonical, and this program's own files.
    static QVector<Paths::Resolved> commonReadable(const InspectOptions &inspect);
    // At most this many paths are bound into one worker's sandbox besides the system's:
    // a few times that in arguments stay well inside what bwrap takes (9000, those read
    // through --args included), and bwrap's start, which reads the mount table again for
    // each bind, stays short.
    static constexpr int bindBudget = 256;
    // What the sandboxed workers of a run may read besides the system, and each module's
    // process of that.  The run's modules are split into windows, consecutive runs of
    // them whose binds stay within bindBudget; a worker serves the modules of one window,
    // and a module outside it gets a fresh worker for its own.  A run whose binds fit is
    // one window.
    class Binds
    {
    public:
        // The window of `file` (Item::file): `current` where it holds the file.
        int windowOf(const QString &file, int current) const;
        // What a worker of `window` may read besides the system: its modules' readable
        // lists, where a folder whose every entry is among the run's is bound whole, and
        // past a few dozen files, the folders most of them lie in too, since each bind
        // slows the sandbox's start; and commonReadable().
        QVector<Paths::Resolved> readable(int window) const { return m_windows.value(window).readable; }
        // readableFor(file), found once for the run.
        QStringList readableFor(const QString &file, const InspectOptions &inspect) const;
        int windows() const { return m_windows.size(); }

    private:
        friend class SandboxPolicy;
        struct Window
        {
            QSet<QString> files;
            QVector<Paths::Resolved> readable;
        };
        QVector<Window> m_windows;
        QHash<QString, QVector<Paths::Resolved>> m_each; // by the file a worker is told of
    };
    // The Binds of the run's `modules`, found in one pass that reads each library once,
    // by several threads for many modules.  Found once in a run, before any worker starts.
    // `modules` as discovery resolved them (Item::module), not resolved again.
    static Binds bindsFor(const QVector<Paths::Resolved> &modules, const InspectOptions &inspect);

    // Under --strict, a run that was to be sandboxed fails when nothing kept its modules
    // from the caller's files, processes and network: neither the namespaces nor the
    // confinement.
    static bool failsStrictRun(bool strict, bool wanted, bool inProcess, bool sandboxed,
                               const Confinement::Available &confinement);

    bool sandboxed() const { return m_sandboxed; }

    // How `worker` (program and arguments) is started: in the sandbox or as it is.
    QStringList command(const QStringList &worker, const QVector<Paths::Resolved> &readable) const;
    // The worker's own options for its confinement and limits: what every module may read, its
    // private folders (`scratch`, its /tmp where it runs without the namespaces).
    QStringList confinementArguments(const QVector<Paths::Resolved> &readable, const QString &scratch) const;
    const Confinement::Available &standingConfinement() const { return m_confinement; }

    // The run's first worker ended before its greeting, with `errorTail` on its standard
    // error: true when that was the namespaces failing to start, after which the run's
    // workers all go without them (said once).
    static bool namespacesFailed(const QByteArray &errorTail, const Confinement::Available &confinement);

private:
    static QVector<Paths::Resolved> readableOf(const Paths::Resolved &module, const InspectOptions &inspect,
                                  const LoadingNeeds::Search &search);
    static QVector<QVector<Paths::Resolved>> readableOfEach(const QVector<Paths::Resolved> &modules,
                                                            const InspectOptions &inspect);
    QString withoutNamespaces() const;

    QString m_bubblewrap;
    bool m_sandboxed = false;
    qint64 m_tmpBytes = defaultTmpBytes;
    Confinement::Available m_confinement;
};

#endif // SANDBOXPOLICY_H
