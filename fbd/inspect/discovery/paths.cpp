#include "discovery/paths.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>

namespace Paths {

QString absolute(const QString &path)
{
    return QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
}

QString resolved(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

QString resolvedOrAbsolute(const QString &path)
{
    const QString real = resolved(path);
    return real.isEmpty() ? absolute(path) : real;
}

} // namespace Paths
