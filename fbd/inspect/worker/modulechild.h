#ifndef MODULECHILD_H
#define MODULECHILD_H

#include "confinement/confinement.h"
#include "worker/residentpages.h"

#include <QtCore/qstringlist.h>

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

// "4 GiB", "256 MiB", "1000 bytes".
QString sizeText(qint64 bytes);

// What every module's process is made ready with, the same for all, found once in the
// worker before its first fork rather than in each process: the limits, Qt's wake-up
// descriptors to replace, the tasks there are before any module, and the Landlock
// ruleset's shared part.
struct Shared
{
    struct EventDescriptor
    {
        int fd;
        bool nonBlocking;
    };
    // `paths`: what every module's process may read and write, put up as one more Landlock
    // layer when `confinement` has Landlock.
    Shared(const Limits &limits, const Confinement::Paths &paths, const Confinement::Available &confinement);

    Limits limits;
    QVector<EventDescriptor> eventDescriptors;
    int tasks = 0; // counted only for a task limit
    bool eventDescriptorsFound = false;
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
