// BSTR and VARIANT functions of OLE Automation.
#include "platform/oleauto.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/owners.h"
#include "platform/safearray.h"
#include "platform/text.h"

#ifndef _WIN32

// ---- BSTR -------------------------------------------------------------------
namespace {

constexpr size_t kPrefix = sizeof(std::uint32_t);
// The largest byte length the 32-bit prefix can describe, leaving room for
// the terminator so that the block size never wraps.
constexpr size_t kMaxBstrBytes = 0x7FFFFFF0u;

// Allocates a BSTR of byteLen bytes, copying src (byteLen bytes) when given
// and zeroing the content otherwise. The text is followed by a zero OLECHAR
// on an OLECHAR boundary, even for an odd byte length.
BSTR AllocBytes(const void* src, size_t byteLen)
{
    if (byteLen > kMaxBstrBytes) {
        return nullptr;
    }
    const size_t padded = (byteLen + 1) & ~size_t{1};  // up to a whole OLECHAR
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + padded + sizeof(OLECHAR)));
    if (!block) {
        return nullptr;
    }
    const auto prefix = static_cast<std::uint32_t>(byteLen);
    std::memcpy(block, &prefix, kPrefix);
    unsigned char* text = block + kPrefix;
    if (src) {
        std::memcpy(text, src, byteLen);
    } else {
        std::memset(text, 0, byteLen);
    }
    std::memset(text + byteLen, 0, padded - byteLen + sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(text);
}

unsigned char* BlockOf(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - kPrefix; }

}  // namespace

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz) {
        return nullptr;
    }
    return AllocBytes(psz, kvx::OleLen(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) { return AllocBytes(strIn, size_t{ui} * sizeof(OLECHAR)); }

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!pbstr) {
        return FALSE;
    }
    // The new copy is made before the old string is freed: psz may point
    // into it.
    BSTR copy = AllocBytes(psz, kvx::OleLen(psz) * sizeof(OLECHAR));
    if (!copy) {
        return FALSE;
    }
    SysFreeString(*pbstr);
    *pbstr = copy;
    return TRUE;
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString) {
        std::free(BlockOf(bstrString));
    }
}

UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr) {
        return 0;
    }
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, BlockOf(bstr), kPrefix);
    return prefix;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

// ---- VARIANT ----------------------------------------------------------------
namespace {

// The base types a VARIANT may hold (bits outside VT_TYPEMASK aside).
bool IsValidBaseType(VARTYPE base) { return base <= VT_DECIMAL || (base >= VT_I1 && base <= VT_UINT); }

// A type a VARIANT may hold: a valid base type, optionally as an array or a
// reference; empty and null exist only as plain values, a VARIANT only
// inside an array or behind a reference.
bool IsValidVarType(VARTYPE vt)
{
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE flags = vt & ~VARTYPE{VT_TYPEMASK};
    if ((flags & ~VARTYPE{VT_ARRAY | VT_BYREF}) != 0 || !IsValidBaseType(base)) {
        return false;
    }
    if (flags == 0) {
        return base != VT_VARIANT;
    }
    return base != VT_EMPTY && base != VT_NULL;
}

}  // namespace

