#include "channel/reportwire.h"

#include <QtCore/qdatastream.h>
#include <QtCore/qendian.h>
#include <QtCore/qiodevice.h>
#include <QtCore/qstringlist.h>

#include <cmath>

// The worker's side is module code, which may send anything: every count and length is
// held against the bytes left before anything is made for it, and a number that no
// report holds (NaN, an infinity, a negative count) makes the report unreadable.

namespace {

const quint32 nullLength = 0xffffffffu; // QDataStream's length of a null text

qint64 bytesLeft(QDataStream &in)
{
    return in.device() ? in.device()->bytesAvailable() : 0;
}

void corrupt(QDataStream &in)
{
    in.setStatus(QDataStream::ReadCorruptData);
}

// A count of elements that each take at least `elementBytes` of the stream.
bool readCount(QDataStream &in, qint64 elementBytes, quint32 *count)
{
    *count = 0;
    in >> *count;
    if (in.status() != QDataStream::Ok)
        return false;
    if (qint64(*count) * elementBytes > bytesLeft(in)) {
        corrupt(in);
        return false;
    }
    return true;
}

// A text or bytes as QDataStream writes them, its length (in bytes, or null) looked at
// before Qt reads it.
template <typename Text>
void readText(QDataStream &in, Text *text)
{
    *text = Text();
    if (in.status() != QDataStream::Ok)
        return;
    char length[4];
    if (!in.device() || in.device()->peek(length, 4) != 4) {
        in.setStatus(QDataStream::ReadPastEnd);
        return;
    }
    const quint32 bytes = qFromBigEndian<quint32>(length);
    if (bytes != nullLength && qint64(bytes) > bytesLeft(in) - 4) {
        corrupt(in);
        return;
    }
    in >> *text;
}

// A number no report can hold refuses the stream.
void readFinite(QDataStream &in, double *value)
{
    *value = 0;
    in >> *value;
    if (in.status() == QDataStream::Ok && !std::isfinite(*value)) {
        corrupt(in);
        *value = 0;
    }
}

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

// The smallest a port, a size and a check take on the stream: a text's length and a
// number; two numbers; a text's length, a number and a text's length.
const qint64 portBytes = 4 + 4;
const qint64 sizeBytes = 4 + 4;
const qint64 checkBytes = 4 + 4 + 4;

} // namespace

// The icon as its raw pixels: QDataStream's own form of a QImage is a PNG, whose
// compression would cost more than the rest of a report.  The worker sends Format_ARGB32
// alone (gui/iconimage.h); a picture in another form goes as none.
static void writeImage(QDataStream &out, const IconPixels &image)
{
    const bool sent = !image.isNull() && image.format == iconFormatArgb32
        && image.bits.size() == qint64(image.width) * image.height * 4;
    out << qint32(sent ? image.width : 0) << qint32(sent ? image.height : 0);
    if (sent)
        out.writeRawData(image.bits.constData(), int(image.bits.size()));
}

static void readImage(QDataStream &in, IconPixels *image)
{
    qint32 width = 0, height = 0;
    in >> width >> height;
    *image = IconPixels();
    if (width == 0 && height == 0)
        return;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096
        || qint64(width) * height * 4 > bytesLeft(in)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    IconPixels read;
    read.width = width;
    read.height = height;
    read.format = iconFormatArgb32;
    read.bits.resize(int(qint64(width) * height * 4));
    if (in.readRawData(read.bits.data(), int(read.bits.size())) != read.bits.size()) {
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

static void readPorts(QDataStream &in, QVector<PortInfo> *ports)
{
    ports->clear();
    quint32 count = 0;
    if (!readCount(in, portBytes, &count))
        return;
    ports->reserve(int(count));
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        PortInfo port;
        qint32 dataType = 0;
        readText(in, &port.name);
        in >> dataType;
        port.dataType = dataType;
        ports->append(port);
    }
}

static QDataStream &operator<<(QDataStream &out, const Check &check)
{
    return out << check.name << qint32(check.result) << check.message;
}

static void readChecks(QDataStream &in, QVector<Check> *checks)
{
    checks->clear();
    quint32 count = 0;
    if (!readCount(in, checkBytes, &count))
        return;
    checks->reserve(int(count));
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        Check check;
        qint32 result = 0;
        readText(in, &check.name);
        in >> result;
        readText(in, &check.message);
        // Skipped is the run's word, never a worker's.
        if (result < qint32(CheckResult::Pass) || result > qint32(CheckResult::Fail))
            corrupt(in);
        check.result = CheckResult(result);
        checks->append(check);
    }
}

static void readSizes(QDataStream &in, QList<QSize> *sizes)
{
    sizes->clear();
    quint32 count = 0;
    if (!readCount(in, sizeBytes, &count))
        return;
    sizes->reserve(int(count));
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QSize size;
        in >> size;
        sizes->append(size);
    }
}

static QDataStream &operator<<(QDataStream &out, const BlockInfo &b)
{
    out << b.className << b.typeName << b.showName << b.hasPropertyShowName
        << b.propertyShowName << b.inputs << b.outputs << b.iconSizes << b.hasIconImage;
    writeImage(out, b.iconImage);
    return out << b.conventionalIcon << b.conventionalResolves << b.iconIsConventional;
}

static void readBlock(QDataStream &in, BlockInfo *b)
{
    readText(in, &b->className);
    readText(in, &b->typeName);
    readText(in, &b->showName);
    in >> b->hasPropertyShowName;
    readText(in, &b->propertyShowName);
    readPorts(in, &b->inputs);
    readPorts(in, &b->outputs);
    readSizes(in, &b->iconSizes);
    in >> b->hasIconImage;
    readImage(in, &b->iconImage);
    readText(in, &b->conventionalIcon);
    in >> b->conventionalResolves >> b->iconIsConventional;
}

QDataStream &operator<<(QDataStream &out, const ModuleReport &r)
{
    out << r.path << qint32(r.status) << r.blockModule << r.error << qint32(r.stage)
        << r.cause << r.lastStderrLine << r.hasMetaData << r.iid << r.className << r.debug
        << r.qtVersion << qint32(r.qtVersionNumber) << r.metadataFormat
        << r.hasBlock << r.block << r.translationWanted << r.translation
        << qint32(r.create.count) << r.create.microsecondsPerBlock << r.checks;
    return out;
}

QDataStream &operator>>(QDataStream &in, ModuleReport &r)
{
    qint32 count = 0, version = 0;
    readText(in, &r.path);
    readEnum(in, &r.status, ModuleStatus::Skipped);
    in >> r.blockModule;
    readText(in, &r.error);
    readEnum(in, &r.stage, Stage::Unload);
    readText(in, &r.cause);
    readText(in, &r.lastStderrLine);
    in >> r.hasMetaData;
    readText(in, &r.iid);
    readText(in, &r.className);
    in >> r.debug;
    readText(in, &r.qtVersion);
    in >> version;
    readText(in, &r.metadataFormat);
    in >> r.hasBlock;
    readBlock(in, &r.block);
    in >> r.translationWanted;
    readText(in, &r.translation);
    in >> count;
    if (count < 0)
        corrupt(in);
    readFinite(in, &r.create.microsecondsPerBlock);
    readChecks(in, &r.checks);
    r.create.count = count;
    r.qtVersionNumber = version;
    return in;
}
