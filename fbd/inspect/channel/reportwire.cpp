#include "channel/reportwire.h"

#include <QtCore/qdatastream.h>
#include <QtCore/qstringlist.h>

// The icon as its raw pixels: QDataStream's own form of a QImage is a PNG, whose
// compression would cost more than the rest of a report.
static void writeImage(QDataStream &out, const QImage &image)
{
    const QImage argb = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32);
    out << qint32(argb.width()) << qint32(argb.height());
    if (!argb.isNull())
        out.writeRawData(reinterpret_cast<const char *>(argb.constBits()), int(qint64(argb.bytesPerLine()) * argb.height()));
}

static void readImage(QDataStream &in, QImage *image)
{
    qint32 width = 0, height = 0;
    in >> width >> height;
    *image = QImage();
    if (width == 0 && height == 0)
        return;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    QImage read(width, height, QImage::Format_ARGB32);
    const int size = int(qint64(read.bytesPerLine()) * read.height());
    if (read.isNull() || in.readRawData(reinterpret_cast<char *>(read.bits()), size) != size) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    *image = read;
}

// Found by argument-dependent lookup from Qt's container operators.
static QDataStream &operator<<(QDataStream &out, const PortInfo &port)
{
    return out << port.name << qint32(port.dataType);
}

static QDataStream &operator>>(QDataStream &in, PortInfo &port)
{
    qint32 dataType = 0;
    in >> port.name >> dataType;
    port.dataType = dataType;
    return in;
}

static QDataStream &operator<<(QDataStream &out, const Check &check)
{
    return out << check.name << qint32(check.result) << check.message;
}

static QDataStream &operator>>(QDataStream &in, Check &check)
{
    qint32 result = 0;
    in >> check.name >> result >> check.message;
    if (result < qint32(CheckResult::Pass) || result > qint32(CheckResult::Fail))
        in.setStatus(QDataStream::ReadCorruptData);
    check.result = CheckResult(result);
    return in;
}

static QDataStream &operator<<(QDataStream &out, const BlockInfo &b)
{
    out << b.className << b.typeName << b.showName << b.hasPropertyShowName
        << b.propertyShowName << b.inputs << b.outputs << b.iconSizes << b.hasIconImage;
    writeImage(out, b.iconImage);
    return out << b.conventionalIcon << b.conventionalResolves << b.iconIsConventional;
}

static QDataStream &operator>>(QDataStream &in, BlockInfo &b)
{
    in >> b.className >> b.typeName >> b.showName >> b.hasPropertyShowName
       >> b.propertyShowName >> b.inputs >> b.outputs >> b.iconSizes >> b.hasIconImage;
    readImage(in, &b.iconImage);
    return in >> b.conventionalIcon >> b.conventionalResolves >> b.iconIsConventional;
}

namespace {

template <typename Enum>
bool readEnum(QDataStream &in, Enum *value, Enum last)
{
    qint32 raw = 0;
    in >> raw;
    if (raw < 0 || raw > qint32(last)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    *value = Enum(raw);
    return true;
}

} // namespace

QDataStream &operator<<(QDataStream &out, const ModuleReport &r)
{
    out << r.path << qint32(r.status) << r.blockModule << r.error << qint32(r.stage)
        << r.cause << r.lastWords << r.hasMetaData << r.iid << r.className << r.debug
        << r.qtVersion << qint32(r.qtVersionNumber) << r.metadataFormat
        << r.hasBlock << r.block << r.translationWanted << r.translation
        << qint32(r.create.count) << r.create.microsecondsPerBlock << r.checks;
    return out;
}

QDataStream &operator>>(QDataStream &in, ModuleReport &r)
{
    qint32 count = 0, version = 0;
    in >> r.path;
    readEnum(in, &r.status, ModuleStatus::Skipped);
    in >> r.blockModule >> r.error;
    readEnum(in, &r.stage, Stage::Unload);
    in >> r.cause >> r.lastWords >> r.hasMetaData >> r.iid >> r.className >> r.debug
       >> r.qtVersion >> version >> r.metadataFormat >> r.hasBlock >> r.block >> r.translationWanted >> r.translation
       >> count >> r.create.microsecondsPerBlock >> r.checks;
    r.create.count = count;
    r.qtVersionNumber = version;
    return in;
}
