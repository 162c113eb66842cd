// The type information of the driver's class, as IProvideClassInfo2 hands it
// out.
#pragma once

#include "platform/typelib.h"
#include "platform/types.h"

namespace kvx {

// GetClassInfo: the type information of the coclass Korvanix from the type
// library KorvanixLib 1.0 (the registered one, else the one of the module
// that holds this code), with a reference for the caller. It is loaded at the
// first call and kept until the module is unloaded; a failed load is tried
// again at the next call. E_POINTER for a null out; on failure *out is null
// and the failure of the load is returned.
HRESULT GetDriverClassInfo(ITypeInfo** out);

// GetGUID: *out := GUID_NULL; the default source interface
// (GUIDKIND_DEFAULT_SOURCE_DISP_IID) gives E_FAIL, as the class has no event
// source; any other kind E_INVALIDARG. E_POINTER for a null out.
HRESULT GetDriverClassGuid(DWORD kind, GUID* out);

// Forgets the kept type information (the next GetClassInfo loads it again).
void ReleaseDriverClassInfo();

}  // namespace kvx
