/*
 * Frames messages for a byte stream and shares a one-byte stage through a mapped file. Bytes given
 * to the decoder pile up in its buffer until next() can cut a whole frame from the front; one feed
 * may hold several frames, so next() is to be repeated while it returns Complete. On the stage
 * side create() makes the file and its path, attach() maps that same file elsewhere, and set() and
 * get() then work on the shared byte.
 */
#include "channel.h"

#include <QtCore/qendian.h>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <unistd.h>
#endif

namespace {

const char mark[] = {'F', 'B', 'D', '\x01'};
const int markSize = int(sizeof mark);
const int headerSize = markSize + 1 + 4;
const quint32 largestPayload = 64u << 20;

} // namespace

namespace Channel {

QByteArray encode(Type type, const QByteArray &payload)
{
    QByteArray frame(mark, markSize);
    frame.append(char(type));
    char length[4];
    qToBigEndian(quint32(payload.size()), length);
    frame.append(length, 4);
    frame.append(payload);
    return frame;
}

Decoder::Result Decoder::next(Message *message)
{
    if (m_corrupt)
        return Corrupt;
    // Compares however much of the mark has arrived, so a wrong first byte is refused at once
    // while an empty buffer passes and waits.
    const int available = std::min(int(m_buffer.size()), markSize);
    if (memcmp(m_buffer.constData(), mark, size_t(available)) != 0) {
        m_corrupt = true;
        return Corrupt;
    }
    if (m_buffer.size() < headerSize)
        return NeedMore;
    const auto type = quint8(m_buffer.at(markSize));
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + markSize + 1);
    if (type < quint8(Type::Inspect) || type > quint8(Type::Dying) || length > largestPayload) {
        m_corrupt = true;
        return Corrupt;
    }
    // The limit checked above keeps this sum within int: a 3-byte payload makes 9 + 3 = 12 bytes.
    const int frameSize = headerSize + int(length);
    if (m_buffer.size() < frameSize)
        return NeedMore;
    message->type = Type(type);
    message->payload = m_buffer.mid(headerSize, int(length));
    m_buffer.remove(0, frameSize);
    return Complete;
}

bool StageMark::create()
{
    auto file = std::unique_ptr<QTemporaryFile>(new QTemporaryFile);
    // The file needs its one byte before it is mapped, as touching a page past the end of a file
    // faults.
    if (!file->open() || !file->resize(1))
        return false;
    m_page = file->map(0, 1);
    if (!m_page)
        return false;
    m_path = file->fileName();
    m_file = std::move(file);
    set(Stage::None);
    return true;
}

bool StageMark::attach(const QString &path)
{
#ifdef Q_OS_UNIX
    // Mapped and closed: no descriptor of ours leads to the mark, so a module that
    // writes to every descriptor there is cannot reach it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    void *page = mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (page == MAP_FAILED)
        return false;
    m_page = static_cast<uchar *>(page);
#else
    auto file = std::unique_ptr<QFile>(new QFile(path));
    if (!file->open(QIODevice::ReadWrite))
        return false;
    m_page = file->map(0, 1);
    if (!m_page)
        return false;
    m_file = std::move(file);
#endif
    m_path = path;
    return true;
}

void StageMark::set(Stage stage)
{
    // volatile makes the compiler emit this store though nothing here reads it back.
    if (m_page)
        *static_cast<volatile uchar *>(m_page) = uchar(stage);
}

Stage StageMark::get() const
{
    const uchar value = m_page ? *static_cast<volatile uchar *>(m_page) : 0;
    // A module may have written anywhere, this page included.
    return value <= uchar(Stage::Unload) ? Stage(value) : Stage::None;
}

} // namespace Channel
