#include "discovery/modulefiles.h"

#include "discovery/libraryfile.h"
#include "discovery/paths.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qlibrary.h>
#include <QtCore/qset.h>

#include <algorithm>

#ifdef Q_OS_UNIX
#  include <cerrno>
#  include <dirent.h>
#  include <sys/stat.h>
#endif

namespace {

// `path` where `other` is the same text: one string held, not two.
QString sameOr(const QString &path, const QString &other)
{
    return path == other ? path : other;
}

// A file to inspect: shown as `path`, opened as `file`.
Item toInspect(const QString &path, const QString &file, int named)
{
    Item item;
    item.path = path;
    item.module = Paths::resolve(file);
    item.file = item.module.opened();
    item.named = named;
    return item;
}

// An item settled at once. Its file is the shown path, unresolved, since the last pass of
// discoverModules passes it over.
Item decided(const QString &path, int named, ModuleStatus status, const QString &why)
{
    Item item;
    item.path = path;
    item.file = path;
    item.named = named;
    item.decidedWithoutLoading = true;
    item.status = status;
    item.error = why;
    return item;
}

// A path the system cannot reach (a folder on the way that cannot be searched, ...),
// with the system's reason.
Item unreachable(const QString &path, int named, const QString &why)
{
    Item item = decided(path, named, ModuleStatus::Rejected, why);
    item.unreachable = true;
    return item;
}

enum class Kind { Missing, Loop, Folder, Regular, Other, Unreachable };

// `what`: for Other, what it is; for Unreachable, the system's reason.
Kind kindOf(const QString &path, QString *what = nullptr)
{
#ifdef Q_OS_UNIX
    struct stat status{};
    if (stat(QFile::encodeName(path).constData(), &status) != 0) {
        const int error = errno;
        if (error == ELOOP)
            return Kind::Loop;
        if (error == ENOENT || error == ENOTDIR)
            return Kind::Missing;
        if (what)
            *what = qt_error_string(error);
        return Kind::Unreachable;
    }
    if (S_ISDIR(status.st_mode))
        return Kind::Folder;
    if (S_ISREG(status.st_mode))
        return Kind::Regular;
    if (what) {
        *what = S_ISFIFO(status.st_mode) ? QStringLiteral("a FIFO")
            : S_ISSOCK(status.st_mode)   ? QStringLiteral("a socket")
            : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? QStringLiteral("a device")
                                                                  : QStringLiteral("no file");
    }
    return Kind::Other;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return Kind::Missing;
    if (what)
        *what = QStringLiteral("no file");
    return info.isDir() ? Kind::Folder : info.isFile() ? Kind::Regular : Kind::Other;
#endif
}

struct Entry
{
    QString name;       // decoded
    QString badName;    // why the name cannot be decoded, if it cannot
};

// A folder's entries, sorted by name.  A name that is not valid in the file-name
// encoding is kept, with the reason.  Where the folder cannot be read, `why` says the
// system's reason.
QVector<Entry> entriesOf(const QString &folder, QString *why)
{
    QVector<Entry> entries;
#ifdef Q_OS_UNIX
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        *why = qt_error_string(errno);
        return entries;
    }
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry) {
            if (errno != 0)
                *why = qt_error_string(errno);
            break;
        }
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        Entry e;
        e.name = QFile::decodeName(raw);
        if (QFile::encodeName(e.name) != raw)
            e.badName = QStringLiteral("its name is not valid in the file-name encoding; "
                                       "the editor cannot open it");
        entries.append(e);
    }
    closedir(dir);
#else
    const QDir dir(folder);
    if (!dir.isReadable())
        *why = qt_error_string(EACCES);
    const QStringList names = dir.entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        entries.append(Entry{name, QString()});
#endif
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return entries;
}

// Why `folder` cannot be listed, the system's reason, or an empty string where it can.
QString whyNotListed(const QString &folder)
{
#ifdef Q_OS_UNIX
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return qt_error_string(errno);
    closedir(dir);
    return QString();
#else
    return QDir(folder).isReadable() ? QString() : qt_error_string(EACCES);
#endif
}

const char cannotList[] = "cannot list the folder: ";

struct Listing
{
    int named = 0;
    bool recursive = false;
    QSet<QString> visited;
    QVector<Item> *items = nullptr;
};

void listFolder(const QString &shown, const QString &real, Listing *listing);

