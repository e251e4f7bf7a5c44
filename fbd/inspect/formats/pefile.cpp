/*
 * Checks the layout of a PE file and lists the names in its export directory. Both damage() and
 * exportedNames() start at the DOS header's pointer and follow it to the signature, the optional
 * header and the section table, so neither needs the other to have run. Numbers come through
 * get(), which gives 0 for what cannot be read, and ranges are therefore tested with fits() or
 * tableFits() where a 0 would mislead. Addresses in the export directory are relative virtual
 * ones, which fileOffset() turns into file offsets by way of the sections.
 */
#include "formats/pefile.h"

#include <cstring>

namespace {

// The PE format's offsets and values, by the names its own documents give them.
const quint64 e_lfanew = 0x3c;                 // in the DOS header: where the PE signature is
const quint64 IMAGE_NT_SIGNATURE = 0x00004550; // "PE\0\0"
const quint64 sizeOfSignatureAndFileHeader = 24;
const quint64 NumberOfSections = 6;            // from the signature
const quint64 SizeOfOptionalHeader = 20;       // from the signature
const quint64 IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10b;
const quint64 IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20b;
const quint64 NumberOfRvaAndSizes32 = 92, NumberOfRvaAndSizes64 = 108; // in the optional header
const quint64 DataDirectory32 = 96, DataDirectory64 = 112;
const quint64 IMAGE_SIZEOF_SECTION_HEADER = 40;
const quint64 VirtualAddress = 12, SizeOfRawData = 16, PointerToRawData = 20; // in a section header
const quint64 sizeOfExportDirectory = 40;
const quint64 NumberOfNames = 24, AddressOfNames = 32; // in the export directory
const quint64 longestName = 1024;

} // namespace

QString PeFile::reason(Fault fault)
{
    switch (fault) {
    case Fault::None: break;
    case Fault::SignatureOutside: return QStringLiteral("the PE signature is missing or lies outside the file");
    case Fault::SectionTableOutside: return QStringLiteral("the section table lies outside the file");
    case Fault::SectionOutside: return QStringLiteral("a section lies outside the file");
    case Fault::ExportDirectoryOutside: return QStringLiteral("its export directory lies outside the file");
    }
    return QString();
}

bool PeFile::hasMagic(const char *head, quint64 size)
{
    return size >= 2 && head[0] == 'M' && head[1] == 'Z';
}

// Puts the lowest byte first whatever this machine's byte order: the bytes 50 45 00 00 become
// 0x00004550. A failed read and a stored 0 look the same to the caller.
quint64 PeFile::get(FileWindow *window, quint64 offset, int width)
{
    const uchar *bytes = window->get(offset, quint64(width));
    quint64 value = 0;
    for (int i = 0; bytes && i < width; ++i)
        value |= quint64(bytes[i]) << (8 * i);
    return value;
}

PeFile::Fault PeFile::damage()
{
    const quint64 pe = get(e_lfanew, 4);
    // In a file too short to hold the pointer, pe is 0, and the signature is then looked for at
    // the file's very start.
    if (!m_file.fits(pe, sizeOfSignatureAndFileHeader) || get(pe, 4) != IMAGE_NT_SIGNATURE)
        return Fault::SignatureOutside;
    const quint64 sections = get(pe + NumberOfSections, 2);
    // The optional header's size is variable, so the table is found by adding it: with pe 128 and
    // a size of 240, it starts at 128 + 24 + 240 = 392.
    const quint64 table = pe + sizeOfSignatureAndFileHeader + get(pe + SizeOfOptionalHeader, 2);
    if (!m_file.tableFits(table, sections, IMAGE_SIZEOF_SECTION_HEADER))
        return Fault::SectionTableOutside;
    for (quint64 i = 0; i < sections; ++i) {
        const quint64 at = table + i * IMAGE_SIZEOF_SECTION_HEADER;
        if (!m_file.fits(get(at + PointerToRawData, 4), get(at + SizeOfRawData, 4)))
            return Fault::SectionOutside;
    }
    return Fault::None;
}

