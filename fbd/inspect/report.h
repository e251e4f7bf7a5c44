#ifndef REPORT_H
#define REPORT_H

#include "modulereport.h"

#include <QtCore/qbytearray.h>

// Text that comes from a module, made safe to show: control characters, format
// characters and backslashes as escapes (\n, \x1b, \u202e, \\), everything else as it is.
QString escapedText(const QString &text);
// Bytes that should be UTF-8, made safe the same way; a byte that is no part of a valid
// sequence becomes \xNN.
QString escapedBytes(const QByteArray &bytes);

// The readable report of one module: a block of lines for a module that was read, with
// its checks; one line for any other.
QString textReport(const ModuleReport &report);
// All of them as one JSON document: {"modules": [...]}.
QByteArray jsonReport(const QVector<ModuleReport> &reports);
// All of them as JUnit XML, as CI systems read it: a testsuite per module, a testcase per
// check.  Warnings fail under `strict`.
QByteArray junitReport(const QVector<ModuleReport> &reports, bool strict);

#endif // REPORT_H
