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

SandboxPolicy::SandboxPolicy(bool wanted)
{
    if (!wanted || !supported())
        return;
    m_bubblewrap = Bubblewrap::find();
    m_sandboxed = !m_bubblewrap.isEmpty();
    if (!m_sandboxed)
        sayOnce(&saidNoBubblewrap,
                QStringLiteral("fbd-inspect: no sandbox: bwrap was not found on PATH; "
                               "modules are inspected without one\n"));
}

bool SandboxPolicy::supported()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

QString SandboxPolicy::name()
{
    return Bubblewrap::name();
}

QStringList SandboxPolicy::readable(const QStringList &paths, const InspectOptions &inspect)
{
    return moduleFolders(paths) + inspect.translationDirs + inspect.translationFiles + toolPaths();
}

bool SandboxPolicy::failsStrictRun(bool strict, bool wanted, bool inProcess, bool sandboxed)
{
    return strict && wanted && !inProcess && supported() && !sandboxed;
}

QStringList SandboxPolicy::command(const QStringList &worker, const QStringList &readable) const
{
    return m_sandboxed ? Bubblewrap::command(m_bubblewrap, worker, readable) : worker;
}

bool SandboxPolicy::fallBack(const QByteArray &errorTail)
{
    const QByteArray said = errorTail.trimmed();
    if (!m_sandboxed || !said.startsWith("bwrap:"))
        return false;
    sayOnce(&saidNoSandbox,
            QStringLiteral("fbd-inspect: the sandbox cannot start (")
                + QString::fromLocal8Bit(said.split('\n').last())
                + QStringLiteral("); modules are inspected without one\n"));
    m_sandboxed = false;
    return true;
}
