/*
 * Scans /proc once and keeps each pid whose stat line names the given parent; processes that start
 * or end meanwhile may be missed.
 */
#include "process/childprocesses.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

std::vector<pid_t> childProcesses(pid_t parent)
{
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        // Skips entries such as "self", whose names are not wholly a positive number.
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char line[512];
        const ssize_t got = read(fd, line, sizeof line - 1);
        close(fd);
        if (got <= 0)
            continue;
        line[got] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, even ") ".
        const char *nameEnd = strrchr(line, ')');
        // From "7 (a) b) S 42 1" the last ')' leaves " S 42 1"; %*c skips the state and %ld reads
        // 42.
        long ppid = 0;
        if (nameEnd && sscanf(nameEnd + 1, " %*c %ld", &ppid) == 1 && ppid == parent)
            found.push_back(pid_t(pid));
    }
    closedir(proc);
    return found;
}
