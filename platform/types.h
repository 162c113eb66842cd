// Basic Windows/COM types for the platform stand-in.
//
// On Windows the system headers supply all of this; elsewhere these
// definitions use the same names, values and layouts so that the driver's
// sources compile unchanged on both.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>
#else

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- scalar types -----------------------------------------------------------
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT = int;
using UINT = unsigned int;
using BOOL = int;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;
using CHAR = char;
using SCODE = LONG;
using HRESULT = LONG;
using LCID = DWORD;
using DISPID = LONG;
using PVOID = void*;
using LPVOID = void*;
using ULONG_PTR = std::uintptr_t;
using LPCSTR = const char*;
using LPSTR = char*;

#ifndef TRUE
// Guarded, as is FALSE, because another header may already have defined it.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Text of the COM platform is UTF-16, as on Windows. OLECHAR is char16_t
// here (wchar_t on Windows); never assume the size of wchar_t.
using OLECHAR = char16_t;
using WCHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using BSTR = OLECHAR*;
// Pastes the u prefix onto the literal, so OLESTR("abc") is u"abc", an array of char16_t that
// matches OLECHAR.
#define OLESTR(str) u##str

using VARIANT_BOOL = short;
// True is -1, all 16 bits set, and not 1. Comparing a VARIANT_BOOL with TRUE therefore fails for a
// true value; compare with VARIANT_FALSE instead.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI
#define STDAPI extern "C" HRESULT
// Takes only the name; the parameter list follows the macro. STDMETHOD(Foo)(int a) becomes virtual
// HRESULT Foo(int a). The form with the trailing underscore also takes the return type.
#define STDMETHOD(name) virtual HRESULT STDMETHODCALLTYPE name
#define STDMETHOD_(type, name) virtual type STDMETHODCALLTYPE name
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

// ---- HRESULT ----------------------------------------------------------------
#define _HRESULT_TYPEDEF_(sc) ((HRESULT)(sc))
// Tests the sign alone, so S_FALSE, which is 1, counts as success. Code that needs to tell it from
// S_OK must compare directly.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Severity goes to bit 31, facility to bit 16 and up, code to the low bits. The shifts are done
// unsigned because a 1 in bit 31 would not fit a signed 32-bit value. MAKE_HRESULT(1, 4, 0x200)
// gives 0x80040200.
#define MAKE_HRESULT(sev, fac, code) \
    ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | ((unsigned long)(code))))
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The mask also removes the sign bits that the right shift of a negative HRESULT brings in:
// 0x80070005 shifts to 0xFFFF8007, and the mask leaves 7, FACILITY_WIN32.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_ITF 4
#define FACILITY_WIN32 7

#define S_OK _HRESULT_TYPEDEF_(0x00000000L)
#define S_FALSE _HRESULT_TYPEDEF_(0x00000001L)
// From here on the values have bit 31 set. The cast to the signed 32-bit HRESULT makes them
// negative, which is what FAILED looks for.
#define E_UNEXPECTED _HRESULT_TYPEDEF_(0x8000FFFFL)
#define E_NOTIMPL _HRESULT_TYPEDEF_(0x80004001L)
#define E_NOINTERFACE _HRESULT_TYPEDEF_(0x80004002L)
#define E_POINTER _HRESULT_TYPEDEF_(0x80004003L)
#define E_ABORT _HRESULT_TYPEDEF_(0x80004004L)
#define E_FAIL _HRESULT_TYPEDEF_(0x80004005L)
#define E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80070005L)
#define E_HANDLE _HRESULT_TYPEDEF_(0x80070006L)
#define E_OUTOFMEMORY _HRESULT_TYPEDEF_(0x8007000EL)
#define E_INVALIDARG _HRESULT_TYPEDEF_(0x80070057L)
#define DISP_E_UNKNOWNNAME _HRESULT_TYPEDEF_(0x80020006L)
#define DISP_E_EXCEPTION _HRESULT_TYPEDEF_(0x80020009L)
#define DISP_E_TYPEMISMATCH _HRESULT_TYPEDEF_(0x80020005L)
#define DISP_E_BADVARTYPE _HRESULT_TYPEDEF_(0x80020008L)
#define DISP_E_OVERFLOW _HRESULT_TYPEDEF_(0x8002000AL)
#define DISP_E_BADINDEX _HRESULT_TYPEDEF_(0x8002000BL)
#define DISP_E_ARRAYISLOCKED _HRESULT_TYPEDEF_(0x8002000DL)
#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE _HRESULT_TYPEDEF_(0x80040111L)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154L)
#define REGDB_E_READREGDB _HRESULT_TYPEDEF_(0x80040150L)
#define CO_E_NOTINITIALIZED _HRESULT_TYPEDEF_(0x800401F0L)
#define CO_E_CLASSSTRING _HRESULT_TYPEDEF_(0x800401F3L)

