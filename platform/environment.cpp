#include "platform/environment.h"

#include <cstdlib>

namespace kvx {

bool SetEnvironmentValue(const char* name, const char* value)
{
#ifdef _WIN32
    // An empty value removes the variable; the C runtime and the process
    // environment both change.
    return _putenv_s(name, value ? value : "") == 0;
#else
    return value ? ::setenv(name, value, 1) == 0 : ::unsetenv(name) == 0;
#endif
}

}  // namespace kvx
