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
    u"Keltrava GmbH", u"IVI Driver for Korvanix", u"1.0.2.0", u"Korvanix", u"1.0.2.0",
};

}  // namespace kvx::resources
