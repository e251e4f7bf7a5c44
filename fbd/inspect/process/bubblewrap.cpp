#include "process/bubblewrap.h"

#include "discovery/paths.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qstandardpaths.h>

#include <algorithm>

namespace {

// Under /usr lie the system's libraries and data; the rest of the root is links to it
// on a merged system, or folders of libraries on an older one.
const char *const systemRoots[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// What the dynamic loader and fontconfig read in /etc.
const char *const systemFiles[] = {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d",
                                   "/etc/fonts", "/var/cache/fontconfig"};

bool within(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

namespace Bubblewrap {

QStringList systemPaths()
{
    QStringList paths{QStringLiteral("/usr")};
    for (const char *root : systemRoots)
        paths << QLatin1String(root);
    for (const char *file : systemFiles)
        paths << QLatin1String(file);
    return paths;
}

QString find()
{
#ifdef Q_OS_LINUX
    return QStandardPaths::findExecutable(QStringLiteral("bwrap"));
#else
    return QString();
#endif
}

QStringList command(const QString &bubblewrap, const QStringList &worker, const QStringList &readable)
{
    QStringList args{bubblewrap,
                     QStringLiteral("--json-status-fd"), QString::number(statusDescriptor),
                     QStringLiteral("--unshare-all"),
                     // The keeper is the namespace's first process: when it ends, the
                     // namespace has ended, before bwrap does.
                     QStringLiteral("--as-pid-1"),
                     QStringLiteral("--die-with-parent"),
                     QStringLiteral("--new-session"),
                     QStringLiteral("--cap-drop"), QStringLiteral("ALL"),
                     QStringLiteral("--ro-bind"), QStringLiteral("/usr"), QStringLiteral("/usr")};
    for (const char *root : systemRoots) {
        const QFileInfo info(QString::fromLatin1(root));
        if (info.isSymLink())
            args << QStringLiteral("--symlink") << info.symLinkTarget().mid(1) << info.filePath();
        else if (info.isDir())
            args << QStringLiteral("--ro-bind") << info.filePath() << info.filePath();
    }
    for (const char *file : systemFiles)
        args << QStringLiteral("--ro-bind-try") << QLatin1String(file) << QLatin1String(file);
    args << QStringLiteral("--proc") << QStringLiteral("/proc")
         << QStringLiteral("--dev") << QStringLiteral("/dev")
         << QStringLiteral("--tmpfs") << QStringLiteral("/tmp");

    // Each path where it is outside, once, parents before what lies in them.
    QStringList paths;
    for (const QString &path : readable) {
        const QString canonical = Paths::resolved(path);
        if (!canonical.isEmpty())
            paths << canonical;
    }
    std::sort(paths.begin(), paths.end());
    QStringList bound{QStringLiteral("/usr")};
    for (const QString &path : qAsConst(paths)) {
        if (path == QLatin1String("/"))
            continue;
        const bool covered = std::any_of(bound.cbegin(), bound.cend(),
                                         [&](const QString &folder) { return within(path, folder); });
        if (covered)
            continue;
        bound << path;
        args << QStringLiteral("--ro-bind") << path << path;
    }
    args << QStringLiteral("--setenv") << QStringLiteral("TMPDIR") << QStringLiteral("/tmp")
         << QStringLiteral("--chdir") << QStringLiteral("/")
         << QStringLiteral("--") << worker;
    return args;
}

qint64 namespacePid(const QByteArray &status)
{
    const int at = status.indexOf("\"child-pid\":");
    if (at < 0)
        return 0;
    const QByteArray number = status.mid(at + 12).trimmed();
    int end = 0;
    while (end < number.size() && number.at(end) >= '0' && number.at(end) <= '9')
        ++end;
    // The number is whole once something follows it.
    return end > 0 && end < number.size() ? number.left(end).toLongLong() : 0;
}

} // namespace Bubblewrap
