#include "discovery/paths.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>

#include <algorithm>

#ifdef Q_OS_UNIX
#  include <sys/stat.h>
#endif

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

Resolved resolve(const QString &path)
{
    Resolved value;
    value.path = absolute(path);
    const QFileInfo info(value.path);
    value.canonical = info.canonicalFilePath();
    value.folder = !value.canonical.isEmpty() && info.isDir();
    // One string where the two are the same: a run of thousands holds each once.
    if (value.canonical == value.path)
        value.canonical = value.path;
    return value;
}

// QTranslator::load(filename)'s own search: the name with ".qm", then as it is, then cut
// at its last "_" or "." and again, until nothing is left to cut.
QString translationFile(const QString &name)
{
    QString base = name;
    for (;;) {
        for (const QString &candidate : {base + QStringLiteral(".qm"), base}) {
            const QFileInfo info(candidate);
            if (info.isFile() && info.isReadable())
                return info.canonicalFilePath();
        }
        const int cut = std::max(base.lastIndexOf(QLatin1Char('_')), base.lastIndexOf(QLatin1Char('.')));
        if (cut <= 0)
            return QString();
        base.truncate(cut);
    }
}

bool within(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QVector<Link> linksOn(const QString &path)
{
    QVector<Link> links;
#ifdef Q_OS_UNIX
    QStringList rest = absolute(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString done; // resolved so far, "" for the root
    // The system gives up after 40 links; so do we, with what was found so far.
    for (int budget = 40; !rest.isEmpty() && budget > 0;) {
        const QString part = rest.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            done.truncate(std::max(0, done.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString next = done + QLatin1Char('/') + part;
        struct stat status{};
        if (lstat(QFile::encodeName(next).constData(), &status) != 0)
            break;
        if (!S_ISLNK(status.st_mode)) {
            done = next;
            continue;
        }
        --budget;
        const QString target = resolved(next);
        if (target.isEmpty())
            break; // a dangling link leads nowhere to bind
        links.append(Link{next, target});
        done = target == QLatin1String("/") ? QString() : target;
    }
#else
    Q_UNUSED(path);
#endif
    return links;
}

} // namespace Paths
