#include "inspection/processmaps.h"

#include <QtCore/qvector.h>

#ifdef Q_OS_LINUX
#  include <cstdio>
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <sys/sysmacros.h>
#  include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// Calls `seen(start, file)` for each mapping of a file, until it returns true; false when
// the maps cannot be read.  `fd`: the maps kept open, or -1 to open them now.
template <typename Seen>
bool forEachMapping(int fd, Seen seen)
{
    // A descriptor of its own, read from the start: the maps are made anew as they are read.
    const int own = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : ProcessMaps::open();
    if (own < 0 || lseek(own, 0, SEEK_SET) != 0) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    FILE *maps = fdopen(own, "r");
    if (!maps) {
        ::close(own);
        return false;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long long start = 0, inode = 0;
        unsigned int major = 0, minor = 0;
        if (std::sscanf(line, "%llx-%*x %*s %*s %x:%x %llu", &start, &major, &minor, &inode) != 4
            || inode == 0)
            continue;
        ProcessMaps::MappedFile file;
        file.device = quint64(makedev(major, minor));
        file.inode = inode;
        file.found = true;
        if (seen(start, file))
            break;
    }
    std::fclose(maps);
    return true;
}
#endif

} // namespace

namespace ProcessMaps {

MappedFile at(const void *address, int maps)
{
    MappedFile found;
#ifdef Q_OS_LINUX
    const auto wanted = reinterpret_cast<unsigned long long>(address);
    forEachMapping(maps, [&](unsigned long long start, const MappedFile &file) {
        if (start != wanted)
            return false;
        found = file;
        return true;
    });
#else
    Q_UNUSED(address);
    Q_UNUSED(maps);
#endif
    return found;
}

bool isMapped(int fd)
{
#ifdef Q_OS_LINUX
    void *const page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    if (page == MAP_FAILED)
        return false;
    // One reading: the probe's own line says how the file shows, another must match it.
    const auto probe = reinterpret_cast<unsigned long long>(page);
    MappedFile own;
    QVector<MappedFile> others;
    const bool read = forEachMapping(-1, [&](unsigned long long start, const MappedFile &file) {
        if (start == probe)
            own = file;
        else
            others.append(file);
        return false;
    });
    munmap(page, 4096);
    return !read || (own.found && others.contains(own));
#else
    Q_UNUSED(fd);
    return true;
#endif
}

int open()
{
#ifdef Q_OS_LINUX
    return ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
#else
    return -1;
#endif
}

} // namespace ProcessMaps
