/*
 * Builds frames and cuts them back out of a growing buffer. next() consumes bytes only for a
 * complete frame; a refused stream keeps both its bytes, for pending(), and its verdict, which
 * later calls repeat.
 */
#include "channel/framing.h"

#include <QtCore/qendian.h>

#include <algorithm>
#include <cstring>

namespace {

const char mark[] = {'F', 'B', 'D', '\x02'};
const int markSize = int(sizeof mark);
const int headerSize = markSize + 1 + 4;

} // namespace

namespace Framing {

QByteArray encode(quint8 type, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(headerSize + payload.size());
    frame.append(mark, markSize);
    frame.append(char(type));
    char length[4];
    qToBigEndian(quint32(payload.size()), length);
    frame.append(length, 4);
    frame.append(payload);
    return frame;
}

Decoder::Result Decoder::next(quint8 *type, QByteArray *payload)
{
    // NeedMore in this field means a stream still in order; Corrupt or TooLarge, once stored, is
    // final.
    if (m_spoilt != NeedMore)
        return m_spoilt;
    const int available = std::min(int(m_buffer.size()), markSize);
    if (memcmp(m_buffer.constData(), mark, size_t(available)) != 0)
        return m_spoilt = Corrupt;
    if (m_buffer.size() < headerSize)
        return NeedMore;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + markSize + 1);
    // Checked before the conversion to int, so the frame size cannot overflow; an announced 65 MiB
    // is refused from the header alone.
    if (length > largestPayload)
        return m_spoilt = TooLarge;
    const int frameSize = headerSize + int(length);
    if (m_buffer.size() < frameSize)
        return NeedMore;
    *type = quint8(m_buffer.at(markSize));
    *payload = m_buffer.mid(headerSize, int(length));
    m_buffer.remove(0, frameSize);
    return Complete;
}

} // namespace Framing
