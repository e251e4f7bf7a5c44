/*
 * Reads the names a library exports straight from its file, without loading it. exportedNames maps
 * the file, picks the ELF or PE reader by the first bytes, then sorts the names and drops
 * duplicates. The ELF way goes from the section headers to the dynamic symbol table and its
 * strings; the PE way goes from the optional header to the export directory and its name table,
 * turning relative addresses into file offsets. Both read through Bytes, which gives 0 past the
 * end, so a 0 can also mean a field that is not there.
 */
#include "discovery/filebytes.h"
#include "discovery/libraryfile.h"

#include <QtCore/qfile.h>

#include <algorithm>

using LibraryFile::Bytes;
using LibraryFile::isElf;
using LibraryFile::tableFits;

namespace {

// No name a linker writes is longer; a longer one is cut there.
const quint64 longestName = 1024;

// The NUL-terminated name at `offset`, within `end`; empty when there is none.
QString nameAt(const Bytes &b, quint64 offset, quint64 end)
{
    QByteArray name;
    // Both ends bound the walk, so a name without its NUL comes back as far as it goes.
    for (quint64 at = offset; at < end && at < b.size() && quint64(name.size()) < longestName; ++at) {
        const char c = char(b.get(at, 1));
        if (c == 0)
            return QString::fromUtf8(name);
        name.append(c);
    }
    return QString::fromUtf8(name);
}

struct ElfSection
{
    quint64 type = 0, offset = 0, size = 0, link = 0, entrySize = 0;
};

// Picks the fields from a 32- or 64-bit section header at `at`; the caller has checked that the
// section table holds it.
ElfSection elfSection(const Bytes &b, bool wide, quint64 at)
{
    const int word = wide ? 8 : 4;
    ElfSection s;
    s.type = b.get(at + 4, 4);
    s.offset = b.get(at + (wide ? 24 : 16), word);
    s.size = b.get(at + (wide ? 32 : 20), word);
    s.link = b.get(at + (wide ? 40 : 24), 4);
    s.entrySize = b.get(at + (wide ? 56 : 36), word);
    return s;
}

// The defined global and weak symbols of the dynamic symbol table `symbols`, whose names
// are in `strings`; hidden and internal ones are no exports.
bool elfSymbols(const Bytes &b, bool wide, const ElfSection &symbols, const ElfSection &strings,
                QStringList *names, QString *why)
{
    const quint64 entrySize = wide ? 24 : 16;
    if (symbols.entrySize != entrySize || !b.fits(symbols.offset, symbols.size)
        || !b.fits(strings.offset, strings.size)) {
        *why = QStringLiteral("its dynamic symbol table lies outside the file or has the wrong size");
        return false;
    }
    const quint64 count = symbols.size / entrySize;
    // Entry 0 of an ELF symbol table is reserved and undefined.
    for (quint64 i = 1; i < count; ++i) {
        const quint64 at = symbols.offset + i * entrySize;
        const quint64 name = b.get(at, 4);
        // The 64-bit entry has these fields before the value and size, the 32-bit one after them,
        // hence the two sets of offsets.
        const quint64 info = b.get(at + (wide ? 4 : 12), 1);
        const quint64 other = b.get(at + (wide ? 5 : 13), 1);
        const quint64 section = b.get(at + (wide ? 6 : 14), 2);
        // An info byte of 0x12 gives bind 1, a global, and type 2, a function. Visibility 0 is
        // default and 3 is protected; both can be seen from outside.
        const quint64 bind = info >> 4, type = info & 0xf, visibility = other & 3;
        const bool exported = (bind == 1 || bind == 2) && section != 0 /* SHN_UNDEF */
            && (visibility == 0 || visibility == 3) && type != 3 /* section */ && type != 4 /* file */;
        if (exported && name < strings.size)
            names->append(nameAt(b, strings.offset + name, strings.offset + strings.size));
    }
    return true;
}

bool elfExports(const Bytes &b, bool wide, QStringList *names, QString *why)
{
    const quint64 headerSize = wide ? 64 : 52;
    const quint64 shoff = b.get(wide ? 40 : 32, wide ? 8 : 4);
    const quint64 shentsize = b.get(wide ? 58 : 46, 2);
    const quint64 shnum = b.get(wide ? 60 : 48, 2);
    // The fixed offsets in elfSection hold only for this exact entry size, and the table check
    // keeps every header of the loop below inside the file.
    if (b.size() < headerSize || shnum == 0 || shentsize != (wide ? 64u : 40u)
        || !tableFits(b, shoff, shnum, shentsize)) {
        *why = QStringLiteral("its section headers are missing or lie outside the file");
        return false;
    }
    for (quint64 i = 0; i < shnum; ++i) {
        const ElfSection symbols = elfSection(b, wide, shoff + i * shentsize);
        if (symbols.type != 11 /* SHT_DYNSYM */)
            continue;
        // The link is the index of the string table's section; below shnum, its header lies in the
        // table already checked.
        if (symbols.link >= shnum) {
            *why = QStringLiteral("its dynamic symbol table names no string table");
            return false;
        }
        return elfSymbols(b, wide, symbols, elfSection(b, wide, shoff + symbols.link * shentsize),
                          names, why);
    }
    *why = QStringLiteral("it has no dynamic symbol table");
    return false;
}

// The file offset of the relative virtual address `rva`, by the section that holds it;
// false when none does.
bool peOffset(const Bytes &b, quint64 table, quint64 sections, quint64 rva, quint64 *offset)
{
    // With a section at address 0x1000, raw size 0x600 and raw offset 0x400, the address 0x1234
    // lies 0x234 into it and maps to 0x634. What lies beyond the raw size exists in memory only
    // and has no offset.
    for (quint64 i = 0; i < sections; ++i) {
        const quint64 at = table + i * 40;
        const quint64 address = b.get(at + 12, 4);
        const quint64 rawSize = b.get(at + 16, 4);
        const quint64 raw = b.get(at + 20, 4);
        if (rva >= address && rva - address < rawSize) {
            *offset = raw + (rva - address);
            return b.fits(*offset, 1);
        }
    }
    return false;
}

// The names of the export directory, the first of the optional header's data directories.
bool peExports(const Bytes &b, QStringList *names, QString *why)
{
    *why = QStringLiteral("its export directory lies outside the file");
    const quint64 pe = b.get(0x3c, 4);
    if (!b.fits(pe, 24) || b.get(pe, 4) != 0x00004550)
        return false;
    const quint64 sections = b.get(pe + 6, 2);
    const quint64 optionalSize = b.get(pe + 20, 2);
    const quint64 optional = pe + 24;
    const quint64 table = optional + optionalSize;
    const quint64 magic = b.get(optional, 2);
    // The four stack and heap sizes are twice as wide in the 64-bit format, which moves the
    // directories by 16 bytes.
    const quint64 directories = optional + (magic == 0x20b ? 112 : 96);
    const quint64 directoryCount = b.get(optional + (magic == 0x20b ? 108 : 92), 4);
    if ((magic != 0x10b && magic != 0x20b) || !b.fits(optional, optionalSize)
        || !tableFits(b, table, sections, 40))
        return false;
    // The first directory entry takes 8 bytes and has to end before the section table begins.
    if (directoryCount == 0 || directories + 8 > table || b.get(directories, 4) == 0)
        return true; // no export directory: nothing exported
    quint64 directory = 0, nameTable = 0;
    if (!peOffset(b, table, sections, b.get(directories, 4), &directory) || !b.fits(directory, 40))
        return false;
    // This field counts names, so functions exported by ordinal alone do not appear.
    const quint64 count = b.get(directory + 24, 4);
    if (count == 0)
        return true;
    if (!peOffset(b, table, sections, b.get(directory + 32, 4), &nameTable)
        || !tableFits(b, nameTable, count, 4))
        return false;
    for (quint64 i = 0; i < count; ++i) {
        quint64 name = 0;
        if (!peOffset(b, table, sections, b.get(nameTable + 4 * i, 4), &name))
            return false;
        names->append(nameAt(b, name, b.size()));
    }
    return true;
}

} // namespace

namespace LibraryFile {

bool exportedNames(const QString &path, QStringList *names, QString *why)
{
    names->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0) {
        *why = QStringLiteral("cannot be read: ") + file.errorString();
        return false;
    }
    const quint64 size = quint64(file.size());
    const uchar *data = file.map(0, qint64(size));
    if (!data) {
        *why = QStringLiteral("cannot be mapped for reading");
        return false;
    }
    bool read = false;
    // isElf vouches for four bytes only; the class and the byte order are at 4 and 5, so the
    // length is tested first.
    if (size >= 16 && isElf(data, size) && (data[4] == 1 || data[4] == 2) && (data[5] == 1 || data[5] == 2))
        read = elfExports(Bytes(data, size, data[5] == 2), data[4] == 2, names, why);
    else if (size >= 2 && data[0] == 'M' && data[1] == 'Z')
        read = peExports(Bytes(data, size, false), names, why);
    else
        *why = QStringLiteral("exports are read from ELF and PE files only");
    // The names are copies by now, while Bytes only pointed into the mapping.
    file.unmap(const_cast<uchar *>(data));
    // std::unique drops neighbours only, so the sort comes first. An ELF symbol with several
    // versions can be in the table more than once.
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
    return read;
}

} // namespace LibraryFile
