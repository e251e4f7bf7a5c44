#ifndef RESIDENTPAGES_H
#define RESIDENTPAGES_H

#include <QtCore/qglobal.h>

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

#endif // RESIDENTPAGES_H
