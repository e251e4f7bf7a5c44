/*
 * Turns the named paths into one flat list of items in two passes. The first walks the folders and
 * gives whatever it skips a finished report. The second opens the items still without one and
 * rejects those whose first bytes rule out a library. Item::named carries the index of the path
 * through both, and Item::made marks a report that is settled.
 */
#include "discovery.h"

#include "libraryfile.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qlibrary.h>
#include <QtCore/qset.h>

namespace {

Item skipped(const QString &path, int named, const QString &why)
{
    Item item;
    item.path = path;
    item.named = named;
    item.made = true;
    item.report.path = path;
    item.report.status = ModuleStatus::Skipped;
    item.report.error = why;
    return item;
}

void listFolder(const QString &folder, int named, bool recursive, QSet<QString> *visited,
                QVector<Item> *items)
{
    // Canonical paths resolve links, so a link to a parent or to a sibling searched before is
    // recognised and the recursion ends.
    visited->insert(QFileInfo(folder).canonicalFilePath());
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (entry.isDir()) {
            // A link back up the tree is searched once.
            if (recursive && !visited->contains(entry.canonicalFilePath()))
                listFolder(path, named, recursive, visited, items);
            else
                items->append(skipped(path, named, recursive ? QStringLiteral("a folder already searched")
                                                             : QStringLiteral("a folder; not searched")));
        } else if (!QLibrary::isLibrary(entry.fileName())) {
            items->append(skipped(path, named, QStringLiteral("not a library by its name")));
        } else {
            items->append(Item{path, named, false, ModuleReport()});
        }
    }
}

} // namespace

QVector<Item> discoverModules(const QStringList &paths, bool recursive)
{
    QVector<Item> items;
    for (int i = 0; i < paths.size(); ++i) {
        const QFileInfo info(paths.at(i));
        // A missing path lands here too; the second pass rejects it with its reason.
        if (!info.isDir()) {
            items.append(Item{info.absoluteFilePath(), i, false, ModuleReport()});
            continue;
        }
        const int before = items.size();
        // The set is fresh for each named path, so a folder named twice is listed twice, each time
        // under its own index.
        QSet<QString> visited;
        listFolder(info.absoluteFilePath(), i, recursive, &visited, &items);
        // Skipped entries count as well, so a folder of other files is not taken for an empty one.
        if (items.size() == before) {
            Item empty{info.absoluteFilePath(), i, true, ModuleReport()};
            empty.report.path = empty.path;
            empty.report.reject(QStringLiteral("a folder without files"));
            items.append(empty);
        }
    }
    // What cannot be a library at all is told without loading anything.
    for (Item &item : items) {
        if (item.made)
            continue;
        const QString notALibrary = LibraryFile::whyNotALibrary(item.path);
        if (!notALibrary.isEmpty()) {
            item.made = true;
            item.report.path = item.path;
            item.report.reject(notALibrary);
        }
    }
    return items;
}
