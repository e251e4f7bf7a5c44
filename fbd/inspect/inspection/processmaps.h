#ifndef PROCESSMAPS_H
#define PROCESSMAPS_H

#include <QtCore/qglobal.h>

// The file behind a mapping of this process as /proc/self/maps tells it, and only as it
// tells it: its device and inode are compared with what the same source says of another
// mapping, never with stat()'s, which differ on an overlay (an older kernel's maps show
// the file underneath).  No privilege needed (/proc/self/map_files needs CAP_SYS_ADMIN).
// Linux only; elsewhere nothing is found.
namespace ProcessMaps {

struct MappedFile
{
    quint64 device = 0;
    quint64 inode = 0;
    bool found = false; // a file's mapping begins at the address

    bool operator==(const MappedFile &other) const
    {
        return found == other.found && device == other.device && inode == other.inode;
    }
};

// The file mapped from `address` on, read from `maps` (a descriptor of /proc/self/maps
// kept open, so that a module that has since been refused opening files is still looked
// at), or from the maps opened now where it is -1.
MappedFile at(const void *address, int maps = -1);

// Whether the file open as `fd` is mapped in this process (by the dynamic loader, say):
// a page of it mapped here tells how the maps show that file, which another mapping must
// match.  True where the maps cannot be read: nothing can be told.
bool isMapped(int fd);

// /proc/self/maps opened, close-on-exec; -1 where it cannot be.
int open();

} // namespace ProcessMaps

#endif // PROCESSMAPS_H
