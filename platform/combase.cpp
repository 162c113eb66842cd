// COM base services of the stand-in: task memory, GUID text and the ProgID
// look-ups in HKEY_CLASSES_ROOT.
#include "platform/combase.h"

#ifndef _WIN32

#include <cstdlib>
#include <cstring>

#include "platform/registry.h"
#include "platform/text.h"

namespace {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters.
constexpr int kGuidTextLength = 38;

// Where each byte of the GUID, in the order Data1 (most significant first),
// Data2, Data3, Data4[0..7], starts in the braced text.
constexpr int kBytePositions[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
// Together with kBytePositions these cover indexes 1 to 36 of the text; the braces take 0 and 37.
constexpr int kDashPositions[4] = {9, 14, 19, 24};

// Takes the numeric fields apart by shifting rather than by copying memory, so the result is in
// text order whatever the machine's byte order: Data1 0x12345678 gives 12 34 56 78. Data4 is
// already a byte array and is copied as it stands.
void GuidBytes(const GUID& guid, std::uint8_t (&bytes)[16])
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(guid.Data1 >> (24 - 8 * i));
    }
    bytes[4] = static_cast<std::uint8_t>(guid.Data2 >> 8);
    bytes[5] = static_cast<std::uint8_t>(guid.Data2);
    bytes[6] = static_cast<std::uint8_t>(guid.Data3 >> 8);
    bytes[7] = static_cast<std::uint8_t>(guid.Data3);
    std::memcpy(bytes + 8, guid.Data4, 8);
}

// The inverse of GuidBytes. Data1 is built up by shifting, so it has to start from zero.
GUID GuidOf(const std::uint8_t (&bytes)[16])
{
    GUID guid{};
    for (int i = 0; i < 4; ++i) {
        guid.Data1 = (guid.Data1 << 8) | bytes[i];
    }
    guid.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return guid;
}

// The value of a hex digit in either case, or -1 for any other character, so callers need only
// test the sign.
int HexValue(OLECHAR c)
{
    if (c >= OLESTR('0') && c <= OLESTR('9')) {
        return c - OLESTR('0');
    }
    if (c >= OLESTR('a') && c <= OLESTR('f')) {
        return c - OLESTR('a') + 10;
    }
    if (c >= OLESTR('A') && c <= OLESTR('F')) {
        return c - OLESTR('A') + 10;
    }
    return -1;
}

