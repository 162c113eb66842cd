// The thread locale: GetThreadLocale, SetThreadLocale and the default
// locales.
//
// Elsewhere than on Windows the user's and the system's default locale are
// both U.S. English (0x409); each thread starts with that locale.
#pragma once

#include "platform/types.h"

#ifndef _WIN32

#define LOCALE_NEUTRAL 0x0000
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
// The calling thread's locale.
LCID GetThreadLocale();
// Sets the calling thread's locale; LOCALE_USER_DEFAULT and
// LOCALE_SYSTEM_DEFAULT stand for the default locales they name. FALSE with
// ERROR_INVALID_PARAMETER for a locale without a language (the neutral
// language) or with a sort order above 15.
BOOL SetThreadLocale(LCID Locale);

#endif  // _WIN32
