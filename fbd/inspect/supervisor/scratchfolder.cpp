#include "supervisor/scratchfolder.h"

#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qrandom.h>
#include <QtCore/qtemporarydir.h>

#ifdef Q_OS_UNIX
#  include "process/runningworkers.h"
#endif

#ifdef Q_OS_UNIX
namespace {

// "fbd-inspect-" and six random letters or digits in the system's temporary folder, as
// mkdtemp makes them, not taken now; the worker's process fails its start if it is taken
// by the time it makes it.
QString freeName()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QDir::tempPath() + QStringLiteral("/fbd-inspect-");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
        const QFileInfo info(name);
        if (!info.exists() && !info.isSymLink())
            return name;
    }
    return QString();
}

} // namespace
#endif

ScratchFolder::ScratchFolder()
{
#ifdef Q_OS_UNIX
    const QString name = freeName();
    m_slot = name.isEmpty() ? -1 : nameScratchFolder(QFile::encodeName(name).constData());
    if (m_slot >= 0)
        m_path = name;
#else
    m_folder.reset(new QTemporaryDir);
    if (m_folder->isValid())
        m_path = m_folder->path();
#endif
}

ScratchFolder::~ScratchFolder()
{
#ifdef Q_OS_UNIX
    if (m_slot >= 0)
        removeScratchFolder(m_slot, !m_unmade);
#endif
}
