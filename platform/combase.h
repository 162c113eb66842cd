// COM base services that read the registry: task memory, GUID text and
// ProgID look-ups.
#pragma once

#include "platform/text.h"
#include "platform/types.h"

#ifndef _WIN32

LPVOID CoTaskMemAlloc(size_t cb);
void CoTaskMemFree(LPVOID pv);
LPVOID CoTaskMemRealloc(LPVOID pv, size_t cb);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) into lpsz; returns the
// number of characters written including the terminator, 0 when cchMax < 39.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Parses the braced form (either case); CO_E_CLASSSTRING when malformed.
// Text that does not start with '{' is taken as a ProgID (CLSIDFromProgID).
// A null lpsz gives CLSID_NULL and S_OK; on failure *pclsid is CLSID_NULL.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
// HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID default value, in task memory that
// the caller frees with CoTaskMemFree; REGDB_E_CLASSNOTREG when it is missing
// or empty.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// HKEY_CLASSES_ROOT\{progid}\CLSID default value; CO_E_CLASSSTRING when missing
// or not a braced GUID.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);

#endif  // _WIN32

namespace kvx {

// The braced text of a GUID, as StringFromGUID2 writes it.
WString GuidText(REFGUID guid);
// Reads the braced text of a GUID (either case); false when it is not one.
bool ParseGuid(WStringView text, GUID* guid);

}  // namespace kvx
