#include "cli/outputs.h"

#include "report/blockrenderer.h"
#include "report/junitreport.h"

#include <QtCore/qfile.h>
#include <QtCore/qtextstream.h>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#  include <fcntl.h>
#  include <io.h>
#endif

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
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout)
            == size_t(bytes.size())
        && std::fflush(stdout) == 0;
    return written || errno != EPIPE;
}

bool writeJunit(const QString &fileName, const QVector<ModuleReport> &reports, bool strict)
{
    QFile file(fileName);
    const QByteArray xml = junitReport(reports, strict);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(xml) != xml.size()) {
        QTextStream(stderr) << "fbd-inspect: cannot write " << file.fileName() << '\n';
        return false;
    }
    return true;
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
    const QImage image = renderBlocks(blocks, scale, &why);
    if (image.isNull()) {
        QTextStream(stderr) << "fbd-inspect: cannot draw " << file << ": " << why << '\n';
        return false;
    }
    if (!image.save(file, "PNG")) {
        QTextStream(stderr) << "fbd-inspect: cannot write " << file << '\n';
        return false;
    }
    return true;
}

} // namespace Outputs
