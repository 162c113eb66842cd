// The registrar: applies a registration script to the registry, or removes
// what the script registered.
//
// A script names predefined keys and, inside braces, the keys and values to
// write below them:
//
//     HKCR
//     {
//         NoRemove CLSID
//         {
//             ForceRemove {6FD501F0-...} = s 'Korvanix Class'
//             {
//                 val AppID = s '%APPID%'
//                 InprocServer32 = s '%MODULE%'
//             }
//         }
//     }
//
// - Predefined keys: HKCR, HKCU, HKLM, HKU or their long names
//   (HKEY_CLASSES_ROOT, ...). They are never removed.
// - A key is a name, quoted ('...', a quote inside doubled: '') or bare,
//   optionally preceded by one flag: NoRemove (kept on removal; only what the
//   script names below it is removed), ForceRemove (removed whole before it
//   is written) or Delete (removed on registration, never written). Then
//   optionally "= s 'text'" or "= d number" for the key's default value, then
//   optionally a braced body.
// - "val name = s 'text'" or "val name = d number" sets a named value
//   (REG_SZ or REG_DWORD; numbers decimal or 0x hex).
// - %NAME% anywhere in a name or text is replaced by the replacement of that
//   name (names compared without regard to case); %% stands for one %. The
//   replaced text is taken as it is: quotes or braces in it end nothing.
// - Braces stand alone between blanks; a word may hold braces
//   ({6fd501f0-...} is a name).
// - Keywords (flags, val, the predefined keys, s, d) are compared without
//   regard to case.
//
// The whole script is read before the registry is touched: a malformed script
// or an unknown replacement gives DISP_E_EXCEPTION and changes nothing.
//
// Removal: a key without NoRemove is removed after the keys the script names
// below it, unless other keys are still below it (those were not written by
// the script); the named values of a NoRemove key are removed. Keys and
// values that are already missing count as removed. Removal goes through the
// whole script and returns the first failure.
#pragma once

#include <span>
#include <string_view>

#include "platform/text.h"
#include "platform/types.h"

namespace kvx::registrar {

struct Replacement {
    WStringView name;
    WStringView value;
};

// Writes (doRegister) or removes what the script names; failures of the
// registry calls come back as HRESULT_FROM_WIN32 of their status.
HRESULT UpdateRegistryFromScript(WStringView script, std::span<const Replacement> replacements, bool doRegister);

}  // namespace kvx::registrar
