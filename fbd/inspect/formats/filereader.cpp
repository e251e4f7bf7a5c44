/*
 * Reads byte ranges of a file whose size is taken once, at opening, and serves small pieces of it
 * from a movable block. FileWindow::get() refills its block through FileReader::read() when a
 * request leaves it, and string() walks get() until it meets a NUL. A caller must use a pointer
 * from get() before asking again, since a refill overwrites the block.
 */
#include "formats/filereader.h"

#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#  include <cerrno>
#  include <unistd.h>
#endif

FileReader::FileReader(const QString &path)
    : m_file(path)
{
    m_open = m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (m_open)
        m_size = quint64(std::max<qint64>(m_file.size(), 0));
}

bool FileReader::read(quint64 offset, void *into, quint64 length) const
{
    if (!m_open || !fits(offset, length))
        return false;
    auto *to = static_cast<char *>(into);
#ifdef Q_OS_UNIX
    const int fd = m_file.handle();
    while (length > 0) {
        const ssize_t got = pread(fd, to, size_t(length), off_t(offset));
        // A signal may interrupt pread before it has read anything; the same range is simply asked
        // for again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false; // shrunk since it was opened, or unreadable
        to += got;
        offset += quint64(got);
        length -= quint64(got);
    }
    return true;
#else
    // One reader per file and thread: the file's position is this reader's alone.
    auto &file = const_cast<QFile &>(m_file);
    return file.seek(qint64(offset)) && file.read(to, qint64(length)) == qint64(length);
#endif
}

const uchar *FileWindow::get(quint64 offset, quint64 length)
{
    if (length > m_block || !m_file.fits(offset, length))
        return nullptr;
    // A refill starts at the requested offset: with a block of 4096, get(100, 4) holds bytes 100
    // to 4195, and get(4194, 4) refills from 4194.
    if (offset < m_from || offset + length > m_from + quint64(m_data.size())) {
        const quint64 size = std::min(m_block, m_file.size() - offset);
        m_data.resize(int(size));
        if (!m_file.read(offset, m_data.data(), size)) {
            // Emptied so that a later call cannot take a partly filled block for the file's bytes.
            m_data.clear();
            return nullptr;
        }
        m_from = offset;
    }
    return reinterpret_cast<const uchar *>(m_data.constData()) + (offset - m_from);
}

bool FileWindow::string(quint64 offset, quint64 end, quint64 longest, QByteArray *text)
{
    text->clear();
    end = std::min(end, m_file.size());
    for (quint64 at = offset; at < end && quint64(text->size()) < longest;) {
        const quint64 length = std::min({end - at, longest - quint64(text->size()), m_block});
        const uchar *bytes = get(at, length);
        if (!bytes)
            return false;
        const auto *nul = static_cast<const uchar *>(memchr(bytes, 0, size_t(length)));
        text->append(reinterpret_cast<const char *>(bytes), int(nul ? nul - bytes : qptrdiff(length)));
        if (nul)
            return true;
        at += length;
    }
    // The text still holds the bytes gathered so far, which is how a caller gets a name cut at
    // `longest`.
    return false;
}
