#include "channel.h"

#include <QtCore/qendian.h>

#include <algorithm>
#include <cstring>

namespace {

const char mark[] = {'F', 'B', 'D', '\x01'};
const int markSize = int(sizeof mark);
const int headerSize = markSize + 1 + 4;
const int checksumSize = 2;
const quint32 largestPayload = 64u << 20;

quint16 checksum(const char *data, int size)
{
    return qChecksum(data, uint(size));
}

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
    char sum[2];
    qToBigEndian(checksum(frame.constData() + markSize, frame.size() - markSize), sum);
    frame.append(sum, 2);
    return frame;
}

Decoder::Result Decoder::next(Message *message)
{
    if (m_corrupt)
        return Corrupt;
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
    const int frameSize = headerSize + int(length) + checksumSize;
    if (m_buffer.size() < frameSize)
        return NeedMore;
    const quint16 expected = qFromBigEndian<quint16>(m_buffer.constData() + frameSize - checksumSize);
    if (checksum(m_buffer.constData() + markSize, frameSize - checksumSize - markSize) != expected) {
        m_corrupt = true;
        return Corrupt;
    }
    message->type = Type(type);
    message->payload = m_buffer.mid(headerSize, int(length));
    m_buffer.remove(0, frameSize);
    return Complete;
}

} // namespace Channel
