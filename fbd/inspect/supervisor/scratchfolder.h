#ifndef SCRATCHFOLDER_H
#define SCRATCHFOLDER_H

#include <QtCore/qstring.h>

#include <memory>

class QTemporaryDir;

// A worker's own folder, its /tmp and home with the confinement alone: made in the system's
// temporary folder and removed, with everything in it, when it goes.  On Unix the handler
// of a terminating signal knows it too, and removes it once every worker has ended, so
// that no signal leaves one behind.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // Empty when it could not be made (or the run is being ended).
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_slot = -1;
    std::unique_ptr<QTemporaryDir> m_folder; // where no handler needs to know it
};

#endif // SCRATCHFOLDER_H
