// Narrow text in the ANSI code page the tests run in: code page 1252 on
// Windows (the Windows run is set to it), UTF-8 elsewhere.
#pragma once

#include <string>

namespace kvx::testing {

inline std::string AnsiText([[maybe_unused]] const std::string& cp1252, [[maybe_unused]] const std::string& utf8)
{
#ifdef _WIN32
    return cp1252;
#else
    return utf8;
#endif
}

}  // namespace kvx::testing
