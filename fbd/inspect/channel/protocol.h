#ifndef PROTOCOL_H
#define PROTOCOL_H

#include "channel/framing.h"
#include "model/modulereport.h"

// What the supervisor and its worker say to each other.  Every message but the worker's
// greeting carries the number of the request it is about, a number the supervisor chose
// at random, so that a message about anything but the module asked about now is told.
namespace Protocol {

enum class Type : quint8 {
    Inspect = 1, // supervisor: inspect this module (encodeRequest)
    Hello = 2,   // worker: started, ready for requests
    Begin = 3,   // worker: took the request, no module code has run for it yet
    Stage = 4,   // worker: the stage it starts now, one byte (when it has no stage page)
    Report = 5,  // the module's process: the module's report
    Dying = 6,   // the module's process: why it is about to end, UTF-8
    Ended = 7    // worker: the module's process has ended (encodeEnded); the last word
                 // about a request, after which nothing the module started is left
};

struct Message
{
    Type type = Type::Hello;
    quint64 request = 0;
    QByteArray body;
};

QByteArray encode(Type type, quint64 request, const QByteArray &body = QByteArray());

// A request: the module's path as the worker is to open it, what its process may read
// besides what every module may, and whether it is the run's last module, after which
// the worker makes no process ready for another.
struct Request
{
    QString path;
    QStringList readable;
    bool last = false;
};
QByteArray encodeRequest(quint64 request, const Request &what);
bool decodeRequest(const Message &message, Request *what);

QByteArray encodeReport(quint64 request, const ModuleReport &report);
bool decodeReport(const Message &message, ModuleReport *report);

// How the module's process ended: its wait status (on Windows, its exit code), what it
// left behind (empty when nothing), and whether the worker takes further modules.
struct Ended
{
    qint32 status = 0;
    QString leftBehind;
    bool goesOn = false;
};
QByteArray encodeEnded(quint64 request, const Ended &ended);
bool decodeEnded(const Message &message, Ended *ended);

// Whole messages from the bytes fed in.
class Reader
{
public:
    enum Result { Complete, NeedMore, Unreadable, TooLarge };

    void feed(const char *data, qint64 size) { m_decoder.feed(data, size); }
    Result next(Message *message);
    // What made the stream unreadable, quoted for the report (a few bytes at most).
    QByteArray offending() const;

private:
    Framing::Decoder m_decoder;
    bool m_badMessage = false;
};

// "a stage mark", "a report": what a message is, for a line that blames its sender.
QString describe(const Message &message);

} // namespace Protocol

#endif // PROTOCOL_H
