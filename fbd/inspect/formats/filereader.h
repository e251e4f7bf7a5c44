#ifndef FILEREADER_H
#define FILEREADER_H

#include <QtCore/qbytearray.h>
#include <QtCore/qfile.h>

// A file read as hostile input: every offset and length checked against the file's size
// before anything is read there, and read with pread (a seek and a read on Windows), never
// mapped: a file that shrinks under a mapping raises SIGBUS in the reader, a read of it
// only comes up short.
class FileReader
{
public:
    explicit FileReader(const QString &path);

    bool isOpen() const { return m_open; }
    QString errorString() const { return m_file.errorString(); }
    // The size when it was opened: what every offset is checked against.
    quint64 size() const { return m_size; }
    bool fits(quint64 offset, quint64 length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }
    // `count` entries of `entrySize` bytes from `offset`.
    bool tableFits(quint64 offset, quint64 count, quint64 entrySize) const
    {
        if (entrySize != 0 && count > m_size / entrySize)
            return false;
        return fits(offset, count * entrySize);
    }
    // False when the bytes lie outside the file, or it has shrunk since.
    bool read(quint64 offset, void *into, quint64 length) const;

private:
    QFile m_file;
    bool m_open = false;
    quint64 m_size = 0;
};

// A part of a file read a block at a time, for what is read entry by entry or name by
// name: one read of a small table (a block of its size), a few of a large one, and no
// more memory than a block.
class FileWindow
{
public:
    // A block of `block` bytes, from 64 bytes to 64 KiB.
    explicit FileWindow(const FileReader &file, quint64 block = 64 * 1024)
        : m_file(file), m_block(block < 64 ? 64 : block > 64 * 1024 ? 64 * 1024 : block) {}

    // The `length` bytes from `offset` (at most a block's), valid until the next call;
    // null when they lie outside the file or cannot be read.
    const uchar *get(quint64 offset, quint64 length);
    // The bytes from `offset` to the first NUL before `end`, at most `longest` of them;
    // false when there is no NUL there.
    bool string(quint64 offset, quint64 end, quint64 longest, QByteArray *text);

private:
    const FileReader &m_file;
    quint64 m_block;
    QByteArray m_data;
    quint64 m_from = 0;
};

#endif // FILEREADER_H
