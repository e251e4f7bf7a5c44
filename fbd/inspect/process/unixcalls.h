#ifndef UNIXCALLS_H
#define UNIXCALLS_H

#include <sys/types.h>

// The few system calls that starting, ending and keeping a worker share; all of them
// async-signal-safe, for a signal handler or a child between fork and exec.

void sleepMilliseconds(int milliseconds);

// Closes every descriptor from `lowest` up.
void closeFrom(int lowest);

void setNonBlocking(int fd);

// Closes `*fd` if it is open, and marks it closed.
void closeFd(int *fd);

// Waits up to `milliseconds` for `pid` to end; true once it is reaped (or gone).
bool reap(pid_t pid, int milliseconds, int *status);

#endif // UNIXCALLS_H
