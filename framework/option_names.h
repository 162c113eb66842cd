// The names Initialize's option string and the driver-setup string act on,
// as the driver keeps them (it compares them without regard to case); any
// other name is kept and read back by GetDriverSetupOption, but does nothing.
#pragma once

#include <vector>

#include "platform/text.h"

namespace kvx {

// The option-string names of the six inherent flags.
std::vector<WString> InitOptionNames();
// The driver-setup names: the instrument model and the trace settings.
std::vector<WString> DriverSetupOptionNames();

}  // namespace kvx
