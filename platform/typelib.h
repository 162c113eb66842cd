// Type libraries: ITypeLib and ITypeInfo with their attributes, loading
// (LoadTypeLibEx, LoadRegTypeLib) and registration (RegisterTypeLib,
// UnRegisterTypeLib), and IProvideClassInfo2, through which an object hands
// out the type information of its class.
//
// Elsewhere than on Windows a type library is a text (typelib_text.h
// describes it): a file of its own (by custom with the extension ".tlb"), or
// the resource TYPELIB 1 of a library (resource.h). The stand-in answers what
// callers of a library's description use: the library's attributes and
// documentation, its types with their attributes, documentation and member
// names, the interfaces a class implements and an interface's base, and the
// library that contains a type. Member descriptions (FUNCDESC, VARDESC),
// type-info binding (ITypeComp), ITypeInfo::Invoke and the name searches of
// ITypeLib are not kept: those methods answer E_NOTIMPL.
//
// Types that the library names but another library defines (see "external"
// in typelib_text.h) have a type information with their name and identifier
// only; their containing library cannot be loaded (TYPE_E_CANTLOADLIBRARY).
//
// Registration writes what Windows writes under HKEY_CLASSES_ROOT, with the
// version in hexadecimal ("1.0"), the locale in hexadecimal ("409", "0") and
// the system kind as "win32" or "win64" (the stand-in's libraries are of the
// kind of the process: SYS_WIN64 with 64-bit pointers):
//   TypeLib\{libid}\<version>                 default: the library's help string
//                                             (its name when it has none)
//   TypeLib\{libid}\<version>\FLAGS           default: the library flags, decimal
//   TypeLib\{libid}\<version>\HELPDIR         default: the help folder ("" for none)
//   TypeLib\{libid}\<version>\<lcid>\<syskind> default: the library's full path
// and for each interface that is OLE-automation compatible or dual, and each
// dispatch interface, of the library itself:
//   Interface\{iid}                           default: the interface's name
//   Interface\{iid}\ProxyStubClsid            default: the universal marshaler's class
//   Interface\{iid}\ProxyStubClsid32          (the same)
//   Interface\{iid}\TypeLib                   default: {libid}; "Version": <version>
#pragma once

#include "platform/com_impl.h"
#include "platform/dispatch.h"
#include "platform/types.h"

#ifdef _WIN32
#include <ocidl.h>
#else

using HREFTYPE = DWORD;
using MEMBERID = DISPID;
#define MEMBERID_NIL DISPID_UNKNOWN

#define TYPE_E_INVDATAREAD _HRESULT_TYPEDEF_(0x80028018L)
#define TYPE_E_UNSUPFORMAT _HRESULT_TYPEDEF_(0x80028019L)
#define TYPE_E_REGISTRYACCESS _HRESULT_TYPEDEF_(0x8002801CL)
#define TYPE_E_LIBNOTREGISTERED _HRESULT_TYPEDEF_(0x8002801DL)
#define TYPE_E_ELEMENTNOTFOUND _HRESULT_TYPEDEF_(0x8002802BL)
#define TYPE_E_CANTLOADLIBRARY _HRESULT_TYPEDEF_(0x80029C4AL)

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
    TKIND_ALIAS = 6,
    TKIND_UNION = 7,
    TKIND_MAX = 8,
};

enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8,
};

enum REGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 };

enum LIBFLAGS {
    LIBFLAG_FRESTRICTED = 0x1,
    LIBFLAG_FCONTROL = 0x2,
    LIBFLAG_FHIDDEN = 0x4,
    LIBFLAG_FHASDISKIMAGE = 0x8,
};

enum TYPEFLAGS {
    TYPEFLAG_FAPPOBJECT = 0x1,
    TYPEFLAG_FCANCREATE = 0x2,
    TYPEFLAG_FLICENSED = 0x4,
    TYPEFLAG_FPREDECLID = 0x8,
    TYPEFLAG_FHIDDEN = 0x10,
    TYPEFLAG_FCONTROL = 0x20,
    TYPEFLAG_FDUAL = 0x40,
    TYPEFLAG_FNONEXTENSIBLE = 0x80,
    TYPEFLAG_FOLEAUTOMATION = 0x100,
    TYPEFLAG_FRESTRICTED = 0x200,
    TYPEFLAG_FAGGREGATABLE = 0x400,
    TYPEFLAG_FREPLACEABLE = 0x800,
    TYPEFLAG_FDISPATCHABLE = 0x1000,
    TYPEFLAG_FREVERSEBIND = 0x2000,
    TYPEFLAG_FPROXY = 0x4000,
};

#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define IMPLTYPEFLAG_FRESTRICTED 0x4
#define IMPLTYPEFLAG_FDEFAULTVTABLE 0x8

struct ARRAYDESC;
struct FUNCDESC;
struct VARDESC;
struct ITypeComp;
struct ITypeLib;

struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;
        ARRAYDESC* lpadesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
};

