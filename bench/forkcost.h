#ifndef FORKCOST_H
#define FORKCOST_H

#include <QtCore/qstring.h>

#include <cstdint>
#include <string>
#include <vector>

// What fbd-inspect's worker pays per module for the module's process of its own, in
// microseconds: a fork of a template made as the worker makes itself (a QGuiApplication
// on the minimal platform, Qt's image readers and icon engine warmed up, no new
// privileges and the seccomp filter), the child's _exit and its reaping; and the same with
// ModuleChild::prepare() and confine() in the child (fresh standard streams, a fresh eventfd
// for Qt's, the memory and CPU limits, a Landlock layer from the ruleset's shared part the
// template made once) before its _exit.  Apart, the child's exit: from its last word (a
// byte on a pipe, as a module's process ends after its report) to its reaping.  Linux only.

// --fork-cost PAIRS SEED, as measureForkCost() runs it, a process of its own: PAIRS pairs
// of rounds, one bare fork and one with the set-up in random order; after a line of the
// confinement standing, a line per pair.  Its exit status.
int forkCostMain(int argc, char *argv[]);

// `sets` processes of forkCostMain() of `pairs` pairs each, one after the other: the lines
// to print, each figure the median over the sets of the sets' medians, with its 95 %
// interval (pairedratio.h).
std::vector<std::string> measureForkCost(const QString &program, int sets, int pairs,
                                         std::uint64_t seed);

#endif // FORKCOST_H