// The file offset of the relative virtual address `rva`, by the section that holds it;
// false when none does.
bool PeFile::fileOffset(const QVector<Section> &sections, quint64 rva, quint64 *offset) const
{
    for (const Section &section : sections) {
        // With address 0x1000, rawSize 0x200 and raw 0x400, the rva 0x1010 gives offset 0x410,
        // while 0x1200 is past the section's bytes in the file. Comparing first keeps the
        // subtraction from wrapping.
        if (rva >= section.address && rva - section.address < section.rawSize) {
            *offset = section.raw + (rva - section.address);
            // Vouches for one byte alone; the caller must check the length of what it reads from
            // there.
            return m_file.fits(*offset, 1);
        }
    }
    return false;
}

// The export directory is the first of the optional header's data directories.
PeFile::Fault PeFile::exportedNames(QByteArrayList *names)
{
    const quint64 pe = get(e_lfanew, 4);
    if (!m_file.fits(pe, sizeOfSignatureAndFileHeader) || get(pe, 4) != IMAGE_NT_SIGNATURE)
        return Fault::ExportDirectoryOutside;
    const quint64 sections = get(pe + NumberOfSections, 2);
    const quint64 optionalSize = get(pe + SizeOfOptionalHeader, 2);
    const quint64 optional = pe + sizeOfSignatureAndFileHeader;
    const quint64 table = optional + optionalSize;
    const quint64 magic = get(optional, 2);
    const bool wide = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    // The 64-bit optional header holds its directories 16 bytes further on, so the magic has to be
    // known before either field is read.
    const quint64 directories = optional + (wide ? DataDirectory64 : DataDirectory32);
    const quint64 directoryCount = get(optional + (wide ? NumberOfRvaAndSizes64 : NumberOfRvaAndSizes32), 4);
    if ((magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC && !wide) || !m_file.fits(optional, optionalSize)
        || !m_file.tableFits(table, sections, IMAGE_SIZEOF_SECTION_HEADER))
        return Fault::ExportDirectoryOutside;
    // The first directory takes 8 bytes, an address and a size, and must end before the section
    // table to belong to the optional header.
    if (directoryCount == 0 || directories + 8 > table || get(directories, 4) == 0)
        return Fault::None; // no export directory: nothing exported
    QVector<Section> headers;
    for (quint64 i = 0; i < sections; ++i) {
        const quint64 at = table + i * IMAGE_SIZEOF_SECTION_HEADER;
        headers.append({get(at + VirtualAddress, 4), get(at + SizeOfRawData, 4), get(at + PointerToRawData, 4)});
    }
    quint64 directory = 0, nameTable = 0;
    if (!fileOffset(headers, get(directories, 4), &directory)
        || !m_file.fits(directory, sizeOfExportDirectory))
        return Fault::ExportDirectoryOutside;
    const quint64 count = get(directory + NumberOfNames, 4);
    if (count == 0)
        return Fault::None;
    if (!fileOffset(headers, get(directory + AddressOfNames, 4), &nameTable)
        || !m_file.tableFits(nameTable, count, 4))
        return Fault::ExportDirectoryOutside;
    // Two windows, so that reading a name elsewhere in the file does not throw out the block of
    // the name table.
    FileWindow entries(m_file, count * 4), text(m_file);
    for (quint64 i = 0; i < count; ++i) {
        quint64 name = 0;
        if (!fileOffset(headers, get(&entries, nameTable + 4 * i, 4), &name))
            return Fault::ExportDirectoryOutside;
        QByteArray bytes;
        // The result is not needed: a name without a NUL in its first 1024 bytes is kept as far as
        // it was read.
        text.string(name, m_file.size(), longestName, &bytes);
        names->append(bytes);
    }
    return Fault::None;
}
