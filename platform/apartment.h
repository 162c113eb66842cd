// The calling thread's COM apartment: CoInitializeEx, CoInitialize and
// CoUninitialize.
//
// Each thread keeps a count of its successful initialisations and the kind of
// apartment it entered with the first one. The first call enters the
// apartment (S_OK); later calls for the same kind count once more (S_FALSE);
// a call for the other kind while the count is above zero is refused with
// RPC_E_CHANGED_MODE and does not count. Each CoUninitialize undoes one
// counted call; the thread leaves its apartment when the count is back at
// zero. The object-creation functions do not require an apartment here.
#pragma once

#include "platform/types.h"

#ifndef _WIN32

enum COINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

#define RPC_E_CHANGED_MODE _HRESULT_TYPEDEF_(0x80010106L)

// E_INVALIDARG for a non-null pvReserved or a flag outside COINIT.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// CoInitializeEx for a single-threaded apartment.
HRESULT CoInitialize(LPVOID pvReserved);
// Undoes one counted initialisation of the calling thread; nothing when it
// has none.
void CoUninitialize();

namespace kvx::com {

// The calling thread's count of initialisations not yet undone.
ULONG ThreadInitCount();

}  // namespace kvx::com

#endif  // _WIN32
