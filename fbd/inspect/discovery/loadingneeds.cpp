#include "discovery/loadingneeds.h"

#include "discovery/paths.h"
#include "formats/elffile.h"
#include "formats/filereader.h"

#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qhash.h>
#include <QtCore/qset.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#ifdef Q_OS_UNIX
#  include <sys/stat.h>
#endif

#ifdef Q_OS_LINUX
#  include <link.h>
#  include <sys/auxv.h>
#endif

namespace {

// Bounds on what a hostile file can make us look for: no linker writes more.
const int mostNameBytes = 1 << 16; // of all of one file's DT_NEEDED names
const int mostFolders = 64;       // of one search
const int mostVariantFolders = 16; // glibc-hwcaps subfolders of one folder
const int mostLookups = 20000;     // files and folders read for one library, all told
const int mostLooks = 1 << 20;     // of those and of what was read before, for one library
const int mostKnown = 1 << 14;     // paths remembered across a run's libraries
const int longestPath = 4096;      // what open() takes (PATH_MAX), in bytes

// What the loader reads of an ELF object to load what it needs.
struct Object
{
    int elfClass = 0, byteOrder = 0, machine = 0;
    QStringList needed;
    QString rpath, runpath;
    bool hasRpath = false, hasRunpath = false;
};

} // namespace

struct LoadingNeeds::Search::Known
{
    QHash<QString, Object> read; // by the path it was opened by; an empty class: no fit
    QHash<QString, QString> resolved;
};

#ifdef Q_OS_UNIX
namespace {

// A file as the system tells it apart: the same device, inode, size and time of change
// hold the same bytes.
struct FileIdentity
{
    quint64 device = 0, inode = 0;
    qint64 size = 0, seconds = 0, nanoseconds = 0;
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && seconds == other.seconds && nanoseconds == other.nanoseconds;
    }
};

uint qHash(const FileIdentity &file, uint seed = 0)
{
    return ::qHash(file.inode, seed) ^ ::qHash(file.device) ^ ::qHash(file.seconds + file.nanoseconds);
}

} // namespace
#endif

struct LoadingNeeds::Search::Read
{
    std::mutex mutex;
#ifdef Q_OS_UNIX
    QHash<FileIdentity, Object> objects; // an empty class: no ELF object
#endif
};