struct IDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
};

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

extern "C" const IID IID_ITypeInfo;
extern "C" const IID IID_ITypeLib;

// Out-parameters that a caller does not want may be null throughout.
struct ITypeInfo : IUnknown {
    // The attributes, to be given back with ReleaseTypeAttr.
    STDMETHOD(GetTypeAttr)(TYPEATTR** ppTypeAttr) = 0;
    STDMETHOD(GetTypeComp)(ITypeComp** ppTComp) = 0;
    STDMETHOD(GetFuncDesc)(UINT index, FUNCDESC** ppFuncDesc) = 0;
    STDMETHOD(GetVarDesc)(UINT index, VARDESC** ppVarDesc) = 0;
    // The member's name (at most one name: parameters are not kept).
    STDMETHOD(GetNames)(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
    // A class's index-th implemented interface, or an interface's base (index 0).
    STDMETHOD(GetRefTypeOfImplType)(UINT index, HREFTYPE* pRefType) = 0;
    STDMETHOD(GetImplTypeFlags)(UINT index, INT* pImplTypeFlags) = 0;
    // The member's identifier by name (without regard to case); parameter
    // names are not kept (DISP_E_UNKNOWNNAME).
    STDMETHOD(GetIDsOfNames)(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    STDMETHOD(Invoke)
    (PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
     UINT* puArgErr) = 0;
    // MEMBERID_NIL: the type's own documentation; else the member's.
    STDMETHOD(GetDocumentation)
    (MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    STDMETHOD(GetDllEntry)
    (MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName, WORD* pwOrdinal) = 0;
    STDMETHOD(GetRefTypeInfo)(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
    STDMETHOD(AddressOfMember)(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) = 0;
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
    STDMETHOD(GetMops)(MEMBERID memid, BSTR* pBstrMops) = 0;
    STDMETHOD(GetContainingTypeLib)(ITypeLib** ppTLib, UINT* pIndex) = 0;
    STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* pTypeAttr) = 0;
    STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* pFuncDesc) = 0;
    STDMETHOD_(void, ReleaseVarDesc)(VARDESC* pVarDesc) = 0;

protected:
    ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
    STDMETHOD_(UINT, GetTypeInfoCount)() = 0;
    STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** ppTInfo) = 0;
    STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* pTKind) = 0;
    STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** ppTinfo) = 0;
    // The attributes, to be given back with ReleaseTLibAttr.
    STDMETHOD(GetLibAttr)(TLIBATTR** ppTLibAttr) = 0;
    STDMETHOD(GetTypeComp)(ITypeComp** ppTComp) = 0;
    // index -1: the library's own documentation; else the index-th type's.
    STDMETHOD(GetDocumentation)
    (INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    STDMETHOD(IsName)(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
    STDMETHOD(FindName)
    (LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound) = 0;
    STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* pTLibAttr) = 0;

protected:
    ~ITypeLib() = default;
};

#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1

struct IProvideClassInfo : IUnknown {
    STDMETHOD(GetClassInfo)(ITypeInfo** ppTI) = 0;

protected:
    ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    STDMETHOD(GetGUID)(DWORD dwGuidKind, GUID* pGUID) = 0;

protected:
    ~IProvideClassInfo2() = default;
};

// LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib).
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// Loads the type library of a file: a type-library text, or the resource
// TYPELIB 1 of a library (which is loaded for the time of the call). With
// REGKIND_REGISTER the library is also registered under its full path
// (without help folder); REGKIND_DEFAULT registers nothing here. E_POINTER
// for a null pptlib, E_INVALIDARG for a null file name,
// TYPE_E_CANTLOADLIBRARY when there is no such file or no type library in it,
// TYPE_E_UNSUPFORMAT when the text is malformed.
HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
// Loads the registered type library of that identifier: the version with the
// same major and the highest minor version not below wVerMinor; the locale
// lcid, else its primary language, else neutral (0).
// TYPE_E_LIBNOTREGISTERED when none is registered; else as LoadTypeLibEx.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
// Writes the keys above. E_INVALIDARG for a null library or path,
// TYPE_E_REGISTRYACCESS when the registry refuses a write; the library's own
// failures as they come.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes the library's registration for that locale and system kind, then
// the keys of its interfaces (those whose TypeLib key names the library and
// version), the version key when no other locale is registered under it and
// the library's key when no other version is. TYPE_E_REGISTRYACCESS when the
// library is not registered for that locale and system kind.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);

#endif  // _WIN32

namespace kvx {
template <>
inline const IID& kIidOf<ITypeInfo> = IID_ITypeInfo;
template <>
inline const IID& kIidOf<ITypeLib> = IID_ITypeLib;
template <>
inline const IID& kIidOf<IProvideClassInfo> = IID_IProvideClassInfo;
template <>
inline const IID& kIidOf<IProvideClassInfo2> = IID_IProvideClassInfo2;
}  // namespace kvx
