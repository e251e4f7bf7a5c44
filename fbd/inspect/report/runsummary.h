#ifndef RUNSUMMARY_H
#define RUNSUMMARY_H

#include "model/modulereport.h"

// What the whole run came to, counted as the reports come: what a CI log's last line and
// the JSON report's "run" say.
struct RunCounts
{
    int accepted = 0;
    int rejected = 0;
    int skipped = 0;  // files in a folder that are no library, and the like
    int warnings = 0; // checks that warned, allowed ones too

    void add(const ModuleReport &report);
    int modules() const { return accepted + rejected; }
};

// "3 modules: 2 accepted, 1 rejected; 1 warning", then "; 2 files skipped" when any were,
// ending in a newline.
QString summaryLine(const RunCounts &counts);

#endif // RUNSUMMARY_H
