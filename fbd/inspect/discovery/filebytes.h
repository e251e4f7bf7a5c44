#ifndef FILEBYTES_H
#define FILEBYTES_H

#include <QtCore/qglobal.h>

// A library file is hostile input: every offset and count read from it is checked
// against its size before anything is read there.
namespace LibraryFile {

// Whether the bytes begin as an ELF file does.
inline bool isElf(const uchar *data, quint64 size)
{
    return size >= 4 && data[0] == 0x7f && data[1] == 'E' && data[2] == 'L' && data[3] == 'F';
}

// Bounds-checked reads from the file's bytes in the file's own byte order.
class Bytes
{
public:
    Bytes(const uchar *data, quint64 size, bool bigEndian)
        : m_data(data), m_size(size), m_big(bigEndian) {}

    quint64 size() const { return m_size; }
    bool fits(quint64 offset, quint64 length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }
    // 0 for a read past the end; callers check `fits` first where it matters.
    quint64 get(quint64 offset, int width) const
    {
        if (!fits(offset, quint64(width)))
            return 0;
        quint64 value = 0;
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (m_big ? width - 1 - i : i);
            value |= quint64(m_data[offset + quint64(i)]) << shift;
        }
        return value;
    }

private:
    const uchar *m_data;
    quint64 m_size;
    bool m_big;
};

// The arithmetic of a table: `count` entries of `entrySize` bytes from `offset`.
inline bool tableFits(const Bytes &b, quint64 offset, quint64 count, quint64 entrySize)
{
    if (entrySize != 0 && count > b.size() / entrySize)
        return false;
    return b.fits(offset, count * entrySize);
}

} // namespace LibraryFile

#endif // FILEBYTES_H
