/*
 * Reads a library's exported names from its ELF or PE tables and hands them back sorted, each
 * once. The first bytes pick the reader, and both readers fill the same byte list.
 */
#include "discovery/libraryfile.h"

#include "formats/elffile.h"
#include "formats/filereader.h"
#include "formats/pefile.h"

#include <algorithm>

namespace LibraryFile {

// Go by the return value, not by `why`: a good ELF file leaves `why` as it was, and a PE file sets
// it either way.
bool exportedNames(const QString &path, QStringList *names, QString *why)
{
    names->clear();
    const FileReader file(path);
    if (!file.isOpen() || file.size() == 0) {
        *why = QStringLiteral("cannot be read: ") + file.errorString();
        return false;
    }
    char magic[4] = {};
    // A file of two bytes gives a head of 2, so the read stays within it.
    const quint64 head = std::min<quint64>(file.size(), sizeof magic);
    if (!file.read(0, magic, head)) {
        *why = QStringLiteral("cannot be read: ") + file.errorString();
        return false;
    }
    QByteArrayList written;
    bool read = false;
    ElfFile elf(file);
    // Without the ELF magic no table is read: NotElf leads straight to the PE check.
    const ElfFile::Fault elfFault = ElfFile::hasMagic(magic, head) ? elf.exportedNames(&written)
                                                                    : ElfFile::Fault::NotElf;
    switch (elfFault) {
    case ElfFile::Fault::None:
        read = true;
        break;
    case ElfFile::Fault::NotElf:
    case ElfFile::Fault::IdentificationShort:
    case ElfFile::Fault::UnknownClass:
    case ElfFile::Fault::UnknownByteOrder:
        // No ELF file this reader can read: a PE file, or neither.
        if (PeFile::hasMagic(magic, head)) {
            const PeFile::Fault peFault = PeFile(file).exportedNames(&written);
            read = peFault == PeFile::Fault::None;
            *why = PeFile::reason(peFault);
        } else {
            *why = QStringLiteral("exports are read from ELF and PE files only");
        }
        break;
    default:
        *why = elf.reason(elfFault);
        break;
    }
    for (const QByteArray &name : qAsConst(written))
        names->append(QString::fromUtf8(name));
    // unique() drops only equal neighbours, so the sort comes first: b, a, b becomes a, b, b, then
    // a, b.
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
    return read;
}

} // namespace LibraryFile
