#ifndef TEXTREPORT_H
#define TEXTREPORT_H

#include "model/modulereport.h"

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
#endif // TEXTREPORT_H
