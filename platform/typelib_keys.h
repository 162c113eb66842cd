// The registry keys of type-library registration (typelib.h describes them).
#pragma once

#include "platform/text.h"
#include "platform/typelib.h"

namespace kvx::typelib {

// "TypeLib\{libid}".
WString LibraryKey(REFGUID libid);
// "1.0": major and minor in hexadecimal.
WString VersionText(WORD major, WORD minor);
bool ParseVersionText(WStringView text, WORD* major, WORD* minor);
// "409", "0": the locale in hexadecimal.
WString LcidText(LCID lcid);
// "win32", "win64", "win16", "mac".
WString SysKindText(SYSKIND kind);

}  // namespace kvx::typelib