// The braced form exactly (either case), nothing before or after it.
bool ParseBracedGuid(kvx::WStringView text, GUID* guid)
{
    // The length is tested first: front() and back() need a non-empty view, and the fixed
    // positions used below all lie within 38 characters.
    if (text.size() != kGuidTextLength || text.front() != OLESTR('{') || text.back() != OLESTR('}')) {
        return false;
    }
    for (int dash : kDashPositions) {
        if (text[dash] != OLESTR('-')) {
            return false;
        }
    }
    // The digits are gathered here so that *guid is written only once the whole text has proved
    // valid. CLSIDFromString relies on this to leave CLSID_NULL behind on failure.
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        const int high = HexValue(text[kBytePositions[i]]);
        const int low = HexValue(text[kBytePositions[i] + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // For example, "7F" gives 7 * 16 + 15 = 127.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    *guid = GuidOf(bytes);
    return true;
}

}  // namespace

// malloc(0) may return null, which a caller would take for a lack of memory, so an empty request
// asks for one byte.
LPVOID CoTaskMemAlloc(size_t cb) { return std::malloc(cb == 0 ? 1 : cb); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

// A size of 0 also becomes 1 here, since realloc to zero bytes may free the block. When it fails,
// the old block stays valid and still belongs to the caller.
LPVOID CoTaskMemRealloc(LPVOID pv, size_t cb) { return std::realloc(pv, cb == 0 ? 1 : cb); }

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    static constexpr OLECHAR kHex[] = OLESTR("0123456789ABCDEF");
    // The text and its terminator need 39 characters; with less room nothing is written.
    if (!lpsz || cchMax < kGuidTextLength + 1) {
        return 0;
    }
    std::uint8_t bytes[16];
    GuidBytes(rguid, bytes);
    lpsz[0] = OLESTR('{');
    for (int dash : kDashPositions) {
        lpsz[dash] = OLESTR('-');
    }
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first: 0xAF becomes 'A', then 'F'.
        lpsz[kBytePositions[i]] = kHex[bytes[i] >> 4];
        lpsz[kBytePositions[i] + 1] = kHex[bytes[i] & 0xF];
    }
    lpsz[kGuidTextLength - 1] = OLESTR('}');
    lpsz[kGuidTextLength] = OLESTR('\0');
    return kGuidTextLength + 1;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid)
{
    if (!pclsid) {
        return E_INVALIDARG;
    }
    *pclsid = CLSID_NULL;
    if (!lpsz) {
        return S_OK;  // no text reads as CLSID_NULL
    }
    const kvx::WStringView text = kvx::OleView(lpsz);
    // An opening brace settles the reading: malformed braced text fails here and is never looked
    // up as a ProgID.
    if (!text.empty() && text.front() == OLESTR('{')) {
        return ParseBracedGuid(text, pclsid) ? S_OK : CO_E_CLASSSTRING;
    }
    return SUCCEEDED(CLSIDFromProgID(lpsz, pclsid)) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (!lplpszProgID) {
        return E_INVALIDARG;
    }
    *lplpszProgID = nullptr;
    const kvx::WString path = OLESTR("CLSID\\") + kvx::GuidText(clsid) + OLESTR("\\ProgID");
    kvx::WString progId;
    if (kvx::registry::QueryString(HKEY_CLASSES_ROOT, path.c_str(), nullptr, &progId) != ERROR_SUCCESS ||
        progId.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    // The size is in bytes, with one more character for the terminator that the copy below
    // includes.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((progId.size() + 1) * sizeof(OLECHAR)));
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, progId.c_str(), (progId.size() + 1) * sizeof(OLECHAR));
    *lplpszProgID = copy;
    return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid)
{
    if (!lpszProgID || !lpclsid) {
        return E_INVALIDARG;
    }
    *lpclsid = CLSID_NULL;
    const kvx::WStringView progId = kvx::OleView(lpszProgID);
    // A backslash would turn the name into a path to a deeper key, so such text is refused before
    // the registry is read.
    if (progId.empty() || progId.find(OLESTR('\\')) != kvx::WStringView::npos) {
        return CO_E_CLASSSTRING;
    }
    const kvx::WString path = kvx::WString(progId) + OLESTR("\\CLSID");
    kvx::WString text;
    GUID clsid{};
    // The value is parsed as a braced GUID directly, not through CLSIDFromString, so a value that
    // names another ProgID is not followed and the two functions cannot call each other endlessly.
    if (kvx::registry::QueryString(HKEY_CLASSES_ROOT, path.c_str(), nullptr, &text) != ERROR_SUCCESS ||
        !ParseBracedGuid(text, &clsid)) {
        return CO_E_CLASSSTRING;
    }
    *lpclsid = clsid;
    return S_OK;
}

#endif  // _WIN32

namespace kvx {

WString GuidText(REFGUID guid)
{
    OLECHAR text[39];
    // The count includes the terminator, so 39 written gives a string of 38 characters; 0 gives an
    // empty one.
    const int written = StringFromGUID2(guid, text, 39);
    return WString(text, written > 0 ? static_cast<size_t>(written - 1) : 0);
}

bool ParseGuid(WStringView text, GUID* guid)
{
    // Without this test CLSIDFromString would take the text for a ProgID and search the registry.
    if (text.empty() || text.front() != OLESTR('{')) {
        return false;
    }
    // A view need not end in a null character, which CLSIDFromString needs to find the end of the
    // text.
    const WString terminated(text);
    return SUCCEEDED(CLSIDFromString(terminated.c_str(), guid));
}

}  // namespace kvx
