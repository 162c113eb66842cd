// The process's environment variables, as std::getenv reads them.
#pragma once

namespace kvx {

// Sets the variable `name` to `value`, or removes it when `value` is null.
// False when the system refuses.
bool SetEnvironmentValue(const char* name, const char* value);

}  // namespace kvx
