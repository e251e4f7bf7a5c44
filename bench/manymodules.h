#ifndef MANYMODULES_H
#define MANYMODULES_H

#include <QtCore/qstring.h>

#include <cstdint>
#include <string>
#include <vector>

// What a folder of thousands of modules costs fbd-inspect before any module is
// inspected (the time before its first line) and in its supervisor's memory, for 5,000
// and 20,000 copies of the module: how each grows with the folder.

// A folder of `copies` of the module at `module`, as a user's folder of many modules:
// links to one copy where the file system has them, else copies.
class ModuleCopies
{
public:
    ModuleCopies(const QString &module, int copies);
    ~ModuleCopies();
    ModuleCopies(const ModuleCopies &) = delete;
    ModuleCopies &operator=(const ModuleCopies &) = delete;
    bool isValid() const { return m_made == m_copies; }
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_copies = 0;
    int m_made = 0;
};

// The peak resident memory, in KB, of `fbd-inspect --json <folder>` itself (not of its
// workers), read from /proc after every piece of the report it writes: the peak is never
// later than its last module.  0 where that cannot be measured.
double supervisorPeakKb(const QString &inspect, const QString &folder);

// The lines of the start-up ratio (`inspect first-line 20000/5000`, paired runs, target
// at most 4.5: linear in the folder, with room for what a machine's caches make of a
// larger one) and of the supervisor's memory per module between the two folders.
// `smoke`: one pair.
std::vector<std::string> measureManyModules(const QString &inspect, const QString &module,
                                            bool smoke, std::uint64_t seed);

#endif // MANYMODULES_H
