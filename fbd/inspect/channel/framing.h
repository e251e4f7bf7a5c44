#ifndef FRAMING_H
#define FRAMING_H

#include <QtCore/qbytearray.h>

// Frames on a byte stream: a mark, a type byte and a length, then the payload.  A stream
// that holds anything else is spoilt for good, so that a peer that writes nonsense is
// told at once and never half understood.
namespace Framing {

// The largest payload a frame may carry.
const quint32 largestPayload = 64u << 20;

QByteArray encode(quint8 type, const QByteArray &payload);

class Decoder
{
public:
    enum Result {
        Complete, // `type` and `payload` hold the next frame
        NeedMore,
        Corrupt,  // not a frame
        TooLarge  // a frame announced a payload over largestPayload
    };

    void feed(const char *data, qint64 size) { m_buffer.append(data, int(size)); }
    Result next(quint8 *type, QByteArray *payload);
    // The bytes that made the stream corrupt, for a message that quotes them.
    QByteArray pending() const { return m_buffer; }

private:
    QByteArray m_buffer;
    Result m_spoilt = NeedMore;
};

} // namespace Framing

#endif // FRAMING_H
