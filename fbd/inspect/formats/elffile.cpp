/*
 * Reads ELF files of either class and byte order to tell whether a shared object's layout is
 * damaged, where its plug-in metadata lies, which names it exports and what it asks the loader
 * for. Each of these questions starts with identify(), which sets the width and byte order, and
 * then readHeader(), which sets the table positions and counts that the later steps rely on. Table
 * entries are copied out through a FileWindow, swapped if need be and widened into common structs,
 * so that the checks are written once for both classes. Offsets and sizes from the file are tested
 * before they are followed.
 */
#include "formats/elffile.h"

#include "formats/elfdefinitions.h"

#include <QtCore/qsysinfo.h>
#include <QtCore/qvector.h>

#include <algorithm>
#include <cstring>

namespace {

// Bounds on what a hostile file can make us read: no linker writes more.
const quint64 longestString = 4096;        // a run path or a needed name
const quint64 longestSymbolName = 1024;    // a longer one is cut there
// Entries past the 65536th are not read; that is no failure.
const quint64 mostDynamicEntries = 1u << 16;
const int mostNeeded = 256;

// Reverses the bytes of a value of any width, so 0x1234 becomes 0x3412. Going through a byte array
// avoids a version for each integer type.
template <typename T>
void swap(T &value)
{
    unsigned char bytes[sizeof value];
    memcpy(bytes, &value, sizeof value);
    std::reverse(bytes, bytes + sizeof value);
    memcpy(&value, bytes, sizeof value);
}

// Each entry read as the file has it, then in this machine's byte order.
void swapFields(Elf32_Ehdr &h)
{
    // e_ident is left as it is: single bytes have no byte order.
    swap(h.e_type), swap(h.e_machine), swap(h.e_version), swap(h.e_entry), swap(h.e_phoff);
    swap(h.e_shoff), swap(h.e_flags), swap(h.e_ehsize), swap(h.e_phentsize), swap(h.e_phnum);
    swap(h.e_shentsize), swap(h.e_shnum), swap(h.e_shstrndx);
}
void swapFields(Elf64_Ehdr &h)
{
    swap(h.e_type), swap(h.e_machine), swap(h.e_version), swap(h.e_entry), swap(h.e_phoff);
    swap(h.e_shoff), swap(h.e_flags), swap(h.e_ehsize), swap(h.e_phentsize), swap(h.e_phnum);
    swap(h.e_shentsize), swap(h.e_shnum), swap(h.e_shstrndx);
}
// One body serves both classes, since it goes by field name and not by position. For the file
// headers the overloads above are chosen, as a plain function is preferred to a template.
template <typename Phdr>
void swapFields(Phdr &p)
{
    swap(p.p_type), swap(p.p_flags), swap(p.p_offset), swap(p.p_vaddr), swap(p.p_paddr);
    swap(p.p_filesz), swap(p.p_memsz), swap(p.p_align);
}
// This needs a name of its own: a second unconstrained template called swapFields would redefine
// the one above.
template <typename Shdr>
void swapSection(Shdr &s)
{
    swap(s.sh_name), swap(s.sh_type), swap(s.sh_flags), swap(s.sh_addr), swap(s.sh_offset);
    swap(s.sh_size), swap(s.sh_link), swap(s.sh_info), swap(s.sh_addralign), swap(s.sh_entsize);
}
template <typename Dyn>
void swapDynamic(Dyn &d)
{
    swap(d.d_tag), swap(d.d_un.d_val);
}
// st_info and st_other are one byte each and need no swap.
template <typename Sym>
void swapSymbol(Sym &s)
{
    swap(s.st_name), swap(s.st_value), swap(s.st_size), swap(s.st_shndx);
}

// The entry of type T at `offset`, through `window`.
template <typename T>
bool entryAt(FileWindow *window, quint64 offset, bool swapped, T *entry, void (*fix)(T &))
{
    // The window gives null where it cannot supply the whole entry; *entry is then left untouched.
    const uchar *bytes = window->get(offset, sizeof *entry);
    if (!bytes)
        return false;
    // Copied, not cast: an offset taken from a file need not be aligned for T.
    memcpy(entry, bytes, sizeof *entry);
    if (swapped)
        fix(*entry);
    return true;
}

// Wide enough for the entries of both classes, so readDynamicTags() need not know which it has.
struct DynamicEntry
{
    quint64 tag = 0, value = 0;
};

// The dynamic section's entry `index`: its tag as the file's word, unsigned.
bool dynamicEntry(FileWindow *window, quint64 offset, bool wide, bool swapped, DynamicEntry *entry)
{
    if (wide) {
        Elf64_Dyn d;
        if (!entryAt(window, offset, swapped, &d, swapDynamic<Elf64_Dyn>))
            return false;
        *entry = {quint64(d.d_tag), quint64(d.d_un.d_val)};
    } else {
        // The 32-bit tag is signed. Without the step through quint32, a tag of 0x80000000 would
        // widen to 0xffffffff80000000.
        Elf32_Dyn d;
        if (!entryAt(window, offset, swapped, &d, swapDynamic<Elf32_Dyn>))
            return false;
        *entry = {quint64(quint32(d.d_tag)), quint64(d.d_un.d_val)};
    }
    return true;
}

// What symbols() needs to decide whether a symbol is exported and to find its name; address and
// size are dropped.
struct Symbol
{
    quint64 name = 0, info = 0, other = 0, section = 0;
};

bool symbolAt(FileWindow *window, quint64 offset, bool wide, bool swapped, Symbol *symbol)
{
    if (wide) {
        Elf64_Sym s;
        if (!entryAt(window, offset, swapped, &s, swapSymbol<Elf64_Sym>))
            return false;
        *symbol = {s.st_name, s.st_info, s.st_other, s.st_shndx};
    } else {
        Elf32_Sym s;
        if (!entryAt(window, offset, swapped, &s, swapSymbol<Elf32_Sym>))
            return false;
        *symbol = {s.st_name, s.st_info, s.st_other, s.st_shndx};
    }
    return true;
}

} // namespace

