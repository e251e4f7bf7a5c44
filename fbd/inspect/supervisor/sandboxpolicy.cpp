#include "supervisor/sandboxpolicy.h"

#include "discovery/paths.h"
#include "process/bubblewrap.h"

#include <QtCore/qcoreapplication.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qtextstream.h>

#include <atomic>

#ifdef Q_OS_LINUX
#  include <link.h>
#endif

namespace {

// The tasks a module's process may have in the sandbox, itself included: a block module
// needs one.
const int taskLimit = 64;

// Said once in a run, however many workers find it so.
void sayOnce(std::atomic<bool> *said, const QString &text)
{
    if (!said->exchange(true))
        QTextStream(stderr) << text;
}
std::atomic<bool> saidNoBubblewrap{false};
std::atomic<bool> saidNoSandbox{false};

#ifdef Q_OS_LINUX
int addLoaded(dl_phdr_info *info, size_t, void *data)
{
    if (info->dlpi_name && info->dlpi_name[0] == '/')
        static_cast<QStringList *>(data)->append(QFileInfo(QFile::decodeName(info->dlpi_name)).absolutePath());
    return 0;
}
#endif

// This program and the libraries it loaded from outside the system's folders, Qt's
// plug-in folders, files the sanitizers read.
QStringList toolPaths()
{
    QStringList paths{QCoreApplication::applicationDirPath()};
#ifdef Q_OS_LINUX
    dl_iterate_phdr(addLoaded, &paths);
#endif
    paths << QCoreApplication::libraryPaths();
    // A sanitizer that cannot read its suppressions ends the process.
    for (const char *variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const QList<QByteArray> options = qgetenv(variable).split(':');
        for (const QByteArray &option : options) {
            if (option.startsWith("suppressions="))
                paths << QFile::decodeName(option.mid(13));
        }
    }
    return paths;
}

// Each named folder, and the folder of each named file, as the system resolves them.
QStringList moduleFolders(const QStringList &paths)
{
    QStringList folders;
    for (const QString &path : paths) {
        const QFileInfo info(Paths::resolved(Paths::absolute(path)));
        if (info.filePath().isEmpty())
            continue;
        folders << (info.isDir() ? info.filePath() : info.absolutePath());
    }
    return folders;
}

} // namespace

SandboxPolicy::SandboxPolicy(bool wanted, const Layers::Walls &walls) : m_walls(walls)
{
    if (!wanted || !supported())
        return;
    m_bubblewrap = Bubblewrap::find();
    m_sandboxed = !m_bubblewrap.isEmpty();
    if (!m_sandboxed)
        sayOnce(&saidNoBubblewrap,
                QStringLiteral("fbd-inspect: no namespaces: bwrap was not found on PATH; ")
                    + withoutNamespaces() + QLatin1Char('\n'));
}

Layers::Walls SandboxPolicy::walls(bool wanted, bool inProcess)
{
    if (!wanted || inProcess || !supported())
        return Layers::Walls();
    const Layers::Walls walls = Layers::available();
    if (walls.landlock == 0)
        QTextStream(stderr) << "fbd-inspect: no Landlock: the kernel offers none; modules read "
                               "and write what the namespaces leave them\n";
    else if (walls.landlock < Layers::scopedAbi)
        QTextStream(stderr) << "fbd-inspect: Landlock ABI " << walls.landlock
                            << " keeps no signals or sockets within (that needs "
                            << Layers::scopedAbi << ")\n";
    if (!walls.seccomp)
        QTextStream(stderr) << "fbd-inspect: no seccomp filter: this build has none\n";
    return walls;
}

// What stands when the namespaces do not.
QString SandboxPolicy::withoutNamespaces() const
{
    if (!m_walls.any())
        return QStringLiteral("modules are inspected without a sandbox");
    QStringList standing;
    if (m_walls.landlock > 0)
        standing << QStringLiteral("Landlock (ABI %1)").arg(m_walls.landlock);
    if (m_walls.seccomp)
        standing << QStringLiteral("the seccomp filter");
    return QStringLiteral("modules are inspected behind ") + standing.join(QStringLiteral(" and "))
        + QStringLiteral(" alone");
}

// What the worker reads is what the sandbox binds, and it writes only its own /tmp: the
// sandbox's, or without one the folder it is given.
QStringList SandboxPolicy::wallArguments(const QStringList &readable, const QString &scratch) const
{
    QStringList arguments;
    if (m_sandboxed) {
        arguments << QStringLiteral("--namespaces") << QStringLiteral("--task-limit")
                  << QString::number(taskLimit) << QStringLiteral("--scratch") << QStringLiteral("/tmp")
                  << QStringLiteral("--scratch") << QStringLiteral("/dev/shm");
    } else if (!scratch.isEmpty()) {
        arguments << QStringLiteral("--scratch") << scratch;
    }
    if (m_walls.landlock > 0) {
        arguments << QStringLiteral("--landlock") << QString::number(m_walls.landlock);
        const QStringList paths = Bubblewrap::systemPaths() + readable;
        for (const QString &path : paths)
            arguments << QStringLiteral("--readable") << Paths::absolute(path);
    }
    if (m_walls.seccomp)
        arguments << QStringLiteral("--seccomp");
    return arguments;
}

bool SandboxPolicy::supported()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

QStringList SandboxPolicy::readable(const QStringList &paths, const InspectOptions &inspect)
{
    return moduleFolders(paths) + commonReadable(inspect);
}

QStringList SandboxPolicy::commonReadable(const InspectOptions &inspect)
{
    return inspect.translationDirs + inspect.translationFiles + toolPaths();
}

QStringList SandboxPolicy::readableFor(const QString &file) const
{
    return moduleFolders({file});
}

bool SandboxPolicy::failsStrictRun(bool strict, bool wanted, bool inProcess, bool sandboxed,
                                   const Layers::Walls &walls)
{
    return strict && wanted && !inProcess && supported() && !sandboxed && !walls.keepModulesIn();
}

QStringList SandboxPolicy::command(const QStringList &worker, const QStringList &readable) const
{
    return m_sandboxed ? Bubblewrap::command(m_bubblewrap, worker, readable) : worker;
}

bool SandboxPolicy::namespacesFailed(const QByteArray &errorTail, const Layers::Walls &walls)
{
    const QByteArray said = errorTail.trimmed();
    if (!said.startsWith("bwrap:"))
        return false;
    const SandboxPolicy without(false, walls);
    sayOnce(&saidNoSandbox,
            QStringLiteral("fbd-inspect: the namespaces cannot start (")
                + QString::fromLocal8Bit(said.split('\n').last()) + QStringLiteral("); ")
                + without.withoutNamespaces() + QLatin1Char('\n'));
    return true;
}
