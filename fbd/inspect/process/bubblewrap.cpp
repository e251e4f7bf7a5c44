#include "process/bubblewrap.h"

#include "discovery/paths.h"
#include "process/workerplatform.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qstandardpaths.h>

#include <algorithm>

namespace {

// Under /usr lie the system's libraries and data; the rest of the root is links to it
// on a merged system, or folders of libraries on an older one.
const char *const systemRoots[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// What the dynamic loader and fontconfig read in /etc: the loader its cache alone (its
// configuration is ldconfig's, to make the cache).  Each bind costs the sandbox's start
// about 0.25 ms: bwrap reads the mount table again for every one.
const char *const systemFiles[] = {"/etc/ld.so.cache"};
const char *const fontFiles[] = {"/etc/fonts", "/var/cache/fontconfig"};

} // namespace

namespace Bubblewrap {

QStringList systemPaths()
{
    QStringList paths{QStringLiteral("/usr")};
    for (const char *root : systemRoots)
        paths << QLatin1String(root);
    for (const char *file : systemFiles)
        paths << QLatin1String(file);
    for (const char *file : fontFiles)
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

namespace {

// What every sandbox is: its namespaces, the system read-only, its own /proc, /dev, /tmp
// and /dev/shm.
QStringList systemArguments(const QString &bubblewrap, qint64 tmpBytes)
{
    QStringList args{bubblewrap,
                     QStringLiteral("--json-status-fd"), QString::number(statusDescriptor),
                     QStringLiteral("--unshare-all"),
                     // The subreaper is the namespace's first process: when it ends, the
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
    // fontconfig's only for a platform with fonts: Qt's minimal platform, a worker's own
    // unless the caller names offscreen or minimal's options, has none and never reads
    // them.
    if (workerPlatform(qgetenv("QT_QPA_PLATFORM")) != "minimal") {
        for (const char *file : fontFiles)
            args << QStringLiteral("--ro-bind-try") << QLatin1String(file) << QLatin1String(file);
    }
    // /dev holds its device nodes and nothing written: the only places to write are a
    // /tmp and a /dev/shm of their own, each of a size, so that a module fills no more of
    // the machine's memory than that.  The sandbox's own POSIX message queues are listed
    // in /dev/mqueue, for the worker to remove what a module left.
    const QString size = QString::number(tmpBytes);
    args << QStringLiteral("--proc") << QStringLiteral("/proc")
         << QStringLiteral("--dev") << QStringLiteral("/dev")
         << QStringLiteral("--mqueue") << QStringLiteral("/dev/mqueue")
         << QStringLiteral("--remount-ro") << QStringLiteral("/dev")
         << QStringLiteral("--size") << size << QStringLiteral("--tmpfs") << QStringLiteral("/dev/shm")
         << QStringLiteral("--size") << size << QStringLiteral("--tmpfs") << QStringLiteral("/tmp")
         << QStringLiteral("--dir") << QLatin1String(moduleFolder);
    return args;
}

} // namespace

QStringList command(const QString &bubblewrap, const QStringList &worker,
                    const QVector<Paths::Resolved> &readable, qint64 tmpBytes)
{
    QStringList args = systemArguments(bubblewrap, tmpBytes);

    // Each path where it is outside, once, parents before what lies in them.
    QStringList paths;
    for (const Paths::Resolved &path : readable) {
        if (!path.canonical.isEmpty())
            paths << path.canonical;
    }
    std::sort(paths.begin(), paths.end());
    QStringList bound = systemPaths();
    const auto covered = [&](const QString &path) {
        return std::any_of(bound.cbegin(), bound.cend(),
                           [&](const QString &folder) { return Paths::within(path, folder); });
    };
    // What bwrap takes, what follows its binds and the worker's arguments counted too:
    // past that it would not start, and the run would go without the namespaces.  The
    // binds are budgeted well within it, as they were found; a path whose links changed
    // since is given less.
    const int room = mostArguments - 16 - int(worker.size());
    for (const QString &path : qAsConst(paths)) {
        if (path == QLatin1String("/") || covered(path) || args.size() + 3 > room)
            continue;
        bound << path;
        args << QStringLiteral("--ro-bind") << path << path;
    }
    // A path named through links (a soname's link, a linked folder in a run path) leads
    // to what is bound by the same links, each made again where the sandbox does not
    // show the real one, leading straight to its canonical target.
    QStringList made;
    for (const Paths::Resolved &path : readable) {
        // A canonical path has no link on the way.
        if (path.canonical == path.path)
            continue;
        const QVector<Paths::Link> links = Paths::linksOn(path.path);
        for (const Paths::Link &link : links) {
            if (covered(link.path) || made.contains(link.path) || args.size() + 3 > room)
                continue;
            made << link.path;
            args << QStringLiteral("--symlink") << link.target << link.path;
        }
    }
    // The root, a tmpfs of bwrap's holding the mount points, is written to no more.
    args << QStringLiteral("--remount-ro") << QStringLiteral("/")
         << QStringLiteral("--setenv") << QStringLiteral("TMPDIR") << QLatin1String(moduleFolder)
         << QStringLiteral("--chdir") << QStringLiteral("/")
         << QStringLiteral("--") << worker;
    return args;
}

QStringList command(const QString &bubblewrap, const QStringList &worker, const QStringList &readable,
                    qint64 tmpBytes)
{
    QVector<Paths::Resolved> resolved;
    resolved.reserve(readable.size());
    for (const QString &path : readable)
        resolved << Paths::resolve(path);
    return command(bubblewrap, worker, resolved, tmpBytes);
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
