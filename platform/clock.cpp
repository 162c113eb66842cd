// Wall-clock time with a replacement for tests, local time, process id.
#include "platform/clock.h"

#include <atomic>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kvx::clock {
namespace {

// Both fields are read without a lock: `faked` is published after `fakeNow`
// (release/acquire), so a reader that sees it set also sees the time.
std::atomic<bool> faked{false};
std::atomic<std::int64_t> fakeNow{0};

}  // namespace

std::int64_t Now()
{
    if (faked.load(std::memory_order_acquire)) {
        return fakeNow.load(std::memory_order_relaxed);
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

void SetNowForTesting(std::optional<std::int64_t> secondsSince1970)
{
    if (secondsSince1970) {
        fakeNow.store(*secondsSince1970, std::memory_order_relaxed);
        faked.store(true, std::memory_order_release);
    } else {
        faked.store(false, std::memory_order_release);
    }
}

bool LocalTime(std::int64_t secondsSince1970, std::tm* out)
{
    if (!out) {
        return false;
    }
    if (secondsSince1970 < static_cast<std::int64_t>(std::numeric_limits<std::time_t>::min()) ||
        secondsSince1970 > static_cast<std::int64_t>(std::numeric_limits<std::time_t>::max())) {
        return false;
    }
    const std::time_t t = static_cast<std::time_t>(secondsSince1970);
#ifdef _WIN32
    return localtime_s(out, &t) == 0;
#else
    return localtime_r(&t, out) != nullptr;
#endif
}

std::string FormatLocalTime(std::int64_t secondsSince1970, const char* format)
{
    std::tm local{};
    if (!format || !LocalTime(secondsSince1970, &local)) {
        return {};
    }
    char text[129];
    const size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

DWORD CurrentProcessId()
{
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<DWORD>(::getpid());
#endif
}

}  // namespace kvx::clock
