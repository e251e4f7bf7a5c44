#ifndef LOADINGNEEDS_H
#define LOADINGNEEDS_H

#include <QtCore/qstringlist.h>

#include <memory>

// What the dynamic loader opens to load a library, beyond the system's folders, told by
// the library's own bytes: its DT_NEEDED names, looked for as the loader looks for them
// (DT_RPATH of the library and those that led to it where it has no DT_RUNPATH, then
// LD_LIBRARY_PATH, then its DT_RUNPATH; $ORIGIN, $LIB and $PLATFORM expanded), and
// theirs in turn.  A name found nowhere there is left to the system's folders, which the
// sandbox binds anyway, or is missing, and the loader says so itself.  ELF only, 32- and
// 64-bit, either byte order; the file is hostile input, read with every offset checked.
namespace LoadingNeeds {

// Where names are looked for besides the libraries' own run paths.
struct Search
{
    QStringList libraryPath;   // LD_LIBRARY_PATH's folders, in order
    QStringList systemFolders; // bound anyway: what is found there is neither listed nor read
    // $LIB and $PLATFORM as the running loader expands them, for libraries of this
    // process's class and machine; a run path that names them in another's is skipped.
    QString lib;
    QString platform;
    int elfClass = 0; // this process's: 1 for 32-bit, 2 for 64-bit
    int byteOrder = 0; // 1 little-, 2 big-endian
    int machine = 0;
    int maxDepth = 16;   // links in a chain of DT_NEEDED below the library
    int maxFiles = 256;  // files listed for one library
    // What was read of each file and where each path leads, kept across the libraries
    // looked at with this search (the modules of one run share most of what they need);
    // made by ofThisProcess().  Not to be shared between threads.
    struct Known;
    std::shared_ptr<Known> known;
    // What was read of each file, by the file (its device, inode, size and time of
    // change), for every thread of the search: copies of a file, and the libraries the
    // modules of a run share, are read once.
    struct Read;
    std::shared_ptr<Read> read;

    // This process's LD_LIBRARY_PATH, $LIB and $PLATFORM, with `systemFolders`.
    static Search ofThisProcess(const QStringList &systemFolders);
    // The same search, for another thread: it remembers where paths lead on its own, and
    // shares what was read of each file.
    Search forAnotherThread() const;
};

struct Needs
{
    // The canonical path of every file the loader maps besides the library itself, in
    // the order it meets them.
    QStringList files;
    // The paths it opens them by where these are not canonical (a soname's link, a run
    // path through a linked folder): each leads to one of `files`, and must lead there in
    // a sandbox too.
    QStringList openedAs;
    // Where each of openedAs leads, as this search resolved it: not to be resolved again.
    QStringList leadTo;
};

// What loading the library at `path` needs, `path` being what the loader is given (the
// folder of which is its $ORIGIN).  Empty for a file that is no ELF shared object or
// cannot be read.  `canonical`, where given, is where `path` leads, resolved already.
Needs of(const QString &path, const Search &search, const QString &canonical = QString());

} // namespace LoadingNeeds

#endif // LOADINGNEEDS_H
