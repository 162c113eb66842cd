// Critical sections over a recursive mutex, and interlocked counters.
#include "platform/lock.h"

#include <cstdlib>
#include <new>

#ifndef _WIN32

namespace {

std::recursive_mutex& MutexOf(LPCRITICAL_SECTION cs)
{
    // Entering a lock that was never created (or already deleted) is a
    // programming fault; stop here rather than run unprotected.
    if (!cs || !cs->impl) {
        std::abort();
    }
    return *cs->impl;
}

}  // namespace

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD /*spinCount*/)
{
    if (!cs) {
        return FALSE;
    }
    cs->impl = new (std::nothrow) std::recursive_mutex;
    return cs->impl ? TRUE : FALSE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSectionAndSpinCount(cs, 0); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    if (cs) {
        delete cs->impl;
        cs->impl = nullptr;
    }
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { MutexOf(cs).lock(); }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { MutexOf(cs).unlock(); }

LONG InterlockedIncrement(LONG volatile* addend) { return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(LONG volatile* addend) { return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST); }

#endif  // _WIN32