// The switch has no default, so that a compiler can warn of a Fault added without a text. None
// gives an empty string. The type shown for NotSharedObject is the one readHeader() stored, which
// damage() calls before it returns that fault.
QString ElfFile::reason(Fault fault) const
{
    switch (fault) {
    case Fault::None: break;
    case Fault::IdentificationShort: return QStringLiteral("the ELF identification is cut short");
    case Fault::NotElf: return QStringLiteral("not an ELF file");
    case Fault::UnknownClass: return QStringLiteral("the ELF class byte is neither 32- nor 64-bit");
    case Fault::UnknownByteOrder: return QStringLiteral("the ELF byte order is neither little- nor big-endian");
    case Fault::UnknownVersion: return QStringLiteral("the ELF version is not 1");
    case Fault::HeaderShort: return QStringLiteral("the ELF header is cut short");
    case Fault::NotSharedObject: return QStringLiteral("the ELF file is no shared object (type %1)").arg(m_type);
    case Fault::ProgramHeadersOutside:
        return QStringLiteral("the program headers lie outside the file or have the wrong size");
    case Fault::LoadableSegmentOutside: return QStringLiteral("a loadable segment lies outside the file");
    case Fault::DynamicSectionOutside: return QStringLiteral("the dynamic section lies outside the file");
    case Fault::NoDynamicSection: return QStringLiteral("the library has no dynamic section");
    case Fault::SectionHeadersOutside:
        return QStringLiteral("the section headers lie outside the file or have the wrong size");
    case Fault::SectionNamesMissing: return QStringLiteral("the section name table is not among the sections");
    case Fault::SectionOutside: return QStringLiteral("a section lies outside the file");
    case Fault::NoSectionHeaders: return QStringLiteral("its section headers are missing or lie outside the file");
    case Fault::NoDynamicSymbols: return QStringLiteral("it has no dynamic symbol table");
    case Fault::DynamicSymbolsWithoutStrings: return QStringLiteral("its dynamic symbol table names no string table");
    case Fault::DynamicSymbolsOutside:
        return QStringLiteral("its dynamic symbol table lies outside the file or has the wrong size");
    }
    return QString();
}

// The size is tested first, so a head of fewer than four bytes is never compared.
bool ElfFile::hasMagic(const char *head, quint64 size)
{
    return size >= SELFMAG && memcmp(head, ELFMAG, SELFMAG) == 0;
}

