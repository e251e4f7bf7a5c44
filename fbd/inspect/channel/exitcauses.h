#ifndef EXITCAUSES_H
#define EXITCAUSES_H

#include "channel/exitcode.h"

#include <QtCore/qstring.h>

// The words a report gives for how a module cost its worker.
namespace ExitCauses {

// "killed by SIGSEGV", "crashed with exception 0xc0000005 (access violation)",
// "exited with status 3".
QString ofExit(const WorkerExit &exit);

// "sent a report larger than 64 MB"; else "sent an unreadable message starting 01 02 ...",
// with the first bytes of what came.
QString ofUnreadable(bool tooLarge, const QByteArray &offending);

// "did not <what> within N s".
QString ofTimeout(const char *what, int seconds);

} // namespace ExitCauses

#endif // EXITCAUSES_H
