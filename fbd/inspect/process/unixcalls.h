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

// A descriptor for our child `pid` (its pidfd), or -1 where the kernel has none: a signal
// sent through it never reaches another process that took the pid once it is reaped.
int openPidfd(pid_t pid);

// Sends `signal` to `pid` through `pidfd` if there is one (-1: by the pid).
void signalProcess(int pidfd, pid_t pid, int signal);

// Whether our child `pid` has ended (or is not ours to wait for), with its wait status,
// left unreaped.
bool endedUnreaped(pid_t pid, int *waitStatus);

// Waits up to `milliseconds` for our child `pid` to end, on `pidfd` if there is one, and
// leaves it unreaped (a zombie keeps its pid, and its process group, from being taken);
// true once it has ended, or is not ours to wait for.
bool awaitEnd(int pidfd, pid_t pid, int milliseconds);

// Removes `path` with everything in it, never following a link (a folder deeper than a
// few dozen levels stays); async-signal-safe.
void removeTree(const char *path);

// Every call that a process's set-up relies on goes through here: `result` as the call
// returned it, -1 (with errno) for a failure.  False at a failure, whose call's name and
// errno are kept, the first one only; the set-up then fails with failedCallText().
bool checkedCall(const char *name, long result);
// "name: error" of the first checked call that failed in this process, or "" if none;
// async-signal-safe (it says errno by its number where the text would need a lock).
const char *failedCallText();

#endif // UNIXCALLS_H
