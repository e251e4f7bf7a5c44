#ifndef JUNITREPORT_H
#define JUNITREPORT_H

#include "model/modulereport.h"

#include <QtCore/qbytearray.h>

// All of the reports as JUnit XML, as CI systems read it: a testsuite per module, a
// testcase per check.  Warnings fail under `strict`.
QByteArray junitReport(const QVector<ModuleReport> &reports, bool strict);

#endif // JUNITREPORT_H
