#ifndef RUNWIDECHECKS_H
#define RUNWIDECHECKS_H

#include "model/modulereport.h"

#include <QtCore/qhash.h>

// The checks across the run, told each module's report in the order of the run:
// `unique-type`, no two modules may give the same type identifier.
class RunWideChecks
{
public:
    void check(ModuleReport *report);

private:
    QHash<QString, QString> m_firstPath;
};

#endif // RUNWIDECHECKS_H
