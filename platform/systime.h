// The high-resolution performance counter, the local time with milliseconds
// and the calling thread's identifier, under their Windows names.
#pragma once

#include "platform/types.h"

#ifndef _WIN32

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// The counter: a monotonic count of ticks; the frequency: ticks per second,
// fixed for the life of the process. Both answer TRUE.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// The current local time (time zone of the process), to the system tick.
void GetLocalTime(SYSTEMTIME* time);

// The calling thread's system-wide identifier.
DWORD GetCurrentThreadId();

#endif  // _WIN32
