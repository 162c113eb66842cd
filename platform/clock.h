// Wall-clock time, local time and the process identifier.
//
// The current time can be replaced for tests, so that time-dependent
// behaviour (periodic saves, names made from the time) is checked without
// waiting.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/types.h"

namespace kvx::clock {

// Seconds since 1970-01-01 00:00 UTC: the replacement set for tests, else the
// system's time.
std::int64_t Now();

// Replaces the time that Now() returns (nullopt: the system's time again).
// Process-wide; safe to call while other threads read the time.
void SetNowForTesting(std::optional<std::int64_t> secondsSince1970);

// Replaces the time for its lifetime and restores the system's time after.
class ScopedNowForTesting {
public:
    explicit ScopedNowForTesting(std::int64_t secondsSince1970) { Set(secondsSince1970); }
    ~ScopedNowForTesting() { SetNowForTesting(std::nullopt); }
    ScopedNowForTesting(const ScopedNowForTesting&) = delete;
    ScopedNowForTesting& operator=(const ScopedNowForTesting&) = delete;

    void Set(std::int64_t secondsSince1970) { SetNowForTesting(secondsSince1970); }
    void Advance(std::int64_t seconds) { SetNowForTesting(Now() + seconds); }
};

// The broken-down local time of `secondsSince1970` (time zone of the
// process); false when it cannot be converted.
bool LocalTime(std::int64_t secondsSince1970, std::tm* out);

// The local time formatted by strftime's `format`; at most 128 characters,
// empty when the time cannot be converted or the text would be longer.
std::string FormatLocalTime(std::int64_t secondsSince1970, const char* format);

// The identifier of the calling process.
DWORD CurrentProcessId();

}  // namespace kvx::clock
