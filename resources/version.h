// The library's version block; both versions are the project's.
#pragma once

#include "platform/types.h"
#include "resources/project_version.h"

namespace kvx::resources {

struct VersionBlock {
    const OLECHAR* companyName;
    const OLECHAR* fileDescription;
    const OLECHAR* fileVersion;
    const OLECHAR* productName;
    const OLECHAR* productVersion;
};

inline constexpr VersionBlock kVersion = {
    OLESTR("Keltrava GmbH"), OLESTR("IVI Driver for Korvanix"), kProjectVersion, OLESTR("Korvanix"), kProjectVersion,
};

}  // namespace kvx::resources
