#ifndef LAYERS_H
#define LAYERS_H

#include <QtCore/qstringlist.h>

// The walls a module's process puts up around itself before any module code runs, with
// no privilege at all, so that they stand where the namespace sandbox cannot start (a
// container, a chroot) and stand as a second wall inside it: no new privileges, a
// Landlock ruleset (what it may read, execute and write; no TCP; signals and abstract
// unix sockets kept within), and a seccomp filter (the calls a block module never needs
// and that reach beyond the process fail with EPERM).  Linux only; elsewhere nothing
// stands and every call says so.
namespace Layers {

// The Landlock ABI the kernel offers, 0 where it offers none (or has it turned off).
int landlockAbi();
// The ABI from which Landlock keeps signals and abstract unix sockets within the
// sandbox: below it, a module could still signal or connect to the caller's processes.
constexpr int scopedAbi = 6;

// Whether this build can set the seccomp filter.
bool seccompBuilt();

// The walls a run's workers put up, decided once for the run: all the kernel and this
// build offer.
struct Walls
{
    int landlock = 0; // the Landlock ABI, 0 for none
    bool seccomp = false;
    bool any() const { return landlock > 0 || seccomp; }
    // Whether they alone keep a module from the caller's files, processes and network.
    bool keepModulesIn() const { return landlock >= scopedAbi && seccomp; }
};
Walls available();

struct Paths
{
    QStringList readable; // read and execute, with everything below them
    QString writable;     // read, write, create and remove below it: the module's /tmp
    QStringList alsoWritable; // as `writable`: the namespaces' own /dev/shm
};

// Each returns an empty string when the layer stands, else why it does not.
QString forbidNewPrivileges();
QString applyLandlock(const Paths &paths, int abi);
QString applySeccomp();

} // namespace Layers

#endif // LAYERS_H
