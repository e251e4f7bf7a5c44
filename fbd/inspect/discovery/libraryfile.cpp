#include "discovery/libraryfile.h"

#include "formats/elffile.h"
#include "formats/filereader.h"
#include "formats/pefile.h"

#include <algorithm>

#include <QtCore/qcbormap.h>
#include <QtCore/qcborstreamreader.h>
#include <QtCore/qcborvalue.h>
#include <QtCore/qfile.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>
#include <QtCore/qfileinfo.h>

namespace {

// Bytes from 0x80 up pass, so UTF-8 counts as text, while a NUL or a control character other than
// a line break or tab does not.
bool looksLikeText(const QByteArray &head)
{
    for (char c : head) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0 || (u < 0x20 && c != '\n' && c != '\r' && c != '\t'))
            return false;
    }
    return true;
}

bool hasLibraryMagic(const QByteArray &head)
{
    const auto size = quint64(head.size());
    return ElfFile::hasMagic(head.constData(), size) || PeFile::hasMagic(head.constData(), size)
        || head.startsWith("\xcf\xfa\xed\xfe") || head.startsWith("\xce\xfa\xed\xfe")
        || head.startsWith("\xca\xfe\xba\xbe");
}

// The first bytes of the file, for its magic.
QByteArray head(const FileReader &file)
{
    QByteArray bytes(int(std::min<quint64>(file.size(), 4)), Qt::Uninitialized);
    return file.read(0, bytes.data(), quint64(bytes.size())) ? bytes : QByteArray();
}

} // namespace

namespace LibraryFile {

QString whyNotALibrary(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file or directory");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: ") + file.errorString();
    if (file.size() == 0)
        return QStringLiteral("empty file, not a library");
    const QByteArray head = file.read(512);
    // An empty answer says only that the start looks right; damage looks at the rest.
    if (hasLibraryMagic(head))
        return QString();
    return looksLikeText(head) ? QStringLiteral("a text file, not a library")
                               : QStringLiteral("not a library: no ELF, PE or Mach-O header");
}

QString damage(const QString &path)
{
    const FileReader file(path);
    if (!file.isOpen())
        return QStringLiteral("cannot be read: ") + file.errorString();
    if (file.size() == 0)
        return QStringLiteral("cannot be read: the file is empty");
    const QByteArray magic = head(file);
    if (ElfFile::hasMagic(magic.constData(), quint64(magic.size()))) {
        ElfFile elf(file);
        return elf.reason(elf.damage());
    }
    if (PeFile::hasMagic(magic.constData(), quint64(magic.size())))
        return PeFile::reason(PeFile(file).damage());
    if (file.size() < 32)
        return QStringLiteral("the Mach-O header is cut short");
    return QString();
}

namespace {

const char metadataMark[] = "QTMETADATA ";

// Metadata bigger than this is none that Qt writes.
const quint64 mostMetadata = 16 * 1024 * 1024;

// Where the last mark lies in the `length` bytes from `from`: read from the end backwards,
// a block at a time.  False where there is none.
bool lastMark(const FileReader &file, quint64 from, quint64 length, quint64 *at)
{
    const quint64 mark = sizeof metadataMark - 1;
    const quint64 block = 1024 * 1024;
    QByteArray bytes;
    for (quint64 end = from + length; end - from >= mark;) {
        const quint64 start = end - from > block ? end - block : from;
        bytes.resize(int(end - start));
        if (!file.read(start, bytes.data(), end - start))
            return false;
        const int found = bytes.lastIndexOf(metadataMark);
        if (found >= 0) {
            *at = start + quint64(found);
            return true;
        }
        if (start == from)
            break;
        end = start + mark - 1; // a mark across the blocks' border
    }
    return false;
}

// Calls `read` with the file's bytes from its last metadata mark on (after the mark), and
// the format they are in.
template <typename Read>
void readMetadata(const QString &path, Read read)
{
    const FileReader file(path);
    if (!file.isOpen() || file.size() == 0)
        return;
    // In an ELF file, only where Qt's loader looks: a mark elsewhere is no metadata to it.
    quint64 from = 0, length = file.size();
    const QByteArray magic = head(file);
    if (ElfFile::hasMagic(magic.constData(), quint64(magic.size()))
        && !ElfFile(file).metadataSection(&from, &length))
        return;
    quint64 at = 0;
    if (!lastMark(file, from, length, &at))
        return;
    const quint64 start = at + sizeof metadataMark - 1;
    QByteArray after(int(std::min(from + length - start, mostMetadata)), Qt::Uninitialized);
    if (!file.read(start, after.data(), quint64(after.size())))
        return;
    if (after.startsWith('!'))
        read(after, MetadataFormat::Cbor);
    else if (after.startsWith(" qbjs"))
        read(after, MetadataFormat::BinaryJson);
}

} // namespace

// Stays Unknown when the file cannot be opened or mapped, or has no metadata in either format, for
// the callback is then not called.
MetadataFormat metadataFormat(const QString &path)
{
    MetadataFormat format = MetadataFormat::Unknown;
    readMetadata(path, [&](const QByteArray &, MetadataFormat found) { format = found; });
    return format;
}

PluginNames pluginNames(const QString &path)
{
    PluginNames names;
    readMetadata(path, [&](const QByteArray &after, MetadataFormat format) {
        if (format == MetadataFormat::Cbor) {
            // "!", then the metadata's version, Qt's major and minor, the requirements, and
            // a map whose keys 2 and 3 are the identifier and the class name.
            QCborStreamReader reader(after.mid(5));
            // A missing key or a value that is no string gives an empty name, with no error
            // reported.
            const QCborMap map = QCborValue::fromCbor(reader).toMap();
            names.iid = map.value(2).toString();
            names.className = map.value(3).toString();
        } else {
// fromBinaryData is deprecated, so its warning is silenced around this call alone. mid(1) drops
// the space before "qbjs", where the binary document begins.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
            const QJsonObject object = QJsonDocument::fromBinaryData(after.mid(1)).object();
QT_WARNING_POP
            names.iid = object.value(QLatin1String("IID")).toString();
            names.className = object.value(QLatin1String("className")).toString();
        }
    });
    return names;
}

} // namespace LibraryFile
