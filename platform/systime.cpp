#include "platform/systime.h"

#ifndef _WIN32

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "platform/hot_thread_local.h"

namespace {

// The counter counts nanoseconds.
constexpr LONGLONG kTicksPerSecond = 1000000000;

}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kTicksPerSecond + now.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    frequency->QuadPart = kTicksPerSecond;
    return TRUE;
}

void GetLocalTime(SYSTEMTIME* time)
{
    // The system tick's resolution (a few milliseconds), as Windows' own
    // local time has, read without the cost of the precise clock.
    timespec now{};
#ifdef CLOCK_REALTIME_COARSE
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
    clock_gettime(CLOCK_REALTIME, &now);
#endif
    // The broken-down time of the last second asked for is kept per thread:
    // most calls fall into the same second.
    thread_local time_t cachedSecond KVX_HOT_THREAD_LOCAL = -1;
    thread_local tm cached KVX_HOT_THREAD_LOCAL{};
    if (now.tv_sec != cachedSecond) {
        tm local{};
        if (!localtime_r(&now.tv_sec, &local)) {
            local = tm{};
        }
        cached = local;
        cachedSecond = now.tv_sec;
    }
    time->wYear = static_cast<WORD>(cached.tm_year + 1900);
    time->wMonth = static_cast<WORD>(cached.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(cached.tm_wday);
    time->wDay = static_cast<WORD>(cached.tm_mday);
    time->wHour = static_cast<WORD>(cached.tm_hour);
    time->wMinute = static_cast<WORD>(cached.tm_min);
    time->wSecond = static_cast<WORD>(cached.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

DWORD GetCurrentThreadId()
{
    thread_local DWORD id KVX_HOT_THREAD_LOCAL = 0;
    if (id == 0) {
        id = static_cast<DWORD>(::syscall(SYS_gettid));
    }
    return id;
}

#endif  // _WIN32
