#include "process/bubblewrap.h"

#include <QtCore/qcoreapplication.h>
#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qstandardpaths.h>

#include <algorithm>

#ifdef Q_OS_LINUX
#  include <link.h>
#endif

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

#ifdef Q_OS_LINUX
int addLoaded(dl_phdr_info *info, size_t, void *data)
{
    if (info->dlpi_name && info->dlpi_name[0] == '/')
        static_cast<QStringList *>(data)->append(QFileInfo(QFile::decodeName(info->dlpi_name)).absolutePath());
    return 0;
}
#endif

} // namespace

namespace Sandbox {

QString name()
{
    return QStringLiteral("bubblewrap");
}

bool supported()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

QString findBubblewrap()
{
#ifdef Q_OS_LINUX
    return QStandardPaths::findExecutable(QStringLiteral("bwrap"));
#else
    return QString();
#endif
}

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

QStringList command(const QString &bubblewrap, const QStringList &worker, const QStringList &readable)
{
    QStringList args{bubblewrap,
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
        const QString canonical = QFileInfo(path).canonicalFilePath();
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

} // namespace Sandbox
