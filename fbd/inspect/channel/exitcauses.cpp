/*
 * Builds the predicate of a sentence about a lost worker, such as "killed by SIGSEGV", from values
 * the caller has already decoded. ofExit() looks its number up in the table of the platform it is
 * built for, ofUnreadable() chooses between the size limit and the quoted bytes, and ofTimeout()
 * fills in a verb phrase. Nothing here keeps state, so the calls need no order.
 */
#include "channel/exitcauses.h"

#include "channel/framing.h"

#include <QtCore/qstringlist.h>

#ifdef Q_OS_UNIX
#  include <csignal>
#endif

namespace {

#ifdef Q_OS_UNIX
QString signalName(int signal)
{
    struct Name { int number; const char *name; };
    // The numbers come from the platform's macros because some differ between Unix systems. A
    // signal not listed here keeps its number, so 34 reads "signal 34" where no entry has that
    // value.
    static const Name names[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGABRT, "SIGABRT"}, {SIGILL, "SIGILL"},
        {SIGFPE, "SIGFPE"}, {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGTRAP, "SIGTRAP"},
        {SIGSYS, "SIGSYS"}, {SIGPIPE, "SIGPIPE"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"},
        {SIGQUIT, "SIGQUIT"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
        {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}};
    for (const Name &n : names) {
        if (n.number == signal)
            return QLatin1String(n.name);
    }
    return QStringLiteral("signal ") + QString::number(signal);
}
#else
// What Windows says of a process that ended by an exception: its code, and its name for
// the common ones.
QString exceptionName(uint code)
{
    struct Name { uint code; const char *name; };
    static const Name names[] = {
        {0xC0000005u, "access violation"}, {0xC0000409u, "stack buffer overrun"},
        {0xC00000FDu, "stack overflow"}, {0xC000001Du, "illegal instruction"},
        {0xC0000094u, "integer division by zero"}, {0xC0000374u, "heap corruption"},
        {0x80000003u, "breakpoint"}, {0xC0000135u, "DLL not found"},
        {0xC0000142u, "DLL initialisation failed"}, {0x40000015u, "abort"}};
    QString text = QStringLiteral("exception 0x") + QString::number(code, 16).rightJustified(8, QLatin1Char('0'));
    for (const Name &n : names) {
        if (n.code == code)
            return text + QStringLiteral(" (") + QLatin1String(n.name) + QLatin1Char(')');
    }
    return text;
}
#endif

// The first bytes of what a module sent, in hexadecimal.
QString quotedBytes(const QByteArray &bytes)
{
    QStringList hex;
    // Without the cast to uchar, a byte such as 0xff would widen to a negative number where char
    // is signed and print as a long run of f. The padding makes 0x0a read "0a".
    for (const char c : bytes)
        hex << QString::number(uchar(c), 16).rightJustified(2, QLatin1Char('0'));
    return QStringLiteral("starting ") + hex.join(QLatin1Char(' '));
}

} // namespace

namespace ExitCauses {

QString ofExit(const WorkerExit &exit)
{
#ifdef Q_OS_UNIX
    if (exit.signalled)
        return QStringLiteral("killed by ") + signalName(exit.code);
#else
    // WorkerExit holds the code as an int, in which 0xC0000005 is negative; the cast back to uint
    // restores the value the table is compared with.
    if (exit.signalled)
        return QStringLiteral("crashed with ") + exceptionName(uint(exit.code));
#endif
    return QStringLiteral("exited with status ") + QString::number(exit.code);
}

QString ofUnreadable(bool tooLarge, const QByteArray &offending)
{
    if (tooLarge)
        return QStringLiteral("sent a report larger than ")
            + QString::number(Framing::largestPayload >> 20) + QStringLiteral(" MB");
    return QStringLiteral("sent an unreadable message ") + quotedBytes(offending);
}

QString ofTimeout(const char *what, int seconds)
{
    return QStringLiteral("did not ") + QLatin1String(what) + QStringLiteral(" within ")
        + QString::number(seconds) + QStringLiteral(" s");
}

} // namespace ExitCauses
