/*
 * Replaces the process's allocation functions with ones that add each request to global totals
 * while counting is on, then allocate as usual. A HeapCount zeroes the totals and switches
 * counting on, and its destructor switches it off. The state is shared by all threads and
 * instances, so only one HeapCount may live at a time.
 */
#include "heapcounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> bytes{0};
std::atomic<std::size_t> allocations{0};

inline void count(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        bytes.fetch_add(size, std::memory_order_relaxed);
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

HeapCount::HeapCount()
{
    bytes = 0;
    allocations = 0;
    // Set last, so that counting starts from zeroed totals.
    counting = true;
}

HeapCount::~HeapCount()
{
    counting = false;
}

HeapTally HeapCount::tally() const
{
    return HeapTally{bytes.load(), allocations.load()};
}

#if defined(__GLIBC__)
// glibc's own entry points, which the replacements below hand on to.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);

void *malloc(std::size_t size)
{
    count(size);
    return __libc_malloc(size);
}

void *calloc(std::size_t n, std::size_t size)
{
    count(n * size);
    return __libc_calloc(n, size);
}

void *realloc(void *pointer, std::size_t size)
{
    // Counts the whole new size, not the growth: 100 bytes grown to 150 add 150.
    count(size);
    return __libc_realloc(pointer, size);
}
}
#else
// Elsewhere only operator new is counted.
void *operator new(std::size_t size)
{
    count(size);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *pointer) noexcept
{
    std::free(pointer);
}

void operator delete(void *pointer, std::size_t) noexcept
{
    std::free(pointer);
}
#endif
