#include "allocationfault.h"

#include <cerrno>
#include <cstdlib>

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

// Where the allocator can be replaced: glibc's, and AddressSanitizer's; ThreadSanitizer's
// cannot be wrapped this way.
#if defined(FBD_ASAN) || (defined(__GLIBC__) && !defined(FBD_TSAN))
#  define FBD_REPLACED 1
#endif

#if defined(FBD_ASAN)
// The sanitizer runtime's count; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__) && !defined(FBD_TSAN)
#  include <malloc.h>
#endif

// The replacements run before the sanitizer has set itself up, and inside it: they must
// not be instrumented themselves.
#if defined(__GNUC__)
#  define FBD_NOT_INSTRUMENTED __attribute__((no_sanitize("address", "undefined")))
#else
#  define FBD_NOT_INSTRUMENTED
#endif

namespace {

// Plain variables: the test allocates on one thread, and nothing here may call code that
// is instrumented.
bool armed = false;
long remaining = 0;
bool fired = false;

#ifdef FBD_REPLACED
// True for the one allocation that is to fail.
FBD_NOT_INSTRUMENTED bool failNow()
{
    if (!armed)
        return false;
    if (remaining-- != 0)
        return false;
    armed = false;
    fired = true;
    errno = ENOMEM;
    return true;
}
#endif

} // namespace

#ifdef FBD_REPLACED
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
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
#    define FBD_REAL(name) __libc_##name
#  endif

#  if !defined(FBD_ASAN)
// Bytes handed out and not had back, counted here: glibc's own statistics count the
// chunks it keeps cached for reuse as in use.
static std::size_t live = 0;
static void *counted(void *p)
{
    if (p)
        live += malloc_usable_size(p);
    return p;
}
#    define FBD_COUNTED(p) counted(p)
#  else
#    define FBD_COUNTED(p) (p)
#  endif

FBD_NOT_INSTRUMENTED void *malloc(std::size_t size)
{
    return failNow() ? nullptr : FBD_COUNTED(FBD_REAL(malloc)(size));
}

FBD_NOT_INSTRUMENTED void *calloc(std::size_t count, std::size_t size)
{
    return failNow() ? nullptr : FBD_COUNTED(FBD_REAL(calloc)(count, size));
}

FBD_NOT_INSTRUMENTED void *realloc(void *pointer, std::size_t size)
{
    if (failNow())
        return nullptr;
#  if !defined(FBD_ASAN)
    const std::size_t old = pointer ? malloc_usable_size(pointer) : 0;
    void *moved = FBD_REAL(realloc)(pointer, size);
    if (moved || size == 0)
        live -= old;
    return counted(moved);
#  else
    return FBD_REAL(realloc)(pointer, size);
#  endif
}

#  if !defined(FBD_ASAN)
void free(void *pointer)
{
    if (pointer)
        live -= malloc_usable_size(pointer);
    __libc_free(pointer);
}

void *memalign(std::size_t alignment, std::size_t size)
{
    return failNow() ? nullptr : counted(__libc_memalign(alignment, size));
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    void *p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
#  endif
}
#endif

#if defined(FBD_ASAN)
#  include <new>
// The sanitizer has operator new allocate on its own, not through malloc: here it does
// again, so that the C++ allocations can fail too, and delete frees what malloc gave.
FBD_NOT_INSTRUMENTED static void *allocateOrThrow(std::size_t size)
{
    if (void *p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new(std::size_t size) { return allocateOrThrow(size); }
void *operator new[](std::size_t size) { return allocateOrThrow(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return malloc(size ? size : 1); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, std::size_t) noexcept { free(p); }
void operator delete[](void *p, std::size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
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
    return fired;
}

std::size_t bytesInUse()
{
#if defined(FBD_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(FBD_REPLACED)
    return live;
#else
    return 0;
#endif
}

} // namespace AllocationFault
