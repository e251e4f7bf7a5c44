#ifndef PEFILE_H
#define PEFILE_H

#include "formats/filereader.h"

#include <QtCore/qbytearraylist.h>
#include <QtCore/qstring.h>
#include <QtCore/qvector.h>

// A PE file (a Windows DLL) read as hostile input through a FileReader: its headers, its
// section table and its export directory.  Every reason it gives is made in reason().
class PeFile
{
public:
    enum class Fault {
        None,
        SignatureOutside,
        SectionTableOutside,
        SectionOutside,
        ExportDirectoryOutside,
    };
    static QString reason(Fault fault);

    // Whether the `size` bytes at `head` begin as a PE file's DOS header does.
    static bool hasMagic(const char *head, quint64 size);

    explicit PeFile(const FileReader &file) : m_file(file), m_window(file, 4096) {}

    // What makes the file no sound PE file: its signature or a section outside the file.
    Fault damage();

    // The names of the export directory, as written (none where it has none).  A name is
    // cut at 1024 bytes.
    Fault exportedNames(QByteArrayList *names);

private:
    struct Section
    {
        quint64 address = 0, rawSize = 0, raw = 0;
    };
    // The little-endian number of `width` bytes at `offset`; 0 outside the file.
    static quint64 get(FileWindow *window, quint64 offset, int width);
    quint64 get(quint64 offset, int width) { return get(&m_window, offset, width); }
    bool fileOffset(const QVector<Section> &sections, quint64 rva, quint64 *offset) const;

    const FileReader &m_file;
    FileWindow m_window; // of the headers
};

#endif // PEFILE_H
