// Per-thread apartment state behind CoInitializeEx and CoUninitialize.
#include "platform/apartment.h"

#ifndef _WIN32

namespace {

// The multithreaded kind has the value 0 and so no bit here: it is asked for by leaving out
// COINIT_APARTMENTTHREADED.
constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

struct Apartment {
    ULONG count = 0;
    bool singleThreaded = false;  // the kind entered, while count > 0
};

thread_local Apartment apartment;

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved || (dwCoInit & ~kKnownFlags) != 0) {
        return E_INVALIDARG;
    }
    // Only this bit decides the kind, so 0x2 followed by 0x6 is a repeat and gives S_FALSE.
    const bool singleThreaded = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
    if (apartment.count == 0) {
        apartment.singleThreaded = singleThreaded;
        apartment.count = 1;
        return S_OK;
    }
    if (apartment.singleThreaded != singleThreaded) {
        return RPC_E_CHANGED_MODE;
    }
    ++apartment.count;
    return S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    // The count is unsigned; an unmatched call at zero would wrap it to its largest value.
    if (apartment.count > 0) {
        --apartment.count;
    }
}

namespace kvx::com {

ULONG ThreadInitCount() { return apartment.count; }

}  // namespace kvx::com

#endif  // _WIN32
