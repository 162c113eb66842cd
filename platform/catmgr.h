// Component categories: the standard component-category manager
// (CLSID_StdComponentCategoriesMgr) with ICatRegister and ICatInformation.
//
// Elsewhere than on Windows the platform serves the class itself
// (cocreate.h); it keeps the categories where Windows keeps them:
//   HKEY_CLASSES_ROOT\Component Categories\{catid}
//       one value per locale: named by the locale in hexadecimal ("409"),
//       holding the category's description
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\Implemented Categories\{catid}
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\Required Categories\{catid}
//       one key per category that the class implements or requires
// A class belongs to a search for categories when it implements at least one
// of the implemented categories asked for, and every category it requires is
// among the required categories given. A count of (ULONG)-1 leaves that
// condition out. Enumerators list what the registry held when they were made.
#pragma once

#include "platform/com_impl.h"
#include "platform/types.h"

#ifdef _WIN32
#include <comcat.h>
#else

using CATID = GUID;
using REFCATID = const GUID&;

#define CAT_E_CATIDNOEXIST _HRESULT_TYPEDEF_(0x80040160L)
#define CAT_E_NODESCRIPTION _HRESULT_TYPEDEF_(0x80040161L)

extern "C" const CLSID CLSID_StdComponentCategoriesMgr;
extern "C" const IID IID_IEnumGUID;
extern "C" const IID IID_IEnumCATEGORYINFO;
extern "C" const IID IID_ICatRegister;
extern "C" const IID IID_ICatInformation;

struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[128];
};

struct IEnumGUID : IUnknown {
    // Up to celt items into rgelt: S_OK when celt were fetched, else S_FALSE.
    // pceltFetched may be null only when celt is 1.
    STDMETHOD(Next)(ULONG celt, GUID* rgelt, ULONG* pceltFetched) = 0;
    STDMETHOD(Skip)(ULONG celt) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumGUID** ppenum) = 0;

protected:
    ~IEnumGUID() = default;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

struct IEnumCATEGORYINFO : IUnknown {
    STDMETHOD(Next)(ULONG celt, CATEGORYINFO* rgelt, ULONG* pceltFetched) = 0;
    STDMETHOD(Skip)(ULONG celt) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumCATEGORYINFO** ppenum) = 0;

protected:
    ~IEnumCATEGORYINFO() = default;
};

struct ICatRegister : IUnknown {
    STDMETHOD(RegisterCategories)(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) = 0;
    STDMETHOD(UnRegisterCategories)(ULONG cCategories, CATID rgcatid[]) = 0;
    STDMETHOD(RegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
    STDMETHOD(UnRegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
    STDMETHOD(RegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
    STDMETHOD(UnRegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;

protected:
    ~ICatRegister() = default;
};

struct ICatInformation : IUnknown {
    STDMETHOD(EnumCategories)(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) = 0;
    // The description in the locale, else in the first locale it has, in
    // task memory for the caller (CoTaskMemFree).
    STDMETHOD(GetCategoryDesc)(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) = 0;
    // cImplemented may not be 0.
    STDMETHOD(EnumClassesOfCategories)
    (ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired, const CATID rgcatidReq[],
     IEnumGUID** ppenumClsid) = 0;
    // S_OK when the class belongs to the search, else S_FALSE.
    STDMETHOD(IsClassOfCategories)
    (REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired, const CATID rgcatidReq[]) = 0;
    STDMETHOD(EnumImplCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;
    STDMETHOD(EnumReqCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;

protected:
    ~ICatInformation() = default;
};

namespace kvx::com {

// Creates a component-category manager (no aggregation) asked for riid.
HRESULT CreateComponentCategoriesManager(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace kvx::com

#endif  // _WIN32

namespace kvx {
template <>
inline const IID& kIidOf<IEnumGUID> = IID_IEnumGUID;
template <>
inline const IID& kIidOf<IEnumCATEGORYINFO> = IID_IEnumCATEGORYINFO;
template <>
inline const IID& kIidOf<ICatRegister> = IID_ICatRegister;
template <>
inline const IID& kIidOf<ICatInformation> = IID_ICatInformation;
}  // namespace kvx
