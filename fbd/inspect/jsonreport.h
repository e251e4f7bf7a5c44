#ifndef JSONREPORT_H
#define JSONREPORT_H

#include "modulereport.h"

#include <QtCore/qbytearray.h>

// What holds for the whole run.
struct RunInfo
{
    QString sandbox; // the sandbox the workers ran in; empty when none
};

// All of the reports as one JSON document: {"run": {...}, "modules": [...]}.
QByteArray jsonReport(const RunInfo &run, const QVector<ModuleReport> &reports);

#endif // JSONREPORT_H
