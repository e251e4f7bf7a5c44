/*
 * Keeps one descriptor on the module's file for the object's lifetime, so that later questions are
 * about that file and not about whatever its path has come to name. The constructor records device
 * and inode, which stillNamed() compares with those the path leads to now. Without a descriptor,
 * each question gets the answer that tells of no change.
 */
#include "inspection/openedfile.h"

#include "inspection/processmaps.h"

#include <QtCore/qfile.h>

#ifdef Q_OS_LINUX
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

OpenedFile::OpenedFile(const QString &path, int opened) : m_path(path)
{
#ifdef Q_OS_LINUX
    m_fd = opened >= 0 ? opened : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status{};
    if (m_fd >= 0 && fstat(m_fd, &status) == 0) {
        m_device = quint64(status.st_dev);
        m_inode = quint64(status.st_ino);
    }
#else
    Q_UNUSED(opened);
#endif
}

OpenedFile::~OpenedFile()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

QString OpenedFile::readPath() const
{
    // With descriptor 7 this gives "/proc/self/fd/7", which leads to the opened file even after
    // its name has passed to another.
    return m_fd >= 0 ? QStringLiteral("/proc/self/fd/") + QString::number(m_fd) : m_path;
}

bool OpenedFile::stillNamed() const
{
#ifdef Q_OS_LINUX
    if (m_fd < 0)
        return true;
    struct stat status{};
    return stat(QFile::encodeName(m_path).constData(), &status) == 0
        && quint64(status.st_dev) == m_device && quint64(status.st_ino) == m_inode;
#else
    return true;
#endif
}

bool OpenedFile::replacedAtFailure() const
{
#ifdef Q_OS_LINUX
    if (m_fd < 0)
        return false;
    if (!stillNamed())
        return true;
    const int again = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    // Only EACCES counts as a refusal: a failure such as EMFILE, no descriptor left, says nothing
    // about the file.
    const bool refused = again < 0 && errno == EACCES;
    if (again >= 0)
        ::close(again);
    return refused;
#else
    return false;
#endif
}

bool OpenedFile::mapped() const
{
#ifdef Q_OS_LINUX
    // The maps against the maps: what they show of the descriptor's own page, never
    // what stat() says, which on an overlay of an older kernel is another device.
    return m_fd < 0 || ProcessMaps::isMapped(m_fd);
#else
    return true;
#endif
}
