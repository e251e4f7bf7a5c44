#ifndef JSONREPORT_H
#define JSONREPORT_H

#include "modulereport.h"

#include <QtCore/qbytearray.h>

// What holds for the whole run.
struct RunInfo
{
    QString sandbox; // the sandbox the workers ran in; empty when none
};

// The reports as one JSON document, {"modules": [...], "run": {...}}, laid out as Qt lays
// out an indented document.  Each module is written out as its report comes, so that the
// run keeps its text only, not the report.
class JsonReport
{
public:
    void add(const ModuleReport &report);
    QByteArray finish(const RunInfo &run) const;

private:
    QByteArray m_modules; // the modules' objects, as they stand in the document
};

#endif // JSONREPORT_H
