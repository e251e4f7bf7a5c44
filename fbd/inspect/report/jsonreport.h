#ifndef JSONREPORT_H
#define JSONREPORT_H

#include "model/modulereport.h"
#include "report/runsummary.h"

#include <QtCore/qbytearray.h>
#include <QtCore/qstringlist.h>

#include <memory>

// What holds for the whole run.
// What stood for each module (0 for nothing), and what the run could open.
struct StoodLimits
{
    qint64 memoryBytes = 0;
    qint64 cpuSeconds = 0;
    qint64 tasks = 0;
    qint64 descriptors = 0;
};

struct RunInfo
{
    // What stood around the workers.
    bool namespaces = false; // bubblewrap's
    int landlock = 0;        // the Landlock ABI, 0 for none
    bool seccomp = false;
    bool baselineGiven = false;
    QStringList baselineUnmatched; // type identifiers of --baseline's modules the run lacks
    QString version;         // this tool's
    StoodLimits limits;
    RunCounts counts;
};

// The reports as one JSON document, {"modules": [...], "run": {...}}, indented, each
// object's keys in the order of their names, and written piece by piece: each module as its
// report comes, so that a run holds none of it, however many modules it has.
class JsonReport
{
public:
    JsonReport();
    ~JsonReport();
    JsonReport(const JsonReport &) = delete;
    JsonReport &operator=(const JsonReport &) = delete;

    // The text of the document up to and with this module.
    QByteArray module(const ModuleReport &report);
    // The rest of the document.
    QByteArray end(const RunInfo &run);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // JSONREPORT_H
