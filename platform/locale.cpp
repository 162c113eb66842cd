// The thread locale.
#include "platform/locale.h"

#ifndef _WIN32

#include "platform/libloader.h"

namespace {

// Keeps a separate locale for each thread, replaced only once a new value passes validation, so a
// refused call leaves the earlier one in force.
constexpr LCID kDefaultLocale = 0x0409;

thread_local LCID tThreadLocale = kDefaultLocale;

}  // namespace

LCID GetUserDefaultLCID() { return kDefaultLocale; }

LCID GetSystemDefaultLCID() { return kDefaultLocale; }

LCID GetThreadLocale() { return tThreadLocale; }

BOOL SetThreadLocale(LCID Locale)
{
    // Resolved before the check: 0x0400 and 0x0800 have zero low ten bits and would be refused as
    // lacking a language.
    if (Locale == LOCALE_USER_DEFAULT) {
        Locale = GetUserDefaultLCID();
    } else if (Locale == LOCALE_SYSTEM_DEFAULT) {
        Locale = GetSystemDefaultLCID();
    }
    const DWORD primaryLanguage = Locale & 0x3FF;
    // Keeps all upper 16 bits, so a bit set above the four-bit sort order is refused too.
    const DWORD sortOrder = (Locale >> 16) & 0xFFFF;
    if (primaryLanguage == 0 || sortOrder > 0xF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    tThreadLocale = Locale;
    return TRUE;
}

#endif  // _WIN32
