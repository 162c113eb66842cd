// The library's version block.
#pragma once

#include "platform/types.h"

namespace kvx::resources {

struct VersionBlock {
    const OLECHAR* companyName;
    const OLECHAR* fileDescription;
    const OLECHAR* fileVersion;
    const OLECHAR* productName;
    const OLECHAR* productVersion;
};

inline constexpr VersionBlock kVersion = {
    OLESTR("Keltrava GmbH"), OLESTR("IVI Driver for Korvanix"), OLESTR("1.0.2.0"), OLESTR("Korvanix"),
    OLESTR("1.0.2.0"),
};

}  // namespace kvx::resources
