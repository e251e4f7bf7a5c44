#ifndef CHILDPROCESSES_H
#define CHILDPROCESSES_H

#include <sys/types.h>

#include <vector>

// The child processes of `parent`, dead or alive, from every process's parent as /proc
// tells it: the kernel's own list of a process's children is not always there.
std::vector<pid_t> childProcesses(pid_t parent);

#endif // CHILDPROCESSES_H
