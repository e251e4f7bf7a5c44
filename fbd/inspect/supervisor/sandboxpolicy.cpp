#include "supervisor/sandboxpolicy.h"

#include "discovery/loadingneeds.h"
#include "discovery/paths.h"
#include "discovery/translations.h"
#include "gui/guilibrary.h"
#include "process/bubblewrap.h"

#include <QtCore/qcoreapplication.h>
#include <QtCore/qdir.h>
#include <QtCore/qdiriterator.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qmap.h>
#include <QtCore/qset.h>
#include <QtCore/qtextstream.h>

#include <QtCore/qthread.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#  include <link.h>
#endif

namespace {

// Said once in a run, however many workers find it so.
void sayOnce(std::atomic<bool> *said, const QString &text)
{
    if (!said->exchange(true))
        QTextStream(stderr) << text;
}
std::atomic<bool> saidNoBubblewrap{false};
std::atomic<bool> saidNoSandbox{false};

#ifdef Q_OS_LINUX
int addLoaded(dl_phdr_info *info, size_t, void *data)
{
    if (info->dlpi_name && info->dlpi_name[0] == '/')
        static_cast<QStringList *>(data)->append(QFileInfo(QFile::decodeName(info->dlpi_name)).path());
    return 0;
}
#endif

// The subfolders of a folder of Qt's plug-ins that a worker may load from.
const char *const pluginKinds[] = {"platforms", "platformthemes", "platforminputcontexts",
                                   "imageformats", "iconengines", "generic", "styles",
                                   "xcbglintegrations", "egldeviceintegrations"};

// This program, a qt.conf beside it, the library of what needs QtGui, which a worker loads
// and this process may not have (its other libraries are Qt's, beside QtCore, and the
// system's), the folders of the libraries this process loaded from outside the system's
// folders (as it opened them: the worker's loader opens them so, and may load more from
// there, the libraries of Qt's plug-ins), Qt's plug-in folders, files the sanitizers read.
QStringList toolPaths()
{
    const QString folder = QCoreApplication::applicationDirPath();
    QStringList paths{QCoreApplication::applicationFilePath(), folder + QStringLiteral("/qt.conf"),
                      GuiLibrary::path()};
#ifdef Q_OS_LINUX
    dl_iterate_phdr(addLoaded, &paths);
#endif
    const QStringList pluginFolders = QCoreApplication::libraryPaths();
    for (const QString &plugins : pluginFolders) {
        // Qt counts the program's own folder among them: its plug-ins' subfolders, not
        // whatever else lies beside the program.
        if (plugins != folder) {
            paths << plugins;
            continue;
        }
        for (const char *kind : pluginKinds)
            paths << plugins + QLatin1Char('/') + QLatin1String(kind);
    }
    // A sanitizer that cannot read its suppressions ends the process.
    for (const char *variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const QList<QByteArray> options = qgetenv(variable).split(':');
        for (const QByteArray &option : options) {
            if (option.startsWith("suppressions="))
                paths << QFile::decodeName(option.mid(13));
        }
    }
    QStringList found;
    for (const QString &path : qAsConst(paths)) {
        if (QFileInfo::exists(path) && !found.contains(path))
            found << path;
    }
    return found;
}

// The canonical path of a file or folder and, where links lead there, the path it is
// named by, which the sandbox makes lead there too.
void addResolved(const QString &path, QVector<Paths::Resolved> *paths)
{
    const Paths::Resolved resolved = Paths::resolve(path);
    if (resolved.canonical.isEmpty())
        return;
    *paths << Paths::Resolved{resolved.canonical, resolved.canonical, resolved.folder};
    if (resolved.canonical != resolved.path)
        *paths << resolved;
}

// A file or folder bound as it is, where it lies: its path is canonical.
Paths::Resolved canonical(const QString &path, bool folder = false)
{
    return Paths::Resolved{path, path, folder};
}

QStringList pathsOf(const QVector<Paths::Resolved> &resolved)
{
    QStringList paths;
    paths.reserve(resolved.size());
    for (const Paths::Resolved &path : resolved)
        paths << path.path;
    return paths;
}

// At most this many files are bound one by one: bwrap reads the whole mount table again
// for each bind, and a few hundred binds take it seconds to start.
const int mostSingleFiles = 64;

// Whether `folder` may be bound as one: never a folder the sandbox makes its own nor one
// that holds such a folder, whose bind would hide the sandbox's /tmp, its module's folder,
// /dev/shm or /proc behind the caller's (modules that lie in the caller's /tmp alone).
bool bindableWhole(const QString &folder)
{
    for (const QString &own : {QStringLiteral("/tmp"), QString::fromLatin1(Bubblewrap::moduleFolder),
                               QStringLiteral("/dev"), QStringLiteral("/dev/shm"), QStringLiteral("/proc")}) {
        if (Paths::within(own, folder))
            return false;
    }
    return true;
}

// Whether every entry of `folder` is among `named`: read one entry at a time, without
// a list of the folder's thousands of names.
bool onlyNamed(const QString &folder, const QSet<QString> &named)
{
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        if (!named.contains(entries.next()))
            return false;
    }
    return true;
}

