#include "supervisor/scratchfolder.h"

#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qtemporarydir.h>

#ifdef Q_OS_UNIX
#  include "process/runningworkers.h"
#endif

ScratchFolder::ScratchFolder()
{
#ifdef Q_OS_UNIX
    const QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/fbd-inspect-XXXXXX"));
    m_slot = makeScratchFolder(pattern.constData());
    if (m_slot >= 0)
        m_path = QFile::decodeName(scratchFolderPath(m_slot));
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
        removeScratchFolder(m_slot);
#endif
}