// The entry `name` of a folder, shown as `path`, opened as `file`.
void addEntry(const Entry &entry, const QString &path, const QString &file, Listing *listing)
{
    QVector<Item> *items = listing->items;
    const int named = listing->named;
    const bool library = QLibrary::isLibrary(entry.name);
    const ModuleStatus odd = library ? ModuleStatus::Rejected : ModuleStatus::Skipped;
    if (!entry.badName.isEmpty()) {
        items->append(decided(path, named, odd, entry.badName));
        return;
    }
    QString what;
    switch (kindOf(file, &what)) {
    case Kind::Folder: {
        const QString canonical = Paths::resolved(file);
        // A link back up the tree is searched once.
        if (listing->recursive && !listing->visited.contains(canonical)) {
            listFolder(path, canonical, listing);
            break;
        }
        // One not searched is still one the user may have meant to be: one that cannot
        // be listed is said.
        const QString why = listing->recursive ? QString() : whyNotListed(file);
        if (!why.isEmpty())
            items->append(unreachable(path, named, QLatin1String(cannotList) + why));
        else
            items->append(decided(path, named, ModuleStatus::Skipped,
                                  listing->recursive ? QStringLiteral("a folder already searched")
                                                     : QStringLiteral("a folder; not searched")));
        break;
    }
    case Kind::Loop:
        items->append(decided(path, named, odd, QStringLiteral("a symbolic-link loop")));
        break;
    case Kind::Other:
        items->append(decided(path, named, odd, QStringLiteral("not a regular file: ") + what));
        break;
    case Kind::Unreachable:
        items->append(unreachable(path, named, QStringLiteral("cannot reach it: ") + what));
        break;
    case Kind::Missing:
    case Kind::Regular:
        if (!library) {
            // The modules' translations are installed beside them: not worth a line each.
            if (!entry.name.endsWith(QLatin1String(".qm"), Qt::CaseInsensitive))
                items->append(decided(path, named, ModuleStatus::Skipped,
                                      QStringLiteral("not a library by its name")));
        } else {
            items->append(toInspect(path, file, named));
        }
        break;
    }
}

// `shown` is the folder as the report names it, `real` as the system resolves it.
void listFolder(const QString &shown, const QString &real, Listing *listing)
{
    listing->visited.insert(real);
    QString why;
    const QVector<Entry> entries = entriesOf(real, &why);
    if (!why.isEmpty())
        listing->items->append(unreachable(shown, listing->named, QLatin1String(cannotList) + why));
    for (const Entry &entry : entries) {
        const QString file = real + QLatin1Char('/') + entry.name;
        // One string where the two are the same: a run of thousands holds each once.
        const QString path = shown == real ? file : shown + QLatin1Char('/') + entry.name;
        addEntry(entry, path, file, listing);
    }
}

// `path`, found below (or at) the named path `given`, as the user would name it from there.
QString asGiven(const QString &given, const QString &path)
{
    const QString absolute = Paths::absolute(given);
    if (path == absolute)
        return sameOr(path, given);
    const QString folder = absolute.endsWith(QLatin1Char('/')) ? absolute.chopped(1) : absolute;
    if (!path.startsWith(folder + QLatin1Char('/')))
        return path;
    const QString shown = given.endsWith(QLatin1Char('/')) ? given.chopped(1) : given;
    return sameOr(path, shown + path.mid(folder.size()));
}

} // namespace

QVector<Item> discoverModules(const QStringList &paths, bool recursive, QVector<bool> *namedFolders)
{
    QVector<Item> items;
    if (namedFolders)
        namedFolders->clear();
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = Paths::absolute(paths.at(i));
        QString what;
        const Kind kind = kindOf(path, &what);
        if (namedFolders)
            namedFolders->append(kind == Kind::Folder);
        const QString canonical = Paths::resolved(path);
        if (kind == Kind::Loop) {
            items.append(decided(path, i, ModuleStatus::Rejected, QStringLiteral("a symbolic-link loop")));
        } else if (kind == Kind::Other) {
            items.append(decided(path, i, ModuleStatus::Rejected, QStringLiteral("not a regular file: ") + what));
        } else if (kind == Kind::Unreachable) {
            items.append(unreachable(path, i, QStringLiteral("cannot reach it: ") + what));
        } else if (kind != Kind::Folder) {
            items.append(toInspect(path, path, i));
        } else {
            const int before = items.size();
            Listing listing;
            listing.named = i;
            listing.recursive = recursive;
            listing.items = &items;
            listFolder(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path, canonical, &listing);
            if (items.size() == before)
                items.append(decided(path, i, ModuleStatus::Rejected, QStringLiteral("a folder without files")));
        }
    }
    for (Item &item : items)
        item.given = asGiven(paths.at(item.named), item.path);
    // What cannot be a library at all is told without loading anything.
    for (Item &item : items) {
        if (item.decidedWithoutLoading)
            continue;
        const QString notALibrary = LibraryFile::whyNotALibrary(item.file);
        if (!notALibrary.isEmpty()) {
            item.decidedWithoutLoading = true;
            item.status = ModuleStatus::Rejected;
            item.error = notALibrary;
        }
    }
    return items;
}
