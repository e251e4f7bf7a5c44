/*
 * Judges a library file by its bytes alone and reads the metadata a Qt plug-in carries.
 * whyNotALibrary looks at the first 512 bytes, damage at the headers and the ranges they give;
 * both answer with a reason, or an empty string when they find none. metadataFormat and
 * pluginNames go through readMetadata, which finds the metadata in the mapped file and hands it to
 * their callback while the mapping lasts. For ELF files that search keeps to one section and needs
 * elfDamage to have found nothing.
 */
#include "discovery/libraryfile.h"
#include "discovery/filebytes.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <QtCore/qcbormap.h>
#include <QtCore/qcborstreamreader.h>
#include <QtCore/qcborvalue.h>
#include <QtCore/qfile.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>
#include <QtCore/qfileinfo.h>

using LibraryFile::Bytes;
using LibraryFile::isElf;
using LibraryFile::tableFits;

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

// The ELF mark is written in two pieces because the E after \x7f would be read as one more hex
// digit.
bool hasLibraryMagic(const QByteArray &head)
{
    return head.startsWith("\x7f" "ELF") || head.startsWith("MZ")
        || head.startsWith("\xcf\xfa\xed\xfe") || head.startsWith("\xce\xfa\xed\xfe")
        || head.startsWith("\xca\xfe\xba\xbe");
}

// Each step rests on the one before: the identification gives class and byte order, these give the
// places and widths of the header fields, and those give the tables to check. The first damage
// found is returned.
QString elfDamage(const uchar *data, quint64 size)
{
    if (size < 16)
        return QStringLiteral("the ELF identification is cut short");
    const int elfClass = data[4];
    const int encoding = data[5];
    if (elfClass != 1 && elfClass != 2)
        return QStringLiteral("the ELF class byte is neither 32- nor 64-bit");
    if (encoding != 1 && encoding != 2)
        return QStringLiteral("the ELF byte order is neither little- nor big-endian");
    if (data[6] != 1)
        return QStringLiteral("the ELF version is not 1");
    const bool wide = elfClass == 2;
    const Bytes b(data, size, encoding == 2);
    const int word = wide ? 8 : 4;
    const quint64 headerSize = wide ? 64 : 52;
    if (size < headerSize)
        return QStringLiteral("the ELF header is cut short");
    const quint64 phoff = b.get(wide ? 32 : 28, word);
    const quint64 shoff = b.get(wide ? 40 : 32, word);
    const quint64 phentsize = b.get(wide ? 54 : 42, 2);
    const quint64 phnum = b.get(wide ? 56 : 44, 2);
    const quint64 shentsize = b.get(wide ? 58 : 46, 2);
    const quint64 shnum = b.get(wide ? 60 : 48, 2);
    const quint64 shstrndx = b.get(wide ? 62 : 50, 2);
    const quint64 type = b.get(16, 2);
    if (type != 3)
        return QStringLiteral("the ELF file is no shared object (type %1)").arg(type);
    if (phnum == 0 || phentsize != (wide ? 56u : 32u) || !tableFits(b, phoff, phnum, phentsize))
        return QStringLiteral("the program headers lie outside the file or have the wrong size");
    bool dynamic = false;
    for (quint64 i = 0; i < phnum; ++i) {
        const quint64 at = phoff + i * phentsize;
        const quint64 ptype = b.get(at, 4);
        const quint64 offset = b.get(at + (wide ? 8 : 4), word);
        const quint64 filesz = b.get(at + (wide ? 32 : 16), word);
        const quint64 memsz = b.get(at + (wide ? 40 : 20), word);
        // A segment may be larger in memory than in the file, the rest being zeros: 0x200 bytes in
        // the file and 0x1000 in memory pass, the reverse does not.
        if (ptype == 1 /* PT_LOAD */ && (!b.fits(offset, filesz) || filesz > memsz))
            return QStringLiteral("a loadable segment lies outside the file");
        if (ptype == 2 /* PT_DYNAMIC */) {
            dynamic = true;
            if (!b.fits(offset, filesz))
                return QStringLiteral("the dynamic section lies outside the file");
        }
    }
    if (!dynamic)
        return QStringLiteral("the library has no dynamic section");
    // Loading goes by the program headers, so a library stripped of its section headers passes;
    // elfMetadataSection then finds nothing in it.
    if (shnum != 0) {
        if (shentsize != (wide ? 64u : 40u) || !tableFits(b, shoff, shnum, shentsize))
            return QStringLiteral("the section headers lie outside the file or have the wrong size");
        // elfMetadataSection reads this section's header and counts on the index being in range.
        if (shstrndx >= shnum)
            return QStringLiteral("the section name table is not among the sections");
        for (quint64 i = 0; i < shnum; ++i) {
            const quint64 at = shoff + i * shentsize;
            const quint64 stype = b.get(at + 4, 4);
            const quint64 offset = b.get(at + (wide ? 24 : 16), word);
            const quint64 length = b.get(at + (wide ? 32 : 20), word);
            // A NOBITS section such as .bss takes no room in the file, so its size may reach past
            // the end.
            if (stype != 8 /* SHT_NOBITS */ && stype != 0 && !b.fits(offset, length))
                return QStringLiteral("a section lies outside the file");
        }
    }
    return QString();
}

