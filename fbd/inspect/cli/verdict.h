#ifndef VERDICT_H
#define VERDICT_H

#include "discovery/modulefiles.h"
#include "model/modulereport.h"

#include <QtCore/qstringlist.h>
#include <QtCore/qvector.h>

// The exit statuses of fbd-inspect, and how a run earns them.
enum ExitStatus { AllAccepted = 0, SomeRejected = 1, UsageError = 2 };

// A module that was inspected is accepted unless a check failed, or warned under
// --strict (but for the warnings of the checks `allowed` names).
void settleModule(ModuleReport *report, bool strict, const QStringList &allowed);

// How the named paths fare.  A rejection fails the path it came from: a named file
// always; in a named folder a block module, or a file whose worker was lost, always, and
// any other library under --strict.  Skipped files never.  A named folder with nothing
// accepted in it fails too, and so does a path with a folder in it that could not be
// listed or a path that could not be reached.  Which named paths are folders is what
// discovery found (`namedFolders`), never looked at again.
class PathVerdicts
{
public:
    PathVerdicts(const QVector<bool> &namedFolders, bool strict);
    void add(const Item &item, const ModuleReport &report);
    bool allGood() const;

private:
    bool m_strict;
    QVector<bool> m_namedFolder;
    QVector<bool> m_good;
    QVector<bool> m_anyAccepted;
};

#endif // VERDICT_H
