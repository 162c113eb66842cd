// SAFEARRAY functions of OLE Automation.
//
// Descriptor layout (as on Windows): rgsabound holds one bound per dimension
// with the LAST dimension given to SafeArrayCreate at rgsabound[0] and the
// first at rgsabound[cDims - 1]. Index arrays given to SafeArrayGetElement
// and the dimension numbers of SafeArrayGetLBound/UBound (1-based) follow the
// creation order, so nDim 1 reads rgsabound[cDims - 1].
//
// Memory order: the first index (rgIndices[0], dimension 1) varies fastest,
// the last one (rgIndices[cDims - 1], held in rgsabound[0]) slowest. That is
// why SafeArrayRedim, which changes rgsabound[0], keeps the existing elements
// in place: it only adds or removes whole slabs at the end of the data.
//
// Allocation: one block holds a 16-byte prefix and then the descriptor with
// its cDims bounds. The element VARTYPE sits in the 4 bytes right before the
// descriptor (fFeatures has FADF_HAVEVARTYPE). The data are a separate block
// that pvData points at; it is never null, even for zero elements.
//
// fFeatures also carries FADF_BSTR, FADF_UNKNOWN, FADF_DISPATCH or
// FADF_VARIANT for arrays whose elements own resources. Such elements are
// freed (SysFreeString, Release, VariantClear) when the array is destroyed
// or Redim removes them, and deep-copied by SafeArrayCopy.
//
// Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8,
// VT_INT, VT_UINT, VT_R4, VT_R8, VT_BOOL, VT_BSTR, VT_VARIANT, VT_UNKNOWN,
// VT_DISPATCH, VT_ERROR, VT_CY, VT_DATE. Any other type makes the create
// functions return null.
//
// Null arrays: the functions returning HRESULT give E_INVALIDARG, except
// SafeArrayDestroy (S_OK, nothing to do) and SafeArrayCopy (S_OK with a null
// copy), as on Windows; SafeArrayGetDim and SafeArrayGetElemsize give 0.
#pragma once

#include "platform/types.h"

#ifndef _WIN32

// Null when vt is unsupported, cDims is 0 or above 65535, rgsabound is null
// or the data size overflows or cannot be allocated. Elements are zeroed.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// DISP_E_ARRAYISLOCKED while the array is locked (nothing is freed then).
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// A new array of the same type and bounds with deep copies of the elements
// (the copy is unlocked). E_INVALIDARG for a null ppsaOut.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
// nDim is 1-based in creation order; DISP_E_BADINDEX when out of range.
// The upper bound is lLbound + cElements - 1; DISP_E_OVERFLOW when that lies
// beyond the 32-bit range (nothing is written then).
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Lock plus the data pointer; each must be paired with SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// cLocks up and down; E_UNEXPECTED when unlocking an unlocked array or when
// the count would pass 65535.
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// New bounds for rgsabound[0] (the last dimension of SafeArrayCreate). The
// elements that stay keep their values, new ones are zeroed, removed ones
// are freed. DISP_E_ARRAYISLOCKED while locked; on E_OUTOFMEMORY the array
// is unchanged.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
// rgIndices in creation order (rgIndices[0] for dimension 1).
// GetElement copies the element into pv: a BSTR into a BSTR* (new copy), an
// interface into an IUnknown* / IDispatch* slot (AddRef), a VARIANT into an
// uninitialised VARIANT* (VariantCopy), other types bitwise.
// PutElement takes pv as the BSTR or interface pointer itself (not a pointer
// to it; null allowed) and copies / AddRefs it, freeing the old element; for
// VT_VARIANT pv is a VARIANT* that is copied; other types are read bitwise.
// DISP_E_BADINDEX for an index outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// The address of one element (no lock is taken; the caller keeps the array
// locked while it uses the address).
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);

#endif  // _WIN32
