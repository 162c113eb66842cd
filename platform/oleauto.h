// BSTR and VARIANT functions of OLE Automation.
#pragma once

#include "platform/types.h"

#ifndef _WIN32

// ---- BSTR -------------------------------------------------------------------
// A BSTR points at UTF-16 text that is preceded by a 32-bit byte length and
// followed by a terminating zero. A null BSTR reads as the empty string.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);

// ---- VARIANT ----------------------------------------------------------------
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

void VariantInit(VARIANTARG* pvarg);
HRESULT VariantClear(VARIANTARG* pvarg);
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Converts src to vt into dest; dest may be src (in place). Supported
// targets: VT_BOOL, VT_I2, VT_I4, VT_R8, VT_BSTR; sources: VT_EMPTY, VT_I2,
// VT_I4, VT_R8, VT_BOOL, VT_BSTR.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);

#endif  // _WIN32
