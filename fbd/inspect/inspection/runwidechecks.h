#ifndef RUNCHECKS_H
#define RUNCHECKS_H

#include "report/modulereport.h"

#include <QtCore/qhash.h>

// The checks across the run, told each module's report in the order of the run:
// `unique-type`, no two modules may give the same type identifier.
class RunChecks
{
public:
    void check(ModuleReport *report);

private:
    QHash<QString, QString> m_firstPath;
};

#endif // RUNCHECKS_H
