#ifndef HEAPCOUNTER_H
#define HEAPCOUNTER_H

#include <cstddef>

// Counts what the process allocates while a HeapCount is alive: every malloc, calloc and
// realloc (operator new allocates through malloc), from any library.
struct HeapTally
{
    std::size_t bytes = 0;
    std::size_t allocations = 0;
};

class HeapCount
{
public:
    HeapCount();
    ~HeapCount();
    HeapTally tally() const;

    HeapCount(const HeapCount &) = delete;
    HeapCount &operator=(const HeapCount &) = delete;
};

#endif // HEAPCOUNTER_H
