// Unloading the server libraries that can go, for tests: the two calls of
// CoFreeUnusedLibrariesEx that the stand-in needs, the shortest delay apart
// (on Windows one call with delay 0 unloads).
#pragma once

#include <chrono>
#include <thread>

#include "platform/cocreate.h"

namespace kvx::test {

inline void UnloadUnusedLibraries()
{
    CoFreeUnusedLibrariesEx(0, 0);
#ifndef _WIN32
    std::this_thread::sleep_for(std::chrono::milliseconds(kvx::com::kShortestUnloadDelay));
    CoFreeUnusedLibrariesEx(0, 0);
#endif
}

}  // namespace kvx::test
