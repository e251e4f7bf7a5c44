#include "allocationfault.h"

#include <atomic>
#include <cerrno>

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define FBD_ASAN 1
#  endif
#  if __has_feature(thread_sanitizer)
#    define FBD_TSAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#  define FBD_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#  define FBD_TSAN 1
#endif

#if defined(FBD_ASAN)
#  include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__) && !defined(FBD_TSAN)
#  include <malloc.h>
#endif

namespace {

std::atomic<bool> armed{false};
std::atomic<long> remaining{0};
std::atomic<bool> fired{false};

// True for the one allocation that is to fail.
bool failNow()
{
    if (!armed.load(std::memory_order_relaxed))
        return false;
    if (remaining.fetch_sub(1, std::memory_order_relaxed) != 0)
        return false;
    armed = false;
    fired = true;
    errno = ENOMEM;
    return true;
}

} // namespace

#if defined(FBD_ASAN) || (defined(__GLIBC__) && !defined(FBD_TSAN))
#  define FBD_REPLACED 1
extern "C" {
#  if defined(FBD_ASAN)
// The sanitizer's own allocator, which its weak malloc stands for.
void *__interceptor_malloc(std::size_t);
void *__interceptor_calloc(std::size_t, std::size_t);
void *__interceptor_realloc(void *, std::size_t);
#    define FBD_REAL(name) __interceptor_##name
#  else
// glibc's own entry points.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
#    define FBD_REAL(name) __libc_##name
#  endif

void *malloc(std::size_t size)
{
    return failNow() ? nullptr : FBD_REAL(malloc)(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    return failNow() ? nullptr : FBD_REAL(calloc)(count, size);
}

void *realloc(void *pointer, std::size_t size)
{
    return failNow() ? nullptr : FBD_REAL(realloc)(pointer, size);
}
}
#endif

namespace AllocationFault {

bool available()
{
#ifdef FBD_REPLACED
    return true;
#else
    return false;
#endif
}

void arm(long index)
{
    fired = false;
    remaining = index;
    armed = true;
}

bool disarm()
{
    armed = false;
    return fired.load();
}

std::size_t bytesInUse()
{
#if defined(FBD_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(FBD_REPLACED)
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

} // namespace AllocationFault