namespace {

// What the loader reads of the object, its names as the file system takes them.
bool parse(const FileReader &file, Object *object)
{
    ElfFile::LoadingEntries entries;
    if (!ElfFile(file).loadingEntries(&entries))
        return false;
    object->elfClass = entries.elfClass;
    object->byteOrder = entries.byteOrder;
    object->machine = entries.machine;
    int nameBytes = 0;
    for (const QByteArray &bytes : qAsConst(entries.needed)) {
        const QString name = QFile::decodeName(bytes);
        nameBytes += name.size();
        if (nameBytes > mostNameBytes)
            break;
        object->needed.append(name);
    }
    object->hasRpath = entries.hasRpath;
    object->hasRunpath = entries.hasRunpath;
    if (entries.hasRpath)
        object->rpath = QFile::decodeName(entries.rpath);
    if (entries.hasRunpath)
        object->runpath = QFile::decodeName(entries.runpath);
    return true;
}

// Only a regular file is opened: a FIFO or a device named by a hostile run path would
// block or never end.  A file read before, as `read` holds it, is not read again.
bool readObject(const QString &path, Object *object, LoadingNeeds::Search::Read *read = nullptr)
{
#ifdef Q_OS_UNIX
    struct stat status{};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    FileIdentity identity;
    identity.device = quint64(status.st_dev);
    identity.inode = quint64(status.st_ino);
    identity.size = qint64(status.st_size);
    identity.seconds = qint64(status.st_mtim.tv_sec);
    identity.nanoseconds = qint64(status.st_mtim.tv_nsec);
    if (read) {
        std::lock_guard<std::mutex> lock(read->mutex);
        const auto known = read->objects.constFind(identity);
        if (known != read->objects.constEnd()) {
            *object = *known;
            return object->elfClass != 0;
        }
    }
#else
    if (!QFileInfo(path).isFile())
        return false;
#endif
    const FileReader file(path);
    if (!file.isOpen() || file.size() == 0 || !parse(file, object))
        *object = Object();
#ifdef Q_OS_UNIX
    if (read) {
        std::lock_guard<std::mutex> lock(read->mutex);
        if (read->objects.size() >= mostKnown)
            read->objects.clear();
        read->objects.insert(identity, *object);
    }
#else
    Q_UNUSED(read);
#endif
    return object->elfClass != 0;
}

bool sameKind(const Object &a, int elfClass, int byteOrder, int machine)
{
    return a.elfClass == elfClass && a.byteOrder == byteOrder && a.machine == machine;
}

bool nameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// `text` with $ORIGIN, $LIB and $PLATFORM (or ${...}) replaced as the loader replaces
// them for `object`, whose folder is `origin`; false where one has no value for it.
bool expand(const QString &text, const QString &origin, const Object &object,
            const LoadingNeeds::Search &search, QString *expanded)
{
    const bool native = sameKind(object, search.elfClass, search.byteOrder, search.machine);
    expanded->clear();
    for (int i = 0; i < text.size();) {
        if (text.at(i) != QLatin1Char('$')) {
            expanded->append(text.at(i++));
            continue;
        }
        int from = i + 1, to = from;
        bool braced = false;
        if (from < text.size() && text.at(from) == QLatin1Char('{')) {
            braced = true;
            to = text.indexOf(QLatin1Char('}'), from);
            if (to < 0) {
                expanded->append(text.midRef(i));
                return true;
            }
            ++from;
        } else {
            while (to < text.size() && nameCharacter(text.at(to)))
                ++to;
        }
        const QString name = text.mid(from, to - from);
        QString value;
        if (name == QLatin1String("ORIGIN"))
            value = origin;
        else if (name == QLatin1String("LIB") || name == QLatin1String("PLATFORM")) {
            value = name == QLatin1String("LIB") ? search.lib : search.platform;
            if (!native || value.isEmpty())
                return false;
        } else {
            // Not one the loader knows: taken as it is written.
            expanded->append(QLatin1Char('$'));
            ++i;
            continue;
        }
        expanded->append(value);
        i = to + (braced ? 1 : 0);
    }
    return true;
}

// The absolute folders of a run path; the rest (relative, empty, unexpandable) could only
// be found through the worker's working folder, which the sandbox makes the root.
QStringList folders(const QString &list, const QString &origin, const Object &object,
                    const LoadingNeeds::Search &search)
{
    QStringList result;
    const QStringList entries = list.split(QLatin1Char(':'));
    for (const QString &entry : entries) {
        QString folder;
        if (result.size() >= mostFolders)
            break;
        if (!expand(entry, origin, object, search, &folder) || !folder.startsWith(QLatin1Char('/')))
            continue;
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        result.append(folder);
    }
    return result;
}

struct Node
{
    QString opened; // as the loader opens it: its folder is its $ORIGIN
    int parent = -1;
    int depth = 0;
    Object object;
    QStringList rpath, runpath; // expanded
};

class Resolver
{
public:
    explicit Resolver(const LoadingNeeds::Search &search)
        : m_search(search), m_known(search.known ? *search.known : m_own) {}

    LoadingNeeds::Needs run(const QString &path, const QString &canonical);

private:
    Node node(const QString &opened, int parent, const Object &object) const;
    QStringList lookFor(const QString &name, int requester);
    QStringList inFolder(const QString &folder, const QString &name, const Object &requester);
    bool matches(const QString &path, const Object &requester);
    bool system(const QString &path) const;

    const LoadingNeeds::Search &m_search;
    QVector<Node> m_nodes;
    QString resolved(const QString &path);

    LoadingNeeds::Search::Known m_own;
    LoadingNeeds::Search::Known &m_known;
    bool spent() const { return m_lookups > mostLookups || m_looks > mostLooks; }

