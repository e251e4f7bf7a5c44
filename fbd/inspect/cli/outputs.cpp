#include "cli/outputs.h"

#include "gui/guilibrary.h"
#include "report/junitreport.h"
#include "report/textreport.h"

#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qsavefile.h>
#include <QtCore/qtextstream.h>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#  include <fcntl.h>
#  include <io.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace {

bool cannotWrite(const QString &what, const QString &why)
{
    QTextStream(stderr) << "fbd-inspect: cannot write " << what << ": " << why << '\n';
    return false;
}

// Standard output failed with `error`: a reader that went away is no error of ours, and
// is not said; anything else is.
bool outputFailed(int error)
{
    if (error == EPIPE)
        return false;
    return cannotWrite(QStringLiteral("standard output"),
                       error ? qt_error_string(error) : QStringLiteral("the write failed"));
}

// Writes `bytes` where `fileName` is, as it is: a device, a FIFO, a terminal.  The
// system's own reason for a failure is kept ("Broken pipe" for a FIFO whose reader left).
bool writeInPlace(const QString &fileName, const QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    const int descriptor = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return cannotWrite(fileName, qt_error_string(errno));
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t written = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            ::close(descriptor);
            return cannotWrite(fileName, qt_error_string(error));
        }
        done += written;
    }
    if (::close(descriptor) != 0 && errno != EINTR)
        return cannotWrite(fileName, qt_error_string(errno));
    return true;
#else
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size())
        return cannotWrite(fileName, file.errorString());
    // Closing clears what went before: only its own failure is left to tell.
    file.close();
    if (file.error() != QFileDevice::NoError)
        return cannotWrite(fileName, file.errorString());
    return true;
#endif
}

// A file that is a regular one, or none yet, is replaced whole once it is all written, so
// that a full disk or a run cut short leaves the earlier file as it was.  Anything else (a
// device, a FIFO, a terminal) is written where it is: replacing it would put a file in its
// place.
bool writeFile(const QString &fileName, const QByteArray &bytes)
{
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile())
        return writeInPlace(fileName, bytes);
    QSaveFile file(fileName);
    // A file in a folder this user may not write into is written in place.
    file.setDirectWriteFallback(true);
    // The last of Qt's buffer is written by flush(): checked here, since commit() renames
    // the file over the earlier one whatever that last write did.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return cannotWrite(fileName, why);
    }
    if (!file.commit())
        return cannotWrite(fileName, file.errorString());
    return true;
}

} // namespace

namespace Outputs {

void useBinaryStandardOutput()
{
#ifdef Q_OS_WIN
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool writeOut(const QByteArray &bytes)
{
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0)
        return true;
    return outputFailed(errno);
}

bool finishOut()
{
    errno = 0;
    if (std::fflush(stdout) != 0)
        return outputFailed(errno);
#ifdef Q_OS_UNIX
    // What a file system reports only when a descriptor of the file is closed (NFS, a
    // quota); standard output itself stays open, for whatever the process says after.
    const int copy = dup(STDOUT_FILENO);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR)
        return outputFailed(errno);
#endif
    return true;
}

bool writeJunit(const QString &fileName, const QVector<ModuleReport> &reports, bool strict,
                const QDateTime &started)
{
    JunitStamp stamp = JunitStamp::now();
    stamp.started = started;
    return writeFile(fileName, junitReport(reports, strict, stamp));
}

bool writeDrawing(const QString &file, const QVector<ModuleReport> &reports, int scale)
{
    QVector<BlockInfo> blocks;
    for (const ModuleReport &r : reports) {
        if (r.accepted())
            blocks.append(r.block);
    }
    if (blocks.isEmpty()) {
        QTextStream(stderr) << "fbd-inspect: no accepted block to draw into " << file << '\n';
        return false;
    }
    QString why;
    QStringList shortened;
    // Encoded first, so that the file is written as any other, every failure told.
    QByteArray png;
    const Drawing drawing = GuiLibrary::parts()->drawBlocks(blocks, scale, &png, &why, &shortened);
    for (const QString &line : qAsConst(shortened))
        QTextStream(stderr) << "fbd-inspect: " << file << ": " << escapedText(line) << '\n';
    if (drawing == Drawing::NotDrawn) {
        QTextStream(stderr) << "fbd-inspect: cannot draw " << file << ": " << why << '\n';
        return false;
    }
    if (drawing == Drawing::NotEncoded)
        return cannotWrite(file, why);
    return writeFile(file, png);
}

} // namespace Outputs