void VariantInit(VARIANTARG* pvarg)
{
    if (!pvarg) {
        return;
    }
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = 0;
    pvarg->wReserved2 = 0;
    pvarg->wReserved3 = 0;
    pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg) {
        return E_INVALIDARG;
    }
    if (!IsValidVarType(pvarg->vt)) {
        return DISP_E_BADVARTYPE;
    }
    // A reference does not own what it points at.
    if ((pvarg->vt & VT_BYREF) == 0) {
        if (pvarg->vt & VT_ARRAY) {
            if (pvarg->parray) {
                KVX_RETURN_IF_FAILED(SafeArrayDestroy(pvarg->parray));
            }
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
            // IDispatch derives from IUnknown alone, so both members hold
            // the same IUnknown pointer.
            if (pvarg->punkVal) {
                pvarg->punkVal->Release();
            }
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

namespace {

// Makes dest an independent copy of src (dest is treated as raw memory).
HRESULT CopyInto(VARIANT& dest, const VARIANT& src)
{
    VARIANT tmp = src;
    if ((src.vt & VT_BYREF) == 0) {
        if (src.vt & VT_ARRAY) {
            tmp.parray = nullptr;
            if (src.parray) {
                const HRESULT hr = SafeArrayCopy(src.parray, &tmp.parray);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        } else if (src.vt == VT_BSTR) {
            if (src.bstrVal) {
                tmp.bstrVal =
                    SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src.bstrVal), SysStringByteLen(src.bstrVal));
                if (!tmp.bstrVal) {
                    return E_OUTOFMEMORY;
                }
            }
        } else if (src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) {
            if (src.punkVal) {
                src.punkVal->AddRef();
            }
        }
    }
    dest = tmp;
    return S_OK;
}

// Replaces the content of dest by value (which dest takes over); value is
// cleared instead when dest cannot be cleared.
HRESULT Assign(VARIANT& dest, VARIANT& value)
{
    const HRESULT hr = VariantClear(&dest);
    if (FAILED(hr)) {
        VariantClear(&value);
        return hr;
    }
    dest = value;
    return S_OK;
}

}  // namespace

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (!pvargDest || !pvargSrc) {
        return E_INVALIDARG;
    }
    if (!IsValidVarType(pvargSrc->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (pvargDest == pvargSrc) {
        return S_OK;
    }
    // Copy first, so that a failed copy leaves dest as it was and a source
    // held inside dest's own data survives the clear.
    VARIANT copy;
    KVX_RETURN_IF_FAILED(CopyInto(copy, *pvargSrc));
    return Assign(*pvargDest, copy);
}

// ---- VariantChangeType -------------------------------------------------------
namespace {

using Text = std::basic_string_view<OLECHAR>;

// The text of a BSTR as the conversions read it: up to the first zero.
Text TextOf(BSTR s) { return kvx::OleView(s); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal order of magnitude of an (out-of-range) number in plain
// decimal-with-exponent form: > 0 for huge numbers, <= 0 for tiny ones.
long long MagnitudeOf(std::string_view digits)
{
    long long magnitude = 0;
    bool seenNonZero = false;
    bool afterPoint = false;
    size_t i = 0;
    for (; i < digits.size() && digits[i] != 'e' && digits[i] != 'E'; ++i) {
        const char c = digits[i];
        if (c == '.') {
            afterPoint = true;
        } else if (!seenNonZero && c == '0') {
            if (afterPoint) {
                --magnitude;
            }
        } else if (!seenNonZero) {
            seenNonZero = true;
            if (!afterPoint) {
                ++magnitude;
            }
        } else if (!afterPoint) {
            ++magnitude;
        }
    }
    if (i < digits.size()) {
        long long exponent = 0;
        bool negative = false;
        for (++i; i < digits.size(); ++i) {
            if (digits[i] == '-') {
                negative = true;
            } else if (IsDigit(digits[i]) && exponent < 1000000) {
                exponent = exponent * 10 + (digits[i] - '0');
            }
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

// Parses a decimal number: optional blanks, an optional sign, digits with an
// optional '.', an optional exponent, optional blanks.
HRESULT ParseNumber(Text text, double& out)
{
    text = kvx::TrimBlanks(text);
    std::string ascii;
    ascii.reserve(text.size());
    for (const OLECHAR c : text) {
        if (c > 0x7F) {
            return DISP_E_TYPEMISMATCH;
        }
        ascii.push_back(static_cast<char>(c));
    }
    std::string_view body = ascii;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // from_chars also reads "inf", "nan" and hexadecimal forms; only plain
    // decimal numbers are numbers here.
    if (body.empty() || !(IsDigit(body.front()) || body.front() == '.')) {
        return DISP_E_TYPEMISMATCH;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (end != body.data() + body.size() || ec == std::errc::invalid_argument) {
        return DISP_E_TYPEMISMATCH;
    }
    if (ec == std::errc::result_out_of_range) {
        if (MagnitudeOf(body) > 0) {
            return DISP_E_OVERFLOW;
        }
        value = 0;  // too small to represent: zero
    }
    out = negative ? -value : value;
    return S_OK;
}

// Rounds half to even, independent of the floating-point rounding mode.
double RoundHalfEven(double x)
{
    const double floor = std::floor(x);
    const double diff = x - floor;
    if (diff > 0.5) {
        return floor + 1;
    }
    if (diff < 0.5) {
        return floor;
    }
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// ASCII-case-insensitive match of the boolean words.
bool MatchesWord(Text text, kvx::WStringView word) { return kvx::EqualsNoCase(text, word); }

constexpr kvx::WStringView kTrueWord = OLESTR("True");
constexpr kvx::WStringView kFalseWord = OLESTR("False");

// The numeric value of a source of a supported type.
HRESULT ToDouble(const VARIANT& src, double& out)
{
    switch (src.vt) {
    case VT_EMPTY:
        out = 0;
        return S_OK;
    case VT_I2:
        out = src.iVal;
        return S_OK;
    case VT_I4:
        out = src.lVal;
        return S_OK;
    case VT_R8:
        out = src.dblVal;
        return S_OK;
    case VT_BOOL:
        out = src.boolVal ? -1.0 : 0.0;
        return S_OK;
    case VT_BSTR:
        return ParseNumber(TextOf(src.bstrVal), out);
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToInteger(const VARIANT& src, double min, double max, LONG& out)
{
    double value = 0;
    KVX_RETURN_IF_FAILED(ToDouble(src, value));
    value = RoundHalfEven(value);
    if (!(value >= min && value <= max)) {  // also refuses NaN
        return DISP_E_OVERFLOW;
    }
    out = static_cast<LONG>(value);
    return S_OK;
}

HRESULT ToBool(const VARIANT& src, VARIANT_BOOL& out)
{
    if (src.vt == VT_BSTR) {
        const Text text = kvx::TrimBlanks(TextOf(src.bstrVal));
        if (MatchesWord(text, kTrueWord) || MatchesWord(text, kFalseWord)) {
            out = MatchesWord(text, kTrueWord) ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    double value = 0;
    KVX_RETURN_IF_FAILED(ToDouble(src, value));
    out = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// A double as text: at most 15 significant digits, no trailing zeros, an
// upper-case exponent of at least two digits ("1E+20", "1.5E-07").
std::string FormatDouble(double value)
{
    if (value == 0) {
        return "0";  // also for -0
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

HRESULT ToText(const VARIANT& src, USHORT flags, BSTR& out)
{
    std::string ascii;
    switch (src.vt) {
    case VT_EMPTY:
        break;
    case VT_I2:
        ascii = std::to_string(src.iVal);
        break;
    case VT_I4:
        ascii = std::to_string(src.lVal);
        break;
    case VT_R8:
        ascii = FormatDouble(src.dblVal);
        break;
    case VT_BOOL:
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) {
            const kvx::WStringView word = src.boolVal ? kTrueWord : kFalseWord;
            out = SysAllocStringLen(word.data(), static_cast<UINT>(word.size()));
            return out ? S_OK : E_OUTOFMEMORY;
        }
        ascii = src.boolVal ? "-1" : "0";
        break;
    case VT_BSTR:
        out = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src.bstrVal), SysStringByteLen(src.bstrVal));
        return out ? S_OK : E_OUTOFMEMORY;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    const kvx::WString wide = kvx::ToWide(ascii);
    out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return out ? S_OK : E_OUTOFMEMORY;
}

// Converts src (not a reference) to vt into result.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& result)
{
    VariantInit(&result);
    switch (vt) {
    case VT_BOOL:
        KVX_RETURN_IF_FAILED(ToBool(src, result.boolVal));
        break;
    case VT_I2: {
        LONG value = 0;
        KVX_RETURN_IF_FAILED(ToInteger(src, std::numeric_limits<SHORT>::min(), std::numeric_limits<SHORT>::max(),
                                       value));
        result.iVal = static_cast<SHORT>(value);
        break;
    }
    case VT_I4:
        KVX_RETURN_IF_FAILED(ToInteger(src, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(),
                                       result.lVal));
        break;
    case VT_R8:
        KVX_RETURN_IF_FAILED(ToDouble(src, result.dblVal));
        break;
    case VT_BSTR:
        KVX_RETURN_IF_FAILED(ToText(src, flags, result.bstrVal));
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    result.vt = vt;
    return S_OK;
}

// The value a reference source points at, as a plain (non-owning) VARIANT.
HRESULT Dereference(const VARIANT& src, VARIANT& plain)
{
    VariantInit(&plain);
    if ((src.vt & VT_BYREF) == 0) {
        plain = src;
        return S_OK;
    }
    if (!src.byref) {
        return E_INVALIDARG;
    }
    const VARTYPE base = src.vt & ~VARTYPE{VT_BYREF};
    switch (base) {
    case VT_I2:
        plain.iVal = *src.piVal;
        break;
    case VT_I4:
        plain.lVal = *src.plVal;
        break;
    case VT_R8:
        plain.dblVal = *src.pdblVal;
        break;
    case VT_BOOL:
        plain.boolVal = *src.pboolVal;
        break;
    case VT_BSTR:
        plain.bstrVal = *src.pbstrVal;
        break;
    case VT_VARIANT:
        if (!IsValidVarType(src.pvarVal->vt)) {
            return DISP_E_BADVARTYPE;
        }
        if ((src.pvarVal->vt & VT_BYREF) != 0) {
            return DISP_E_TYPEMISMATCH;  // one level of reference only
        }
        plain = *src.pvarVal;
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    plain.vt = base;
    return S_OK;
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    if (!pvargDest || !pvarSrc) {
        return E_INVALIDARG;
    }
    if (!IsValidVarType(vt) || !IsValidVarType(pvarSrc->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (pvarSrc->vt == vt) {
        return VariantCopy(pvargDest, pvarSrc);
    }
    VARIANT plain;
    KVX_RETURN_IF_FAILED(Dereference(*pvarSrc, plain));
    // The result is built apart from dest, so that a failure leaves dest
    // unchanged and an in-place conversion still reads the whole source.
    VARIANT result;
    if (plain.vt == vt) {
        KVX_RETURN_IF_FAILED(CopyInto(result, plain));
    } else {
        KVX_RETURN_IF_FAILED(Convert(plain, wFlags, vt, result));
    }
    return Assign(*pvargDest, result);
}

#endif  // _WIN32
