#ifndef CHANNEL_H
#define CHANNEL_H

#include <QtCore/qbytearray.h>

// The messages between the supervisor and its worker: each framed with a mark, its type,
// its length and a checksum, so that anything else in the stream is told at once.
namespace Channel {

enum class Type : quint8 {
    Inspect = 1, // supervisor to worker: the path of a module, UTF-8
    Stage = 2,   // worker: the stage it starts now, one byte
    Report = 3,  // worker: the module's report, as a QDataStream
    Dying = 4    // worker: why it is about to end, UTF-8
};

struct Message
{
    Type type = Type::Inspect;
    QByteArray payload;
};

QByteArray encode(Type type, const QByteArray &payload);

// Collects bytes and hands out whole messages.  Bytes that are not a message spoil the
// stream for good: the peer is then treated as dead.
class Decoder
{
public:
    enum Result { Complete, NeedMore, Corrupt };

    void feed(const QByteArray &bytes) { m_buffer += bytes; }
    Result next(Message *message);

private:
    QByteArray m_buffer;
    bool m_corrupt = false;
};

} // namespace Channel

#endif // CHANNEL_H
