#ifndef REPORT_H
#define REPORT_H

#include "moduleinspector.h"

#include <QtCore/qbytearray.h>

// The readable report: one block of lines per accepted module, one line per rejection.
QString textReport(const QVector<ModuleReport> &reports);
// The same as one JSON document: {"modules": [...]}.
QByteArray jsonReport(const QVector<ModuleReport> &reports);

#endif // REPORT_H