// The identification: magic, class, byte order and (if asked) version, in that order.
ElfFile::Fault ElfFile::identify(bool versionToo)
{
    unsigned char ident[EI_NIDENT];
    if (!m_file.read(0, ident, sizeof ident))
        return Fault::IdentificationShort;
    if (!hasMagic(reinterpret_cast<const char *>(ident), sizeof ident))
        return Fault::NotElf;
    if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64)
        return Fault::UnknownClass;
    if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB)
        return Fault::UnknownByteOrder;
    if (versionToo && ident[EI_VERSION] != EV_CURRENT)
        return Fault::UnknownVersion;
    // Set only once every check has passed; after a fault the members keep their earlier values.
    m_wide = ident[EI_CLASS] == ELFCLASS64;
    m_big = ident[EI_DATA] == ELFDATA2MSB;
    // Swapping is needed when file and machine differ: a big-endian file on a little-endian
    // machine gives true != false, on a big-endian one true != true.
    m_swap = m_big != (QSysInfo::ByteOrder == QSysInfo::BigEndian);
    return Fault::None;
}

template <typename Ehdr>
static bool readHeaderAs(const FileReader &file, bool swapped, Ehdr *h)
{
    if (!file.read(0, h, sizeof *h))
        return false;
    if (swapped)
        swapFields(*h);
    return true;
}

// Needs identify() first: m_wide chooses the layout and m_swap the byte order. Both layouts end in
// the same members, so later code seldom has to ask for the class.
ElfFile::Fault ElfFile::readHeader()
{
    if (m_wide) {
        Elf64_Ehdr h;
        if (!readHeaderAs(m_file, m_swap, &h))
            return Fault::HeaderShort;
        m_type = h.e_type, m_machine = h.e_machine, m_phoff = h.e_phoff, m_shoff = h.e_shoff;
        m_phentsize = h.e_phentsize, m_phnum = h.e_phnum, m_shentsize = h.e_shentsize;
        m_shnum = h.e_shnum, m_shstrndx = h.e_shstrndx;
    } else {
        Elf32_Ehdr h;
        if (!readHeaderAs(m_file, m_swap, &h))
            return Fault::HeaderShort;
        m_type = h.e_type, m_machine = h.e_machine, m_phoff = h.e_phoff, m_shoff = h.e_shoff;
        m_phentsize = h.e_phentsize, m_phnum = h.e_phnum, m_shentsize = h.e_shentsize;
        m_shnum = h.e_shnum, m_shstrndx = h.e_shstrndx;
    }
    return Fault::None;
}

// The entry size must be exactly that of the record, 56 or 32 bytes, because segment() steps by it
// and copies a whole record. A file without program headers fails here.
bool ElfFile::programHeadersFit() const
{
    return m_phnum != 0 && m_phentsize == (m_wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr))
        && m_file.tableFits(m_phoff, m_phnum, m_phentsize);
}

// Unlike programHeadersFit(), this does not itself refuse a count of zero: damage() and
// exportedNames() deal with m_shnum == 0 before they ask.
bool ElfFile::sectionHeadersFit() const
{
    return m_shentsize == (m_wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr))
        && m_file.tableFits(m_shoff, m_shnum, m_shentsize);
}

// Entry 2 of a 64-bit table at offset 64 lies at 64 + 2 * 56 = 176. The caller must have seen
// programHeadersFit() succeed and keep the index below m_phnum.
bool ElfFile::segment(FileWindow *window, quint64 index, Segment *s) const
{
    const quint64 at = m_phoff + index * m_phentsize;
    if (m_wide) {
        Elf64_Phdr p;
        if (!entryAt(window, at, m_swap, &p, swapFields<Elf64_Phdr>))
            return false;
        *s = {p.p_type, p.p_offset, p.p_vaddr, p.p_filesz, p.p_memsz};
    } else {
        Elf32_Phdr p;
        if (!entryAt(window, at, m_swap, &p, swapFields<Elf32_Phdr>))
            return false;
        *s = {p.p_type, p.p_offset, p.p_vaddr, p.p_filesz, p.p_memsz};
    }
    return true;
}

// As segment(), for the section header table; the index may come from the file, as a link does, so
// callers compare it with m_shnum first.
bool ElfFile::section(FileWindow *window, quint64 index, Section *s) const
{
    const quint64 at = m_shoff + index * m_shentsize;
    if (m_wide) {
        Elf64_Shdr h;
        if (!entryAt(window, at, m_swap, &h, swapSection<Elf64_Shdr>))
            return false;
        *s = {h.sh_name, h.sh_type, h.sh_offset, h.sh_size, h.sh_link, h.sh_entsize};
    } else {
        Elf32_Shdr h;
        if (!entryAt(window, at, m_swap, &h, swapSection<Elf32_Shdr>))
            return false;
        *s = {h.sh_name, h.sh_type, h.sh_offset, h.sh_size, h.sh_link, h.sh_entsize};
    }
    return true;
}

