#ifndef CHANNEL_H
#define CHANNEL_H

#include "modulereport.h"

#include <QtCore/qbytearray.h>
#include <QtCore/qfile.h>
#include <QtCore/qtemporaryfile.h>

#include <memory>

// The messages between the supervisor and its worker: each framed with a mark, its type
// and its length, and read back whole (a report must decode to its last byte, for the
// module asked about), so that anything else in the stream is told at once.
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

// The stage the worker is in, in a page of a file both processes map: the worker marks
// each stage with a plain store, no system call and no wake-up of the supervisor, and the
// mark outlives the worker when it dies.
class StageMark
{
public:
    bool create();                     // the supervisor's side: a new temporary file
    bool attach(const QString &path);  // the worker's side
    QString path() const { return m_path; }

    void set(Stage stage);
    Stage get() const;

private:
    std::unique_ptr<QFile> m_file; // kept open where a mapping needs its file open
    QString m_path;
    uchar *m_page = nullptr;
};

} // namespace Channel

#endif // CHANNEL_H
