/*
 * Replaces the global allocation operators with ones built on malloc and free, where a countdown
 * kept per thread decides which allocation throws, and the array and nothrow forms end in the
 * plain form so each request counts once.
 */
#include "com/tests/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int t_allocationsBeforeFailure = -1;
}  // namespace

namespace kvx::testing {
void FailAllocationAfter(int count) { t_allocationsBeforeFailure = count; }
}  // namespace kvx::testing

void* operator new(std::size_t size)
{
    // With a count of 2, two allocations pass and the third finds 0 and throws. The decrement
    // leaves -1, so later ones succeed again.
    if (t_allocationsBeforeFailure >= 0 && t_allocationsBeforeFailure-- == 0) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory.
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }

// Every form that the forms above pair with frees with free().
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