// Returns the first fault met, going from the identification through the header and program
// headers to the sections. Each stage relies on the one before, so the order cannot be changed
// freely.
ElfFile::Fault ElfFile::damage()
{
    Fault fault = identify(true);
    if (fault == Fault::None)
        fault = readHeader();
    if (fault != Fault::None)
        return fault;
    if (m_type != ET_DYN)
        return Fault::NotSharedObject;
    if (!programHeadersFit())
        return Fault::ProgramHeadersOutside;
    FileWindow programHeaders(m_file, m_phnum * m_phentsize);
    bool dynamic = false;
    for (quint64 i = 0; i < m_phnum; ++i) {
        Segment s;
        if (!segment(&programHeaders, i, &s))
            return Fault::ProgramHeadersOutside;
        // A segment may be larger in memory than in the file, the rest being zero-filled, but not
        // smaller.
        if (s.type == PT_LOAD && (!m_file.fits(s.offset, s.fileSize) || s.fileSize > s.memorySize))
            return Fault::LoadableSegmentOutside;
        if (s.type == PT_DYNAMIC) {
            dynamic = true;
            if (!m_file.fits(s.offset, s.fileSize))
                return Fault::DynamicSectionOutside;
        }
    }
    if (!dynamic)
        return Fault::NoDynamicSection;
    // A library stripped of its section headers is accepted: loading goes by the program headers
    // alone.
    if (m_shnum == 0)
        return Fault::None;
    if (!sectionHeadersFit())
        return Fault::SectionHeadersOutside;
    if (m_shstrndx >= m_shnum)
        return Fault::SectionNamesMissing;
    FileWindow sectionHeaders(m_file, m_shnum * m_shentsize);
    for (quint64 i = 0; i < m_shnum; ++i) {
        Section s;
        if (!section(&sectionHeaders, i, &s))
            return Fault::SectionHeadersOutside;
        // SHT_NOBITS sections, such as .bss, take no room in the file, so their size may well
        // exceed it.
        if (s.type != SHT_NOBITS && s.type != SHT_NULL && !m_file.fits(s.offset, s.size))
            return Fault::SectionOutside;
    }
    return Fault::None;
}

// damage() runs first, both to refuse a faulty file and to fill the header members used below. It
// also makes sure that m_shstrndx is a section's index.
bool ElfFile::metadataSection(quint64 *offset, quint64 *size)
{
    if (damage() != Fault::None || m_shnum == 0)
        return false;
    FileWindow headers(m_file, m_shnum * m_shentsize);
    Section table;
    if (!section(&headers, m_shstrndx, &table) || !m_file.fits(table.offset, table.size))
        return false;
    FileWindow names(m_file, table.size);
    // An array, so that sizeof counts the closing zero: 12 bytes. Comparing all of them matches
    // the whole name and not a longer one that begins the same.
    static const char wanted[] = ".qtmetadata";
    for (quint64 i = 0; i < m_shnum; ++i) {
        Section s;
        if (!section(&headers, i, &s))
            return false;
        // The first test keeps the subtraction from wrapping. In a table of 100 bytes a name at 88
        // still has its 12 bytes, one at 89 does not.
        if (s.name >= table.size || table.size - s.name < sizeof wanted)
            continue;
        const uchar *name = names.get(table.offset + s.name, sizeof wanted);
        if (!name || memcmp(name, wanted, sizeof wanted) != 0)
            continue;
        *offset = s.offset;
        *size = s.size;
        // Tested here because damage() passes over SHT_NOBITS and SHT_NULL sections. The outputs
        // are set even when the answer is false.
        return m_file.fits(s.offset, s.size);
    }
    return false;
}

