#ifndef MODULECHILD_H
#define MODULECHILD_H

#include "confinement/confinement.h"

#include <QtCore/qstringlist.h>

#include <vector>

// The pages of its libraries and heap that the worker has in its page tables before its
// first fork, for each module's process made ready ahead to map in before its module is
// known.  A fork copies the page tables of what a process has written alone: the libraries'
// code and read-only data, which the worker touched while it warmed up, are faulted in
// again, page by page, by every module's process, on the path between two modules.
// Linux only; elsewhere nothing is found.
namespace ResidentPages {

struct Range
{
    quintptr start = 0;
    quintptr end = 0;
    bool writable = false; // a private mapping this process may write, copied when written
};
using Ranges = std::vector<Range>;

// This process's page map, opened before it gives up being read through /proc (a process
// that may not be dumped cannot open its own), to be read later; -1 where it cannot be.
int openPageMap();

// This process's present pages of its private mappings, in runs, from `pagemap`
// (openPageMap(), closed here); empty where it cannot be read.
Ranges find(int pagemap);

// Maps `ranges` into this process's page tables, in a fork of the process that found them
// and before anything else maps or unmaps: read-only ones read, writable ones written (their
// copies made now rather than at the first write).  Stops quietly where the kernel refuses,
// and once `stop` (asked between runs of ranges, where given) says so: what is left faults
// in as it would have.
void populate(const Ranges &ranges, bool (*stop)(int) = nullptr, int stopArgument = -1);

} // namespace ResidentPages

// The process one module runs in, forked from the worker for that module alone, and made
// ready before any of the module's code runs: standard streams and Qt's wake-up
// descriptor of its own, so that nothing it does to them reaches the worker (it speaks on
// a pipe of its own, worker/childwatch); its limits; and confinement narrowed to its own files.  Linux only; elsewhere the worker inspects
// in its own process, which serves one module and ends.
namespace ModuleChild {

struct Limits
{
    qint64 memoryBytes = 0; // address space; 0 for none
    int tasks = 0;          // its processes and threads; 0 for none
    int cpuSeconds = 0;     // 0 for none
};

// What every module needs, done once in the worker rather than in each module's process:
// Qt's image readers and its icon engine, the plug-in loader's look at its folders.
void warmUp();

// The tasks (threads of every process) this process sees in /proc: in the sandbox, every
// task of its PID namespace.
int tasksNow();
// Those of them whose real uid is ours, which the kernel's task limit counts: without the
// namespaces, where that limit is all that bounds a module's tasks.
int userTasksNow();

// What every module's process is made ready with, the same for all, found once in the
// worker before its first fork rather than in each process: the limits, Qt's wake-up
// descriptors to replace, the tasks there are before any module, the Landlock
// ruleset's shared part, and, with any confinement, the capabilities' bounding set and
// security bits given up (in the worker itself, which runs no program).
struct Shared
{
    struct EventDescriptor
    {
        int fd;
        bool nonBlocking;
    };
    // `paths`: what every module's process may read and write, put up as one more Landlock
    // layer when `confinement` has Landlock.
    // `inSandbox`: in the namespaces, whose tasks are all the run's (else the tasks of our
    // uid are counted, where the kernel counts them).
    Shared(const Limits &limits, const Confinement::Paths &paths, const Confinement::Available &confinement,
           bool inSandbox = true);

    Limits limits;
    QVector<EventDescriptor> eventDescriptors;
    int tasks = 0; // counted only for a task limit
    bool eventDescriptorsFound = false;
    // Why the capabilities' bounding set and bits could not be given up in the worker
    // (Confinement::lockCapabilities()); empty where they were, or with no confinement.
    QString capabilitiesNotLocked;
    Confinement::Ruleset ruleset;
    Confinement::Available confinement;
    // The worker's pages that a process made ready ahead maps in (ResidentPages::populate).
    ResidentPages::Ranges resident;
};

// Makes this freshly forked process ready for a module, from what `shared` found: a
// session of its own, and all but its confinement, which wait for its module's paths (confine()).
// Returns an empty string when all of it stands, else why not.
QString prepare(const Shared &shared);

// Puts up this process's confinement, where `shared` has any: its Landlock layer of the shared
// rules and `readable`, what this module's process may read besides (nothing of the
// worker's ruleset stays open here); then every capability given up.  Returns an empty
// string when they stand, else why not.
QString confine(Shared &shared, const QStringList &readable);

// Told, through `send`, when an allocation fails for the memory limit; the process then ends.
void onMemoryExhausted(void (*send)(const QByteArray &cause), qint64 memoryBytes);

} // namespace ModuleChild

#endif // MODULECHILD_H