QString peDamage(const uchar *data, quint64 size)
{
    const Bytes b(data, size, false);
    // A file too short for this field gives offset 0, where "MZ" stands instead of the PE
    // signature, and is refused below.
    const quint64 peOffset = b.get(0x3c, 4);
    if (!b.fits(peOffset, 24) || b.get(peOffset, 4) != 0x00004550)
        return QStringLiteral("the PE signature is missing or lies outside the file");
    const quint64 sections = b.get(peOffset + 6, 2);
    const quint64 optionalSize = b.get(peOffset + 20, 2);
    // The signature and file header take 4 + 20 bytes. With the signature at 0x80 and an optional
    // header of 240 bytes, the table starts at 128 + 24 + 240 = 392.
    const quint64 table = peOffset + 24 + optionalSize;
    if (!tableFits(b, table, sections, 40))
        return QStringLiteral("the section table lies outside the file");
    for (quint64 i = 0; i < sections; ++i) {
        const quint64 at = table + i * 40;
        if (!b.fits(b.get(at + 20, 4), b.get(at + 16, 4)))
            return QStringLiteral("a section lies outside the file");
    }
    return QString();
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: ") + file.errorString();
    const quint64 size = quint64(file.size());
    const uchar *data = size ? file.map(0, qint64(size)) : nullptr;
    if (!data)
        return QStringLiteral("cannot be mapped for reading");
    QString why;
    // For a file that is neither ELF nor MZ only the length is looked at, so a Mach-O file of 32
    // bytes or more gets an empty reason.
    if (isElf(data, size))
        why = elfDamage(data, size);
    else if (size >= 2 && data[0] == 'M' && data[1] == 'Z')
        why = peDamage(data, size);
    else if (size < 32)
        why = QStringLiteral("the Mach-O header is cut short");
    file.unmap(const_cast<uchar *>(data));
    return why;
}

namespace {

const char metadataMark[] = "QTMETADATA ";

// Where Qt's loader looks for the metadata of an ELF file: its section ".qtmetadata"
// alone.  False for a damaged ELF file or one without such a section.
bool elfMetadataSection(const uchar *data, quint64 size, quint64 *from, quint64 *length)
{
    // The reads below rest on this: the header is complete, and any section table lies in the file
    // with the name table's index in it.
    if (!elfDamage(data, size).isEmpty())
        return false;
    const bool wide = data[4] == 2;
    const Bytes b(data, size, data[5] == 2);
    const int word = wide ? 8 : 4;
    const quint64 shoff = b.get(wide ? 40 : 32, word);
    const quint64 shentsize = b.get(wide ? 58 : 46, 2);
    const quint64 shnum = b.get(wide ? 60 : 48, 2);
    const quint64 shstrndx = b.get(wide ? 62 : 50, 2);
    if (shnum == 0)
        return false;
    const quint64 names = shoff + shstrndx * shentsize;
    const quint64 namesAt = b.get(names + (wide ? 24 : 16), word);
    const quint64 namesSize = b.get(names + (wide ? 32 : 20), word);
    // elfDamage does not check the range of a NOBITS or null section, and memcmp below reads the
    // bytes directly, so the range is tested here.
    if (!b.fits(namesAt, namesSize))
        return false;
    static const char wanted[] = ".qtmetadata";
    for (quint64 i = 0; i < shnum; ++i) {
        const quint64 at = shoff + i * shentsize;
        const quint64 name = b.get(at, 4);
        // sizeof counts the closing NUL, 12 bytes in all, so a longer name that begins alike does
        // not match. In a name table of 100 bytes a name at 90 has only 10 left and is passed
        // over. The first test keeps the subtraction from wrapping.
        if (name >= namesSize || namesSize - name < sizeof wanted
            || memcmp(data + namesAt + name, wanted, sizeof wanted) != 0)
            continue;
        *from = b.get(at + (wide ? 24 : 16), word);
        *length = b.get(at + (wide ? 32 : 20), word);
        return b.fits(*from, *length);
    }
    return false;
}

// Calls `read` with the file's bytes from its last metadata mark on (after the mark), and
// the format they are in.
template <typename Read>
void readMetadata(const QString &path, Read read)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return;
    const uchar *data = file.map(0, file.size());
    if (!data)
        return;
    // In an ELF file, only where Qt's loader looks: a mark elsewhere is no metadata to it.
    quint64 from = 0, length = quint64(file.size());
    if (isElf(data, length) && !elfMetadataSection(data, length, &from, &length)) {
        file.unmap(const_cast<uchar *>(data));
        return;
    }
    // Nothing is copied: the array points into the mapping, so `read` has to take what it needs
    // before the unmap. A length above INT_MAX is cut to what an int can count.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data + from),
                                                     int(std::min<quint64>(length, INT_MAX)));
    const int at = bytes.lastIndexOf(metadataMark);
    if (at >= 0) {
        // sizeof counts the NUL too, so the mark is 11 characters long: found at 40 in 100 bytes,
        // it leaves the 49 bytes from 51 on.
        const QByteArray after = QByteArray::fromRawData(bytes.constData() + at + int(sizeof metadataMark) - 1,
                                                         bytes.size() - at - int(sizeof metadataMark) + 1);
        if (after.startsWith('!'))
            read(after, MetadataFormat::Cbor);
        else if (after.startsWith(" qbjs"))
            read(after, MetadataFormat::BinaryJson);
    }
    file.unmap(const_cast<uchar *>(data));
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