ElfFile::Fault ElfFile::symbols(const Section &symbols, const Section &strings, QByteArrayList *names) const
{
    const quint64 entrySize = m_wide ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
    // The stated entry size must match the record, since it is the step through the table below;
    // this also refuses zero.
    if (symbols.entrySize != entrySize || !m_file.fits(symbols.offset, symbols.size)
        || !m_file.fits(strings.offset, strings.size))
        return Fault::DynamicSymbolsOutside;
    FileWindow table(m_file, symbols.size), text(m_file, strings.size);
    const quint64 count = symbols.size / entrySize;
    // Entry 0 is reserved by the format as the undefined symbol. A partial entry at the end was
    // dropped by the division.
    for (quint64 i = 1; i < count; ++i) {
        Symbol s;
        if (!symbolAt(&table, symbols.offset + i * entrySize, m_wide, m_swap, &s))
            return Fault::DynamicSymbolsOutside;
        const quint64 bind = ELF64_ST_BIND(s.info), type = ELF64_ST_TYPE(s.info);
        const quint64 visibility = ELF64_ST_VISIBILITY(s.other);
        // What another object can bind to: global or weak, defined here, and neither hidden nor
        // internal. Section and file symbols name no code or data.
        const bool exported = (bind == STB_GLOBAL || bind == STB_WEAK) && s.section != SHN_UNDEF
            && (visibility == STV_DEFAULT || visibility == STV_PROTECTED) && type != STT_SECTION
            && type != STT_FILE;
        // A symbol whose name starts outside the string table is left out, without failing the
        // others.
        if (exported && s.name < strings.size) {
            QByteArray name;
            text.string(strings.offset + s.name, strings.offset + strings.size, longestSymbolName, &name);
            names->append(name);
        }
    }
    return Fault::None;
}

// Does not go through damage(), so names can still be listed from a file whose program headers are
// faulty. The ELF version is not checked either. Only the first SHT_DYNSYM section is read.
ElfFile::Fault ElfFile::exportedNames(QByteArrayList *names)
{
    Fault fault = identify(false);
    if (fault != Fault::None)
        return fault;
    // A header cut short is reported as missing section headers too, since they cannot be found
    // without it.
    if (readHeader() != Fault::None || m_shnum == 0 || !sectionHeadersFit())
        return Fault::NoSectionHeaders;
    FileWindow headers(m_file, m_shnum * m_shentsize);
    for (quint64 i = 0; i < m_shnum; ++i) {
        Section dynsym;
        if (!section(&headers, i, &dynsym))
            return Fault::NoSectionHeaders;
        if (dynsym.type != SHT_DYNSYM)
            continue;
        Section strings;
        // A symbol table's link is the section index of its string table.
        if (dynsym.link >= m_shnum)
            return Fault::DynamicSymbolsWithoutStrings;
        if (!section(&headers, dynsym.link, &strings))
            return Fault::NoSectionHeaders;
        return symbols(dynsym, strings, names);
    }
    return Fault::NoDynamicSymbols;
}

// The dynamic section's tags the loader reads to load what an object needs.
struct DynamicTags
{
    // Offsets into the string table, not names: the table's address may come later in the section
    // than the entries that use it.
    QVector<quint64> needed;
    quint64 strtab = 0, strsz = 0, rpath = 0, runpath = 0;
    // Kept apart from the values, since 0 is a possible value for each.
    bool hasStrtab = false, hasStrsz = false, hasRpath = false, hasRunpath = false;
};

// Collects the tags without judging them. Needed entries add up in file order, while for the other
// tags a later entry replaces an earlier one. False means that an entry could not be read.
static bool readDynamicTags(const FileReader &file, quint64 offset, quint64 size, bool wide, bool swapped,
                            DynamicTags *tags)
{
    const quint64 entrySize = wide ? sizeof(Elf64_Dyn) : sizeof(Elf32_Dyn);
    const quint64 count = std::min(size / entrySize, mostDynamicEntries);
    FileWindow window(file, count * entrySize);
    for (quint64 i = 0; i < count; ++i) {
        DynamicEntry d;
        if (!dynamicEntry(&window, offset + i * entrySize, wide, swapped, &d))
            return false;
        // DT_NULL ends the list; the section often has unused room after it.
        if (d.tag == DT_NULL)
            break;
        // Once the list is full, a further DT_NEEDED falls through the tests below and matches
        // none, so it is ignored.
        if (d.tag == DT_NEEDED && tags->needed.size() < mostNeeded)
            tags->needed.append(d.value);
        else if (d.tag == DT_STRTAB) {
            tags->strtab = d.value;
            tags->hasStrtab = true;
        } else if (d.tag == DT_STRSZ) {
            tags->strsz = d.value;
            tags->hasStrsz = true;
        } else if (d.tag == DT_RPATH) {
            tags->rpath = d.value;
            tags->hasRpath = true;
        } else if (d.tag == DT_RUNPATH) {
            tags->runpath = d.value;
            tags->hasRunpath = true;
        }
    }
    return true;
}

