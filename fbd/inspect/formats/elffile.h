#ifndef ELFFILE_H
#define ELFFILE_H

#include "formats/filereader.h"

#include <QtCore/qbytearraylist.h>
#include <QtCore/qstring.h>
#include <QtCore/qvector.h>

// An ELF file, 32- or 64-bit and in either byte order, read as hostile input through a
// FileReader: its header, program headers, dynamic section and its strings, dynamic
// symbols and the section of a plug-in's metadata.  What it reads is put into <elf.h>'s
// 64-bit types in this machine's byte order; every reason it gives is made in reason().
class ElfFile
{
public:
    enum class Fault {
        None,
        IdentificationShort,
        NotElf,
        UnknownClass,
        UnknownByteOrder,
        UnknownVersion,
        HeaderShort,
        NotSharedObject,
        ProgramHeadersOutside,
        LoadableSegmentOutside,
        DynamicSectionOutside,
        NoDynamicSection,
        SectionHeadersOutside,
        SectionNamesMissing,
        SectionOutside,
        // Of the dynamic symbols
        NoSectionHeaders,
        NoDynamicSymbols,
        DynamicSymbolsWithoutStrings,
        DynamicSymbolsOutside,
    };
    // Why, in words.
    QString reason(Fault fault) const;

    // Whether the `size` bytes at `head` begin as an ELF file does.
    static bool hasMagic(const char *head, quint64 size);

    explicit ElfFile(const FileReader &file) : m_file(file) {}

    // What makes the file no sound shared object: an identification or header it does not
    // have whole, a segment or section outside the file, no dynamic section.
    Fault damage();

    // Where Qt's loader reads a plug-in's metadata in a sound shared object: the section
    // ".qtmetadata", within the file.  False where there is none.
    bool metadataSection(quint64 *offset, quint64 *size);

    // The defined global and weak symbols of the dynamic symbol table, as written; hidden
    // and internal ones are no exports, nor are section and file symbols.  A name is cut
    // at 1024 bytes.
    Fault exportedNames(QByteArrayList *names);

    // What the dynamic loader reads to load what an executable or shared object needs.
    struct LoadingEntries
    {
        int elfClass = 0;  // ELFCLASS32 or ELFCLASS64
        int byteOrder = 0; // ELFDATA2LSB or ELFDATA2MSB
        int machine = 0;
        QByteArrayList needed; // the DT_NEEDED names, in order, the empty ones left out
        QByteArray rpath, runpath;
        bool hasRpath = false, hasRunpath = false;
    };
    // False for a file that is none, or whose dynamic section names strings that are not
    // in the file.
    bool loadingEntries(LoadingEntries *entries);

private:
    Fault identify(bool versionToo);
    Fault readHeader();
    // A program header's and a section header's fields, as this machine holds them.
    struct Segment
    {
        quint64 type = 0, offset = 0, address = 0, fileSize = 0, memorySize = 0;
    };
    struct Section
    {
        quint64 name = 0, type = 0, offset = 0, size = 0, link = 0, entrySize = 0;
    };
    // False when the entry cannot be read.
    bool segment(FileWindow *window, quint64 index, Segment *segment) const;
    bool section(FileWindow *window, quint64 index, Section *section) const;
    bool programHeadersFit() const;
    // The loadable segments and the first dynamic one, those that lie in the file.
    bool loadingSegments(QVector<Segment> *loads, Segment *dynamic, bool *hasDynamic) const;
    bool sectionHeadersFit() const;
    Fault symbols(const Section &symbols, const Section &strings, QByteArrayList *names) const;

    const FileReader &m_file;
    bool m_wide = false;
    bool m_big = false;
    bool m_swap = false; // the file's byte order is not this machine's
    quint64 m_type = 0, m_machine = 0;
    quint64 m_phoff = 0, m_phentsize = 0, m_phnum = 0;
    quint64 m_shoff = 0, m_shentsize = 0, m_shnum = 0, m_shstrndx = 0;
};

#endif // ELFFILE_H