// Plain Win32 codes, not HRESULTs: they are zero or positive, so SUCCEEDED would accept every one
// of them. Convert with HRESULT_FROM_WIN32 before returning one as an HRESULT.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INVALID_NAME 123L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_BADKEY 1010L

// Zero and negative values pass through unchanged, so success stays S_OK and a failed HRESULT is
// not wrapped twice. Otherwise the low 16 bits are kept and facility 7 and the failure bit are
// added: 5 becomes 0x80070005, the same as E_ACCESSDENIED.
inline constexpr HRESULT HRESULT_FROM_WIN32(long x)
{
    return (HRESULT)(x) <= 0 ? (HRESULT)(x)
                             : (HRESULT)((((unsigned long)(x)) & 0x0000FFFFUL) | (FACILITY_WIN32 << 16) | 0x80000000UL);
}

// ---- GUID -------------------------------------------------------------------
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Its fields fill it without padding, so equal identifiers are equal bytes.
static_assert(sizeof(GUID) == 16);
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// The system's identifiers are objects defined once (guids.cpp), declared as
// Windows declares them: not constant expressions.
extern "C" const GUID GUID_NULL;
// The null names are all the same object, so they compare equal to one another.
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// ---- IUnknown ---------------------------------------------------------------
extern "C" const IID IID_IUnknown;
// Interfaces of the class-information protocol; only their identifiers are
// used here.
extern "C" const IID IID_IProvideClassInfo;
extern "C" const IID IID_IProvideClassInfo2;

// The three methods must stay first and in this order, since callers reach them by their position
// in the virtual table.
struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

protected:
    // Protected, so that nobody can delete an object through an interface pointer; lifetime goes
    // through Release. It is not virtual because that would add entries to the virtual table and
    // break its layout.
    ~IUnknown() = default;
};

// ---- VARIANT and SAFEARRAY layouts -----------------------------------------
using VARTYPE = unsigned short;
// The underlying type is fixed to that of VARTYPE. The low 12 bits hold the element type and the
// high ones modify it: an array of VT_I4 is 0x2000 | 3 = 0x2003, and VT_TYPEMASK brings back 3.
enum VARENUM : unsigned short {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// One dimension. Valid indices run from lLbound to lLbound + cElements - 1, so a lower bound of 1
// with 3 elements gives 1 to 3.
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// Feature flags of a SAFEARRAY descriptor.
#define FADF_AUTO 0x0001
// Each feature is a bit of its own, so that fFeatures can hold several of them combined.
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

// The descriptor as Windows lays it out: rgsabound holds cDims bounds, the
// rightmost dimension first (reverse of the order given to SafeArrayCreate).
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    // Declared with one element but used as the start of cDims of them. A descriptor with more
    // dimensions needs storage beyond sizeof(SAFEARRAY), and copying the struct by value would
    // keep only the first bound.
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

// A declaration is enough here, since VARIANT holds only a pointer to it.
struct IDispatch;

// vt says which union member is valid, and reading another one misinterprets the bytes. The tag
// and the three reserved words fill 8 bytes, so the value starts at offset 8.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DOUBLE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        // The pointer members from here on go with VT_BYREF and refer to storage outside the
        // VARIANT: VT_BYREF | VT_I4, 0x4003, means plVal.
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        VARIANT* pvarVal;
        PVOID byref;
    };
};
using VARIANTARG = VARIANT;

#endif  // _WIN32