// Gathers the loadable segments and the first dynamic one. *hasDynamic must be false on entry, as
// it also guards against a second.
bool ElfFile::loadingSegments(QVector<Segment> *loads, Segment *dynamic, bool *hasDynamic) const
{
    FileWindow programHeaders(m_file, m_phnum * m_phentsize);
    for (quint64 i = 0; i < m_phnum; ++i) {
        Segment s;
        if (!segment(&programHeaders, i, &s))
            return false;
        // A segment outside the file is passed over here, where damage() would report it.
        if (!m_file.fits(s.offset, s.fileSize))
            continue;
        if (s.type == PT_LOAD)
            loads->append(s);
        else if (s.type == PT_DYNAMIC && !*hasDynamic) {
            *dynamic = s;
            *hasDynamic = true;
        }
    }
    return true;
}

// Also takes executables, which name needed libraries as shared objects do. False means the
// entries could not be worked out; class, byte order and machine may be set by then.
bool ElfFile::loadingEntries(LoadingEntries *entries)
{
    if (identify(true) != Fault::None || readHeader() != Fault::None)
        return false;
    if (m_type != ET_EXEC && m_type != ET_DYN)
        return false;
    entries->elfClass = m_wide ? ELFCLASS64 : ELFCLASS32;
    entries->byteOrder = m_big ? ELFDATA2MSB : ELFDATA2LSB;
    entries->machine = int(m_machine);
    QVector<Segment> loads;
    Segment dynamic;
    bool hasDynamic = false;
    if (!programHeadersFit() || !loadingSegments(&loads, &dynamic, &hasDynamic))
        return false;
    if (!hasDynamic)
        return true; // needs nothing
    DynamicTags tags;
    if (!readDynamicTags(m_file, dynamic.offset, dynamic.fileSize, m_wide, m_swap, &tags))
        return false;
    entries->hasRpath = tags.hasRpath;
    entries->hasRunpath = tags.hasRunpath;
    // Names and run paths are offsets into the string table, so without one the file is acceptable
    // only if it has none of them.
    if (!tags.hasStrtab)
        return !tags.hasRpath && !tags.hasRunpath && tags.needed.isEmpty();

    // The string table's address, in the file: where a loadable segment maps it.
    const auto holder = std::find_if(loads.cbegin(), loads.cend(), [&](const Segment &load) {
        // The first test keeps the subtraction from wrapping. The file size counts, not the memory
        // size: what is only zero-filled in memory has no bytes in the file to read.
        return tags.strtab >= load.address && tags.strtab - load.address < load.fileSize;
    });
    if (holder == loads.cend())
        return false;
    // With a segment at file offset 0x1000 mapped to address 0x2000, a table at address 0x2400
    // starts at 0x1400 in the file.
    const quint64 start = holder->offset + (tags.strtab - holder->address);
    quint64 end = holder->offset + holder->fileSize;
    // The table ends with its segment unless its stated size ends it sooner; a larger size is
    // ignored. In a segment of 0x800 bytes at 0x1000, a table starting at 0x1400 ends at 0x1800,
    // or at 0x1500 if its size is 0x100.
    if (tags.hasStrsz && tags.strsz < end - start)
        end = start + tags.strsz;
    FileWindow strings(m_file, end - start);
    const auto string = [&](quint64 index, QByteArray *text) {
        // The index is tested first, so the read starts inside the table.
        return index < end - start && strings.string(start + index, end, longestString, text);
    };
    // Names that are empty or cannot be read are left out; the rest still count.
    for (const quint64 index : qAsConst(tags.needed)) {
        QByteArray name;
        if (string(index, &name) && !name.isEmpty())
            entries->needed.append(name);
    }
    // A run path that cannot be read is treated as absent, and any partial text is cleared.
    if (entries->hasRpath && !string(tags.rpath, &entries->rpath)) {
        entries->hasRpath = false;
        entries->rpath.clear();
    }
    // Judged apart from the rpath, so losing one does not lose the other.
    if (entries->hasRunpath && !string(tags.runpath, &entries->runpath)) {
        entries->hasRunpath = false;
        entries->runpath.clear();
    }
    return true;
}
