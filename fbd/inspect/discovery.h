#ifndef DISCOVERY_H
#define DISCOVERY_H

#include "modulereport.h"

#include <QtCore/qstringlist.h>

// One file to inspect, or a report made without loading anything (a skipped file or
// folder, an empty folder, a file that cannot be a library), and which named path it
// came from.
struct Item
{
    QString path;
    int named = 0;
    bool made = false;
    ModuleReport report;
};

// The modules of the named paths, in the order given, each folder's in the order of
// their names, as the editor scans its plug-in folder.  Subfolders are searched when
// `recursive`, else listed as skipped.
QVector<Item> discoverModules(const QStringList &paths, bool recursive);

#endif // DISCOVERY_H
