#ifndef OUTPUTS_H
#define OUTPUTS_H

#include "model/modulereport.h"

#include <QtCore/qbytearray.h>
#include <QtCore/qdatetime.h>
#include <QtCore/qvector.h>

// Where the run's reports go: standard output as they come, the files at its end.  Each
// output that cannot be written ("fbd-inspect: cannot write FILE: reason") is said on
// standard error and fails the run; a reader of standard output that went away is not
// said.  Every write, flush and close is checked.
namespace Outputs {

// The report's bytes as they are, with no "\r\n" for "\n" on Windows.
void useBinaryStandardOutput();

// False once standard output is lost: the reader gone, or the write failed (said).
bool writeOut(const QByteArray &bytes);
// After the last write: false when what was written did not reach its file (said).
bool finishOut();

// False when `file` could not be written (said).  A regular file is replaced only once
// the whole of it is written.
// Each suite stamped with the run's start, `started`, and this machine's name.
bool writeJunit(const QString &file, const QVector<ModuleReport> &reports, bool strict,
                const QDateTime &started);

// The accepted blocks of `reports`, drawn into `file`; false when there is none, or it
// could not be drawn or written.
bool writeDrawing(const QString &file, const QVector<ModuleReport> &reports, int scale);

} // namespace Outputs

#endif // OUTPUTS_H