    int m_lookups = 0; // on the file system
    int m_looks = 0;   // all told, remembered or not
    QHash<QString, QStringList> m_variants; // of a folder, read once for one library
};

Node Resolver::node(const QString &opened, int parent, const Object &object) const
{
    Node n;
    n.opened = opened;
    n.parent = parent;
    n.depth = parent < 0 ? 0 : m_nodes.at(parent).depth + 1;
    n.object = object;
    const QString origin = QFileInfo(opened).path();
    if (object.hasRpath)
        n.rpath = folders(object.rpath, origin, object, m_search);
    if (object.hasRunpath)
        n.runpath = folders(object.runpath, origin, object, m_search);
    return n;
}

bool Resolver::system(const QString &path) const
{
    return std::any_of(m_search.systemFolders.cbegin(), m_search.systemFolders.cend(),
                       [&](const QString &folder) { return Paths::within(path, folder); });
}

// Whether the loader would take the file at `path` for `requester`: an ELF object of its
// class, byte order and machine; anything else it passes over, and looks on.
bool Resolver::matches(const QString &path, const Object &requester)
{
    // Every look counts, remembered or not; one past the budget is neither read nor
    // remembered, so that it tells no later library that the file is not there.
    if (++m_looks > mostLooks || QFile::encodeName(path).size() >= longestPath)
        return false;
    auto known = m_known.read.find(path);
    if (known == m_known.read.end()) {
        if (++m_lookups > mostLookups)
            return false;
        Object object;
        if (!readObject(path, &object, m_search.read.get()))
            object = Object();
        // Only its kind is remembered; what it needs is read again if it is taken.
        Object kind;
        kind.elfClass = object.elfClass;
        kind.byteOrder = object.byteOrder;
        kind.machine = object.machine;
        known = m_known.read.insert(path, kind);
    }
    return known->elfClass != 0
        && sameKind(*known, requester.elfClass, requester.byteOrder, requester.machine);
}

// The files of `name` in `folder` the loader may take: in its glibc-hwcaps and older
// platform subfolders, the one it takes depending on the processor, and in the folder.
QStringList Resolver::inFolder(const QString &folder, const QString &name, const Object &requester)
{
    QStringList candidates;
    if (++m_looks > mostLooks)
        return candidates;
    const QString variants = folder + QStringLiteral("/glibc-hwcaps");
    auto subfolders = m_variants.find(folder);
    if (subfolders == m_variants.end()) {
        if (++m_lookups > mostLookups)
            return candidates;
        QStringList read;
        if (QFileInfo(variants).isDir())
            read = QDir(variants).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).mid(0, mostVariantFolders);
        subfolders = m_variants.insert(folder, read);
    }
    for (const QString &subfolder : qAsConst(*subfolders))
        candidates << variants + QLatin1Char('/') + subfolder + QLatin1Char('/') + name;
    const bool native = sameKind(requester, m_search.elfClass, m_search.byteOrder, m_search.machine);
    if (native && !m_search.platform.isEmpty()) {
        const QString platform = m_search.platform;
        candidates << folder + QStringLiteral("/tls/") + platform + QLatin1Char('/') + name
                   << folder + QStringLiteral("/tls/") + name
                   << folder + QLatin1Char('/') + platform + QLatin1Char('/') + name;
    }
    candidates << folder + QLatin1Char('/') + name;
    QStringList found;
    for (const QString &candidate : qAsConst(candidates)) {
        if (matches(candidate, requester))
            found << candidate;
    }
    return found;
}

QStringList Resolver::lookFor(const QString &name, int requester)
{
    const Node &n = m_nodes.at(requester);
    if (name.contains(QLatin1Char('/'))) {
        // A path, not a name: taken as it is, $ORIGIN and all, and never searched for.
        QString path;
        if (!expand(name, QFileInfo(n.opened).path(), n.object, m_search, &path)
            || !path.startsWith(QLatin1Char('/')) || !matches(path, n.object))
            return QStringList();
        return QStringList{path};
    }
    QStringList searched;
    if (!n.object.hasRunpath) {
        for (int at = requester; at >= 0; at = m_nodes.at(at).parent)
            searched << m_nodes.at(at).rpath;
    }
    searched << m_search.libraryPath;
    if (n.object.hasRunpath)
        searched << n.runpath;
    for (const QString &folder : qAsConst(searched)) {
        const QStringList found = inFolder(folder, name, n.object);
        if (!found.isEmpty())
            return found;
        if (spent())
            break;
    }
    return QStringList();
}

QString Resolver::resolved(const QString &path)
{
    auto known = m_known.resolved.find(path);
    if (known == m_known.resolved.end())
        known = m_known.resolved.insert(path, Paths::resolved(path));
    return *known;
}