// `paths`, where the files of a folder in which nothing else lies are bound as the
// folder, and past mostSingleFiles, so are the folders most of them lie in; into
// `folderOf` the folder each file so gathered is bound by.
QVector<Paths::Resolved> gathered(const QVector<Paths::Resolved> &paths, QHash<QString, QString> *folderOf)
{
    QSet<QString> named;
    named.reserve(paths.size());
    for (const Paths::Resolved &path : paths)
        named.insert(path.path);
    QVector<Paths::Resolved> result;
    QMap<QString, QStringList> byFolder;
    // Each path once: a set, since a run of thousands of modules names thousands.
    QSet<QString> seen;
    seen.reserve(named.size());
    for (const Paths::Resolved &path : paths) {
        if (seen.contains(path.path))
            continue;
        seen.insert(path.path);
        if (!path.folder && !path.canonical.isEmpty() && path.canonical == path.path)
            byFolder[QFileInfo(path.path).path()] << path.path;
        else
            result << path;
    }
    QVector<QPair<int, QString>> spread; // how many files are bound one by one, from where
    int single = 0;
    for (auto folder = byFolder.cbegin(); folder != byFolder.cend(); ++folder) {
        if (onlyNamed(folder.key(), named) && bindableWhole(folder.key())) {
            result << canonical(folder.key(), true);
            for (const QString &file : folder.value())
                folderOf->insert(file, folder.key());
        } else {
            spread.append(qMakePair(int(folder.value().size()), folder.key()));
            single += folder.value().size();
        }
    }
    std::sort(spread.begin(), spread.end(), [](const QPair<int, QString> &a, const QPair<int, QString> &b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    for (const auto &folder : qAsConst(spread)) {
        if (single > mostSingleFiles && bindableWhole(folder.second)) {
            result << canonical(folder.second, true);
            single -= folder.first;
            for (const QString &file : byFolder.value(folder.second))
                folderOf->insert(file, folder.second);
        } else {
            const QStringList files = byFolder.value(folder.second);
            for (const QString &file : files)
                result << canonical(file);
        }
    }
    return result;
}

// What binding `path` costs bwrap: its bind, and a link made again for each link on the
// way of a path named through links; into `keys`, one for each, so that what two paths
// share is counted once.
void addCosts(const Paths::Resolved &path, QStringList *keys)
{
    *keys << path.path;
    if (path.canonical.isEmpty() || path.canonical == path.path)
        return;
    const QVector<Paths::Link> links = Paths::linksOn(path.path);
    for (const Paths::Link &link : links)
        *keys << QLatin1Char('\0') + link.path;
}

int costOf(const QVector<Paths::Resolved> &paths)
{
    QStringList keys;
    for (const Paths::Resolved &path : paths)
        addCosts(path, &keys);
    return int(QSet<QString>(keys.cbegin(), keys.cend()).size());
}

// The run's `modules` split into windows of consecutive modules, each with what its
// worker binds: the paths of its modules' lists (`each`), a file bound by its folder
// (`folderOf`) as the folder, and `common`, within SandboxPolicy::bindBudget binds and
// links.  A module whose own paths cost more than that is a window of its own, given
// what fits of them: no module takes the sandbox past what bwrap starts with.
template<typename Window>
QVector<Window> windowsOf(const QStringList &modules, const QHash<QString, QVector<Paths::Resolved>> &each,
                          const QHash<QString, QString> &folderOf, const QVector<Paths::Resolved> &common)
{
    QVector<Window> windows;
    Window window;
    QSet<QString> bound; // the keys of what the window binds (addCosts)
    const int budget = std::max(0, SandboxPolicy::bindBudget - costOf(common));
    const auto close = [&] {
        window.readable << common;
        windows.append(window);
        window = Window();
        bound.clear();
    };
    for (const QString &module : modules) {
        QVector<Paths::Resolved> own; // what it needs bound, each once
        QVector<QStringList> keys;    // the costs of each
        QSet<QString> owned;
        const QVector<Paths::Resolved> paths = each.value(module);
        for (const Paths::Resolved &path : paths) {
            const auto folder = folderOf.constFind(path.path);
            const Paths::Resolved bind = folder != folderOf.constEnd() ? canonical(*folder, true) : path;
            if (!owned.contains(bind.path)) {
                owned.insert(bind.path);
                own << bind;
                keys.append(QStringList());
                addCosts(bind, &keys.last());
            }
        }
        QSet<QString> fresh;
        for (const QStringList &cost : qAsConst(keys)) {
            for (const QString &key : cost) {
                if (!bound.contains(key))
                    fresh.insert(key);
            }
        }
        if (!window.files.isEmpty() && bound.size() + fresh.size() > budget)
            close();
        window.files.insert(module);
        for (int i = 0; i < own.size(); ++i) {
            int more = 0;
            for (const QString &key : keys.at(i))
                more += bound.contains(key) ? 0 : 1;
            if (more == 0 || bound.size() + more > budget)
                continue;
            for (const QString &key : keys.at(i))
                bound.insert(key);
            window.readable << own.at(i);
        }
    }
    if (!window.files.isEmpty())
        close();
    return windows;
}

} // namespace

constexpr qint64 SandboxPolicy::defaultTmpBytes;
constexpr int SandboxPolicy::taskLimit;
constexpr int SandboxPolicy::bindBudget;

SandboxPolicy::SandboxPolicy(bool wanted, const Confinement::Available &confinement, qint64 tmpBytes)
    : m_tmpBytes(tmpBytes), m_confinement(confinement)
{
    if (!wanted || !supported())
        return;
    m_bubblewrap = Bubblewrap::find();
    m_sandboxed = !m_bubblewrap.isEmpty();
    if (!m_sandboxed)
        sayOnce(&saidNoBubblewrap,
                QStringLiteral("fbd-inspect: no namespaces: bwrap was not found on PATH; ")
                    + withoutNamespaces() + QLatin1Char('\n'));
}

Confinement::Available SandboxPolicy::confinement(bool wanted, bool inProcess)
{
    if (!wanted || inProcess || !supported())
        return Confinement::Available();
    const Confinement::Available confinement = Confinement::available();
    if (confinement.landlock == 0)
        QTextStream(stderr) << "fbd-inspect: no Landlock: the kernel offers none; modules read "
                               "and write what the namespaces leave them\n";
    else if (confinement.landlock < Confinement::scopedAbi)
        QTextStream(stderr) << "fbd-inspect: Landlock ABI " << confinement.landlock
                            << " keeps no signals or sockets within (that needs "
                            << Confinement::scopedAbi << ")\n";
    if (!confinement.seccomp)
        QTextStream(stderr) << "fbd-inspect: no seccomp filter: this build has none\n";
    return confinement;
}

// What stands when the namespaces do not.
QString SandboxPolicy::withoutNamespaces() const
{
    if (!m_confinement.any())
        return QStringLiteral("modules are inspected without a sandbox");
    QStringList standing;
    if (m_confinement.landlock > 0)
        standing << QStringLiteral("Landlock (ABI %1)").arg(m_confinement.landlock);
    if (m_confinement.seccomp)
        standing << QStringLiteral("the seccomp filter");
    return QStringLiteral("modules are inspected behind ") + standing.join(QStringLiteral(" and "))
        + QStringLiteral(" alone");
}

// What the worker reads is what the sandbox binds, and it writes only its own /tmp (the
// sandbox's, or without one the folder it is given) and the sandbox's /dev/shm.
QStringList SandboxPolicy::confinementArguments(const QVector<Paths::Resolved> &readable,
                                                const QString &scratch) const
{
    QStringList arguments;
    if (m_sandboxed) {
        arguments << QStringLiteral("--namespaces") << QStringLiteral("--task-limit")
                  << QString::number(taskLimit) << QStringLiteral("--scratch") << moduleFolder()
                  << QStringLiteral("--scratch") << QStringLiteral("/dev/shm");
    } else if (!scratch.isEmpty()) {
        arguments << QStringLiteral("--task-limit") << QString::number(taskLimit)
                  << QStringLiteral("--scratch") << scratch;
    }
    if (m_confinement.landlock > 0) {
        arguments << QStringLiteral("--landlock") << QString::number(m_confinement.landlock);
        // The system's paths resolved once in a run, not for each worker.
        static const QVector<Paths::Resolved> system = [] {
            QVector<Paths::Resolved> resolved;
            const QStringList paths = Bubblewrap::systemPaths();
            for (const QString &path : paths)
                resolved << Paths::resolve(path);
            return resolved;
        }();
        // A rule holds for the file a path leads to, however it is reached.
        QSet<QString> seen;
        for (const QVector<Paths::Resolved> *named : {&system, &readable}) {
            for (const Paths::Resolved &path : *named) {
                const QString canonical = path.opened();
                if (!seen.contains(canonical)) {
                    seen.insert(canonical);
                    arguments << QStringLiteral("--readable") << canonical;
                }
            }
        }
    }
    if (m_confinement.seccomp)
        arguments << QStringLiteral("--seccomp");
    return arguments;
}

QString SandboxPolicy::moduleFolder()
{
    return QLatin1String(Bubblewrap::moduleFolder);
}

bool SandboxPolicy::supported()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

QStringList SandboxPolicy::readableFor(const QString &module, const InspectOptions &inspect)
{
    return pathsOf(readableOf(Paths::resolve(module), inspect,
                              LoadingNeeds::Search::ofThisProcess(Bubblewrap::systemPaths())));
}

QVector<Paths::Resolved> SandboxPolicy::readableOf(const Paths::Resolved &module, const InspectOptions &inspect,
                                                   const LoadingNeeds::Search &search)
{
    QVector<Paths::Resolved> paths;
    if (!module.canonical.isEmpty())
        paths << canonical(module.canonical);
    const LoadingNeeds::Needs needs = LoadingNeeds::of(module.opened(), search, module.canonical);
    for (const QString &file : needs.files)
        paths << canonical(file);
    for (int i = 0; i < needs.openedAs.size(); ++i)
        paths << Paths::Resolved{needs.openedAs.at(i), needs.leadTo.at(i), false};
    // The worker looks beside the module first; the translation folders are bound whole.
    if (!inspect.locale.isEmpty()) {
        const QString own = Translations::find(module.opened(), inspect.locale, QStringList(), nullptr);
        if (!own.isEmpty())
            addResolved(own, &paths);
    }
    return paths;
}

QVector<Paths::Resolved> SandboxPolicy::commonReadable(const InspectOptions &inspect)
{
    QVector<Paths::Resolved> paths;
    for (const QString &dir : inspect.translationDirs) {
        if (bindableWhole(Paths::resolvedOrAbsolute(dir))) {
            addResolved(dir, &paths);
            continue;
        }
        // Its translations one by one, where the folder would hide the sandbox's own.
        const QStringList files = QDir(dir).entryList({QStringLiteral("*.qm")}, QDir::Files);
        for (const QString &file : files)
            addResolved(dir + QLatin1Char('/') + file, &paths);
    }
    for (const QString &file : inspect.translationFiles)
        addResolved(file, &paths);
    const QStringList tool = toolPaths();
    for (const QString &path : tool)
        paths << Paths::resolve(path);
    return paths;
}

SandboxPolicy::Binds SandboxPolicy::bindsFor(const QVector<Paths::Resolved> &modules, const InspectOptions &inspect)
{
    Binds binds;
    QVector<Paths::Resolved> unique; // each module once, in order
    QStringList files;               // as the workers are told of them
    binds.m_each.reserve(modules.size());
    for (const Paths::Resolved &module : modules) {
        files << module.opened();
        if (!binds.m_each.contains(files.last())) {
            binds.m_each.insert(files.last(), QVector<Paths::Resolved>());
            unique << module;
        }
    }
    const QVector<QVector<Paths::Resolved>> lists = readableOfEach(unique, inspect);
    QVector<Paths::Resolved> paths;
    for (int i = 0; i < unique.size(); ++i) {
        binds.m_each.insert(unique.at(i).opened(), lists.at(i));
        paths << lists.at(i);
    }
    const QVector<Paths::Resolved> common = commonReadable(inspect);
    QHash<QString, QString> folderOf;
    const QVector<Paths::Resolved> together = gathered(paths, &folderOf);
    if (costOf(together + common) <= bindBudget) {
        Binds::Window all;
        all.files = QSet<QString>(files.cbegin(), files.cend());
        all.readable = together + common;
        binds.m_windows.append(all);
        return binds;
    }
    binds.m_windows = windowsOf<Binds::Window>(files, binds.m_each, folderOf, common);
    return binds;
}

// Found by several threads where there are many: each looks at runs of modules in turn
// with a search of its own, and what is read of a library is read once for all of them.
QVector<QVector<Paths::Resolved>> SandboxPolicy::readableOfEach(const QVector<Paths::Resolved> &modules,
                                                                const InspectOptions &inspect)
{
    const LoadingNeeds::Search search = LoadingNeeds::Search::ofThisProcess(Bubblewrap::systemPaths());
    QVector<QVector<Paths::Resolved>> lists(modules.size());
    const int run = 16; // modules looked at in turn by one thread
    const int threads = std::max(1, std::min({QThread::idealThreadCount(), 8, int(modules.size()) / run}));
    std::atomic<int> next{0};
    const auto look = [&](const LoadingNeeds::Search &own) {
        for (int first = next.fetch_add(run); first < modules.size(); first = next.fetch_add(run)) {
            for (int i = first; i < std::min(first + run, int(modules.size())); ++i)
                lists[i] = readableOf(modules.at(i), inspect, own);
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (int i = 1; i < threads; ++i)
            helpers.emplace_back(look, search.forAnotherThread());
    } catch (const std::system_error &) {
        // The run's task limit, reached: what no other thread takes, this one does.
    }
    look(search);
    for (std::thread &helper : helpers)
        helper.join();
    return lists;
}

int SandboxPolicy::Binds::windowOf(const QString &file, int current) const
{
    if (current >= 0 && current < m_windows.size() && m_windows.at(current).files.contains(file))
        return current;
    for (int window = 0; window < m_windows.size(); ++window) {
        if (m_windows.at(window).files.contains(file))
            return window;
    }
    return current;
}

QStringList SandboxPolicy::Binds::readableFor(const QString &file, const InspectOptions &inspect) const
{
    const auto known = m_each.constFind(file);
    return known != m_each.constEnd() ? pathsOf(*known) : SandboxPolicy::readableFor(file, inspect);
}

bool SandboxPolicy::failsStrictRun(bool strict, bool wanted, bool inProcess, bool sandboxed,
                                   const Confinement::Available &confinement)
{
    return strict && wanted && !inProcess && supported() && !sandboxed && !confinement.keepModulesIn();
}

QStringList SandboxPolicy::command(const QStringList &worker, const QVector<Paths::Resolved> &readable) const
{
    return m_sandboxed ? Bubblewrap::command(m_bubblewrap, worker, readable, m_tmpBytes) : worker;
}

bool SandboxPolicy::namespacesFailed(const QByteArray &errorTail, const Confinement::Available &confinement)
{
    const QByteArray said = errorTail.trimmed();
    if (!said.startsWith("bwrap:"))
        return false;
    const SandboxPolicy without(false, confinement);
    sayOnce(&saidNoSandbox,
            QStringLiteral("fbd-inspect: the namespaces cannot start (")
                + QString::fromLocal8Bit(said.split('\n').last()) + QStringLiteral("); ")
                + without.withoutNamespaces() + QLatin1Char('\n'));
    return true;
}
