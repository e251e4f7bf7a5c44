#ifndef SCRATCHFOLDER_H
#define SCRATCHFOLDER_H

#include <QtCore/qstring.h>

#include <memory>

class QTemporaryDir;

// A worker's own folder, its /tmp and home with the confinement alone: in the system's
// temporary folder, removed with everything in it when it goes.  On Unix it is named here
// and made by the worker's process (WorkerProcess::start), whose subreaper removes it
// when the worker ends: so that no SIGKILL of the run leaves one, it exists only once
// something that outlives the run will remove it.  The handler of a terminating signal
// knows it too, and removes it once every worker has ended.  On Windows it is made here.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // Empty when it could not be named or made (or the run is being ended).
    QString path() const { return m_path; }
    // On Unix: the worker's process did not make it (its start failed), and nothing of
    // it is removed.
    void unmade() { m_unmade = true; }

private:
    QString m_path;
    int m_slot = -1;
    bool m_unmade = false;
    std::unique_ptr<QTemporaryDir> m_folder; // where no handler needs to know it
};

#endif // SCRATCHFOLDER_H
