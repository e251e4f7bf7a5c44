/*
 * Puts typed messages into frames and takes them out again. A frame's payload is the request
 * number, eight bytes in big-endian order, followed by a body; requests, reports and endings fill
 * that body through a QDataStream, whose version is fixed so that both ends read the same layout.
 * Reader::next() checks the type and the number, and the matching decode function then checks the
 * body.
 */
#include "channel/protocol.h"

#include "channel/reportwire.h"

#include <QtCore/qdatastream.h>
#include <QtCore/qendian.h>

namespace {

const int numberSize = 8;

} // namespace

namespace Protocol {

QByteArray encode(Type type, quint64 request, const QByteArray &body)
{
    // The bytes can start uninitialized because qToBigEndian() fills all eight of them.
    QByteArray payload(numberSize, Qt::Uninitialized);
    qToBigEndian(request, payload.data());
    payload.append(body);
    return Framing::encode(quint8(type), payload);
}

QByteArray encodeRequest(quint64 request, const Request &what)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << what.path << what.readable << what.last;
    return encode(Type::Inspect, request, body);
}

bool decodeRequest(const Message &message, Request *what)
{
    QDataStream in(message.body);
    in.setVersion(QDataStream::Qt_5_6);
    in >> what->path >> what->readable >> what->last;
    // Bytes left over are refused as well as missing ones, and so is an empty path. The fields may
    // already be overwritten when this returns false.
    return in.status() == QDataStream::Ok && in.atEnd() && !what->path.isEmpty();
}

QByteArray encodeReport(quint64 request, const ModuleReport &report)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << report;
    return encode(Type::Report, request, body);
}

bool decodeReport(const Message &message, ModuleReport *report)
{
    QDataStream in(message.body);
    in.setVersion(QDataStream::Qt_5_6);
    in >> *report;
    return in.status() == QDataStream::Ok && in.atEnd();
}

QByteArray encodeEnded(quint64 request, const Ended &ended)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << ended.status << ended.leftBehind << ended.goesOn;
    return encode(Type::Ended, request, body);
}

bool decodeEnded(const Message &message, Ended *ended)
{
    QDataStream in(message.body);
    in.setVersion(QDataStream::Qt_5_6);
    in >> ended->status >> ended->leftBehind >> ended->goesOn;
    return in.status() == QDataStream::Ok && in.atEnd();
}

Reader::Result Reader::next(Message *message)
{
    // A bad type or a short payload comes in a well-formed frame, which the frame decoder does not
    // count as a fault, so the reader has to remember it itself.
    if (m_badMessage)
        return Unreadable;
    quint8 type = 0;
    QByteArray payload;
    switch (m_decoder.next(&type, &payload)) {
    case Framing::Decoder::Complete:
        break;
    case Framing::Decoder::NeedMore:
        return NeedMore;
    case Framing::Decoder::TooLarge:
        return TooLarge;
    case Framing::Decoder::Corrupt:
        return Unreadable;
    }
    // The range test relies on the enumerators running from 1 to 7 without a gap: 0 and 8 are
    // refused. A payload of exactly eight bytes passes, with an empty body.
    if (type < quint8(Type::Inspect) || type > quint8(Type::Ended) || payload.size() < numberSize) {
        m_badMessage = true;
        return Unreadable;
    }
    message->type = Type(type);
    message->request = qFromBigEndian<quint64>(payload.constData());
    message->body = payload.mid(numberSize);
    return Complete;
}

QByteArray Reader::offending() const
{
    // Sixteen bytes become at most 47 characters once quoted in hexadecimal with spaces.
    return m_decoder.pending().left(16);
}

QString describe(const Message &message)
{
    switch (message.type) {
    case Type::Inspect: return QStringLiteral("a request");
    case Type::Hello: return QStringLiteral("a greeting");
    case Type::Begin: return QStringLiteral("the start of a module");
    case Type::Stage: return QStringLiteral("a stage mark");
    case Type::Report: return QStringLiteral("a report");
    case Type::Dying: return QStringLiteral("last words");
    case Type::Ended: return QStringLiteral("the end of a module's process");
    }
    return QStringLiteral("a message");
}

} // namespace Protocol
