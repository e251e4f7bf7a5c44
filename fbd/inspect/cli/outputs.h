#ifndef OUTPUTS_H
#define OUTPUTS_H

#include "report/modulereport.h"

#include <QtCore/qbytearray.h>
#include <QtCore/qvector.h>

// Where the run's reports go: standard output as they come, the files at its end.  Each
// file that cannot be written is said on standard error and fails the run.
namespace Outputs {

// The report's bytes as they are, with no "\r\n" for "\n" on Windows.
void useBinaryStandardOutput();

// False once the reader is gone.
bool writeOut(const QByteArray &bytes);

// False when `file` could not be written.
bool writeJunit(const QString &file, const QVector<ModuleReport> &reports, bool strict);

// The accepted blocks of `reports`, drawn into `file`; false when there is none, or it
// could not be drawn or written.
bool writeDrawing(const QString &file, const QVector<ModuleReport> &reports, int scale);

} // namespace Outputs

#endif // OUTPUTS_H
