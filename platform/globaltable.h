// The process's global interface table (IGlobalInterfaceTable), obtained as
// on Windows through CoCreateInstance of CLSID_StdGlobalInterfaceTable.
//
// RegisterInterfaceInGlobal keeps a reference to the object's riid interface
// under a new, non-zero cookie until RevokeInterfaceFromGlobal releases it;
// GetInterfaceFromGlobal hands out the interface asked for from any thread.
// There is one table per process: every CoCreateInstance answers the same
// object, and releasing it does not empty the table. Objects are not
// marshalled between apartments here: every thread receives the object's own
// interface pointer.
#pragma once

#include <cstddef>

#include "platform/com_impl.h"
#include "platform/types.h"

#ifndef _WIN32

extern "C" const IID IID_IGlobalInterfaceTable;
extern "C" const CLSID CLSID_StdGlobalInterfaceTable;

struct IGlobalInterfaceTable : IUnknown {
    // E_INVALIDARG for a null pUnk or pdwCookie; the object's QueryInterface
    // failure when it has no riid interface (*pdwCookie is then 0).
    STDMETHOD(RegisterInterfaceInGlobal)(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
    // E_INVALIDARG for a cookie that is not registered.
    STDMETHOD(RevokeInterfaceFromGlobal)(DWORD dwCookie) = 0;
    // E_INVALIDARG for a null ppv or a cookie that is not registered;
    // otherwise the registered object's QueryInterface for riid.
    STDMETHOD(GetInterfaceFromGlobal)(DWORD dwCookie, REFIID riid, void** ppv) = 0;

protected:
    ~IGlobalInterfaceTable() = default;
};

#endif  // _WIN32

namespace kvx {
template <>
inline const IID& kIidOf<IGlobalInterfaceTable> = IID_IGlobalInterfaceTable;
}  // namespace kvx

#ifndef _WIN32

namespace kvx::com {

// What CoCreateInstance runs for CLSID_StdGlobalInterfaceTable: the process's
// table asked for riid; CLASS_E_NOAGGREGATION with an outer object.
HRESULT CreateStdGlobalInterfaceTable(IUnknown* outer, REFIID riid, void** ppv);
// The number of interfaces registered in the process's table now.
size_t GlobalInterfaceCount();

}  // namespace kvx::com

#endif  // _WIN32