LoadingNeeds::Needs Resolver::run(const QString &path, const QString &canonical)
{
    LoadingNeeds::Needs needs;
    // What one library adds is bounded by the budget; what the run remembers, by this.
    if (m_known.read.size() >= mostKnown)
        m_known.read.clear();
    if (m_known.resolved.size() >= mostKnown)
        m_known.resolved.clear();
    const QString opened = Paths::absolute(path);
    Object root;
    if (!readObject(opened, &root, m_search.read.get()))
        return needs;
    m_nodes.append(node(opened, -1, root));
    QSet<QString> mapped{canonical.isEmpty() ? Paths::resolved(opened) : canonical};
    QSet<QString> openedAs;
    // Breadth first, as the loader goes: every name of one library before theirs.
    for (int i = 0; i < m_nodes.size() && !spent(); ++i) {
        if (m_nodes.at(i).depth >= m_search.maxDepth)
            continue;
        const QStringList names = m_nodes.at(i).object.needed;
        for (const QString &name : names) {
            const QStringList found = lookFor(name, i);
            for (const QString &file : found) {
                // What lies in the system's folders is there in any sandbox, with what
                // it needs in turn.
                if (system(file))
                    continue;
                const QString canonical = resolved(file);
                if (canonical.isEmpty())
                    continue;
                if (canonical != file && !openedAs.contains(file)) {
                    openedAs.insert(file);
                    needs.openedAs << file;
                    needs.leadTo << canonical;
                }
                // Mapped once, however it is reached: the loader knows a file it has.
                if (system(canonical) || mapped.contains(canonical))
                    continue;
                if (needs.files.size() >= m_search.maxFiles)
                    return needs;
                mapped.insert(canonical);
                needs.files << canonical;
                Object object;
                if (!readObject(file, &object, m_search.read.get()))
                    object = Object();
                m_nodes.append(node(file, i, object));
            }
        }
    }
    return needs;
}

#ifdef Q_OS_LINUX
int findLibc(dl_phdr_info *info, size_t, void *data)
{
    const QString name = QFile::decodeName(info->dlpi_name ? info->dlpi_name : "");
    if (QFileInfo(name).fileName().startsWith(QLatin1String("libc.so")) && name.startsWith(QLatin1Char('/'))) {
        *static_cast<QString *>(data) = name;
        return 1;
    }
    return 0;
}
#endif

} // namespace

namespace LoadingNeeds {

Search Search::ofThisProcess(const QStringList &systemFolders)
{
    Search search;
    search.systemFolders = systemFolders;
    search.known = std::make_shared<Known>();
    search.read = std::make_shared<Read>();
    // The loader splits it at colons and semicolons; what is not absolute is left out.
    const QStringList entries = QFile::decodeName(qgetenv("LD_LIBRARY_PATH"))
                                    .replace(QLatin1Char(';'), QLatin1Char(':'))
                                    .split(QLatin1Char(':'));
    for (const QString &entry : entries) {
        if (entry.startsWith(QLatin1Char('/')) && !entry.contains(QLatin1Char('$')))
            search.libraryPath << entry;
    }
#ifdef Q_OS_LINUX
    // $LIB is the folder the running loader took the C library from, under the root or
    // /usr ("lib/x86_64-linux-gnu"); its header gives this process's kind of object.
    QString libc;
    dl_iterate_phdr(findLibc, &libc);
    Object object;
    if (!libc.isEmpty() && readObject(libc, &object)) {
        search.elfClass = object.elfClass;
        search.byteOrder = object.byteOrder;
        search.machine = object.machine;
        QString lib = QFileInfo(libc).path().mid(1);
        if (lib.startsWith(QLatin1String("usr/")))
            lib.remove(0, 4);
        search.lib = lib;
    }
    if (const char *platform = reinterpret_cast<const char *>(getauxval(AT_PLATFORM)))
        search.platform = QString::fromLatin1(platform);
#endif
    return search;
}

Search Search::forAnotherThread() const
{
    Search search = *this;
    search.known = std::make_shared<Known>();
    return search;
}

Needs of(const QString &path, const Search &search, const QString &canonical)
{
    return Resolver(search).run(path, canonical);
}

} // namespace LoadingNeeds
