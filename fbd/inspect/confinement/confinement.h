#ifndef CONFINEMENT_H
#define CONFINEMENT_H

#include <QtCore/qstringlist.h>
#include <QtCore/qvector.h>

// The confinement a module's process puts up around itself before any module code runs, with
// no privilege at all, so that they stand where the namespace sandbox cannot start (a
// container, a chroot) and stand as a second layer inside it: no new privileges, a
// Landlock ruleset (what it may read, execute and write; no TCP; signals and abstract
// unix sockets kept within), and a seccomp filter (the calls a block module never needs
// and that reach beyond the process fail with EPERM).  Linux only; elsewhere nothing
// stands and every call says so.
namespace Confinement {

// The Landlock ABI the kernel offers, 0 where it offers none (or has it turned off).
int landlockAbi();
// The ABI from which Landlock keeps signals and abstract unix sockets within the
// sandbox: below it, a module could still signal or connect to the caller's processes.
constexpr int scopedAbi = 6;

// The rights a Landlock ruleset handles, by kind: every one the kernel accepts at `abi`
// (found by asking it, so that a right newer than this code is handled, not left allowed),
// none where `abi` is 0.  Asked once in a process; its children inherit the answer.
struct Rights
{
    quint64 files = 0;  // LANDLOCK_ACCESS_FS_*: up to the right to resolve unix sockets by path
    quint64 net = 0;    // LANDLOCK_ACCESS_NET_*, from ABI 4
    quint64 scoped = 0; // LANDLOCK_SCOPE_*, from ABI 6
};
Rights handledRights(int abi);

// Whether this build can set the seccomp filter.
bool seccompBuilt();

// The confinement a run's workers put up, decided once for the run: all the kernel and this
// build offer.
struct Available
{
    int landlock = 0; // the Landlock ABI, 0 for none
    bool seccomp = false;
    bool any() const { return landlock > 0 || seccomp; }
    // Whether they alone keep a module from the caller's files, processes and network.
    bool keepModulesIn() const { return landlock >= scopedAbi && seccomp; }
};
Available available();

struct Paths
{
    QStringList readable; // read and execute, with everything below them
    QStringList writable; // read, write, create and remove below them: the module's /tmp
};

// A Landlock ruleset's part that every module's process shares, made once in the worker:
// each path looked up and opened once, so that a module's process only adds its own
// paths to a ruleset of its own and restricts itself with it.  The kernel's rulesets
// cannot be copied and rules cannot be taken out again: each process makes its own, or
// one module's files would stay readable to the next.
class Ruleset
{
public:
    Ruleset() = default;
    // `paths`: what every module's process may read and write; `abi` as for applyLandlock().
    Ruleset(const Paths &paths, int abi);
    ~Ruleset();
    Ruleset(const Ruleset &) = delete;
    Ruleset &operator=(const Ruleset &) = delete;

    // In the process to restrict: a ruleset with every shared rule and `readable` besides
    // (read and execute, with everything below them), put up as one more Landlock layer.
    // An empty string when it stands, else why not.
    QString restrict(const QStringList &readable) const;
    // Closes what this process holds of it (a module's process, once restricted).
    void release();

private:
    struct Rule
    {
        QByteArray path;
        int fd; // -1 where the path is opened in each process (descriptors run short)
        quint64 rights;
    };
    int m_abi = 0;
    QString m_error;         // why the shared part could not be made
    QStringList m_covering;  // the shared readable paths no other covers
    QVector<Rule> m_rules;
};

// Each returns an empty string when the layer stands, else why it does not.
QString forbidNewPrivileges();
QString applyLandlock(const Paths &paths, int abi);
// The worker's filter, which every module's process inherits: what reaches other
// processes, the kernel or the machine (above), and what Landlock does not cover: no
// file's mode, owner, times, extended attributes or flags changed, by path or descriptor;
// no inotify or fanotify watch; no TIOCSTI or TIOCLINUX; no vhangup, host or domain name,
// clock or device node; with `alone` (no namespaces, whose IPC namespace would be the
// worker's own) no System V IPC and no POSIX message queue.
QString applySeccomp(bool alone = true);
// What only exec and a change of uid read, given up where there are capabilities to give
// up: the bounding and ambient sets emptied, the security bits that keep exec from giving
// any back locked.  This process keeps its own capabilities.  Done once in a process (a
// second call does nothing), and inherited by its forks.
QString lockCapabilities();
// Every capability given up, in every set: lockCapabilities() where it was not done yet,
// then the effective, permitted and inheritable sets emptied.
QString dropCapabilities();

} // namespace Confinement

#endif // CONFINEMENT_H
