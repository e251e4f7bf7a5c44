#ifndef JUNITREPORT_H
#define JUNITREPORT_H

#include "model/modulereport.h"

#include <QtCore/qbytearray.h>

#include <QtCore/qdatetime.h>

// Where and when the run's suites ran: each suite's `timestamp` (local time, without a
// zone, as the schema has it) and `hostname`.
struct JunitStamp
{
    QDateTime started;
    QString hostname;
    static JunitStamp now();
};

// All of the reports as JUnit XML, as CI systems read it: a testsuite per module, named
// by its report's path, a testcase per check, a failure's text in its body as well as in
// its message.  Warnings fail under `strict`.
QByteArray junitReport(const QVector<ModuleReport> &reports, bool strict,
                       const JunitStamp &stamp = JunitStamp::now());

#endif // JUNITREPORT_H
