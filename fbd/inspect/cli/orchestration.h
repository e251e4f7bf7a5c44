#ifndef ORCHESTRATION_H
#define ORCHESTRATION_H

#include "cli/verdict.h"
#include "inspection/inspectoptions.h"
#include "runchecks/baseline.h"
#include "runchecks/editorqt.h"
#include "supervisor/sandboxpolicy.h"

#include <QtCore/qstringlist.h>

// What the command line asks of a run.
struct RunOptions
{
    InspectOptions inspect;
    QStringList paths;
    QStringList beside;          // --beside: folders the editor loads beside the paths
    QStringList workerArguments; // how the worker is to inspect, as its options
    bool json = false;
    bool strict = false;
    QStringList allowed;         // --allow: warnings that fail nothing, even under --strict,
                                 // and baseline: a type of the baseline gone
    bool recursive = false;
    bool inProcess = false;
    int jobs = 1;                // workers at once, never more than modules
    EditorQt editor;             // --editor-qt, --editor-debug
    Baseline baseline;           // --baseline, read
    bool sandbox = true;
    qint64 tmpBytes = SandboxPolicy::defaultTmpBytes; // --tmp-size: the sandbox's /tmp and /dev/shm, each
    QStringList passedEnvironment; // --pass-env: variables the workers are given as they are
    int timeoutSeconds = 30;
    qint64 memoryBytes = 0;      // --memory-limit: each module's process, at most
    QString junitFile;
    QString renderFile;
    int scale = 2;
};

// The run: discovery, then every module through a worker (or in this process), the
// run-wide checks, the reports as they are complete, the exit status.
int orchestrateRun(const RunOptions &options);

#endif // ORCHESTRATION_H
