#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstddef>

// Every heap allocation ends in the C allocator: operator new calls malloc, and JUCE's own
// buffers (HeapBlock) call malloc, calloc and realloc directly. So the counter sits at that level.
// Under AddressSanitizer or ThreadSanitizer the sanitizer owns malloc (replacing it here would
// bypass the sanitizer's allocator); it offers a hook that sees every allocation.

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;

inline void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// Declared here because g++ does not ship the sanitizer's public headers.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*malloc_hook) (const volatile void*, std::size_t),
                                                           void (*free_hook) (const volatile void*));

namespace
{
void onMalloc (const volatile void*, std::size_t) { noteAllocation(); }
void onFree (const volatile void*) {}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace

#else

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    *result = __libc_memalign (alignment, size);
    return *result != nullptr || size == 0 ? 0 : ENOMEM;
}

void free (void* p)
{
    __libc_free (p);
}
}

#endif

namespace quorvane::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : startCount (allocations), wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = wasCounting;
}

long ScopedAllocationCounter::getCount() const
{
    return allocations - startCount;
}
} // namespace quorvane::test
