#ifndef DISCOVERY_H
#define DISCOVERY_H

#include "discovery/paths.h"
#include "model/modulereport.h"

#include <QtCore/qstringlist.h>

// One file to inspect, or a report made without loading anything (a skipped file or
// folder, an empty folder, a file that cannot be a library), and which named path it
// came from.
struct Item
{
    QString path;  // as the user named it, made absolute: what the report shows
    QString given; // as the user named it, not made absolute: what a JUnit suite is named
    QString file;  // the file the system opens for it, links and ".." resolved: what a
                   // worker is told of: module.opened()
    Paths::Resolved module; // its path resolved, once for the run
    int named = 0;
    bool decidedWithoutLoading = false; // its report is made here, without loading it:
    ModuleStatus status = ModuleStatus::Rejected;
    QString error;     // why it is rejected or skipped
    // A folder that cannot be listed or a path that cannot be reached (the system's
    // reason in `error`): the path it came from fails, as a folder without modules does.
    bool unreachable = false;
};

// The modules of the named paths, in the order given, each folder's in the order of
// their names, as the editor scans its plug-in folder.  Subfolders are searched when
// `recursive`, else listed as skipped.  Nothing is opened that is not a regular file,
// and every entry of a folder is listed, whatever its name.  A folder that cannot be
// listed, searched or not, and a path the system cannot reach (but for one that is not
// there) are rejected with the system's reason, `unreachable`.  Into `namedFolders`, if
// given, whether each named path is a folder, as found here, once.
QVector<Item> discoverModules(const QStringList &paths, bool recursive,
                              QVector<bool> *namedFolders = nullptr);

#endif // DISCOVERY_H
