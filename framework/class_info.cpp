// The type information of the driver's class (class_info.h).
#include "framework/class_info.h"

#include <mutex>

#include "platform/libloader.h"
#include "platform/owners.h"
#include "resources/identifiers.h"

namespace kvx {
namespace {

struct ClassInfoCache {
    std::mutex lock;
    ComPtr<ITypeInfo> info;
};

// Destroyed, with the reference it keeps, when the module is unloaded.
ClassInfoCache& Cache()
{
    static ClassInfoCache cache;
    return cache;
}

HRESULT LoadClassInfo(ComPtr<ITypeInfo>& info)
{
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadRegTypeLib(LIBID_KorvanixLib, 1, 0, 0x409, library.Out());
    if (FAILED(hr)) {
        OLECHAR path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            return hr;
        }
        hr = LoadTypeLibEx(path, REGKIND_NONE, library.Out());
        KVX_RETURN_IF_FAILED(hr);
    }
    return library->GetTypeInfoOfGuid(CLSID_Korvanix, info.Out());
}

}  // namespace

// IProvideClassInfo2 is not in the method table: its calls come here without
// an entry point, so these two check their out values themselves.
HRESULT GetDriverClassInfo(ITypeInfo** out)
{
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    ClassInfoCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (!cache.info) {
        KVX_RETURN_IF_FAILED(LoadClassInfo(cache.info));
    }
    cache.info->AddRef();
    *out = cache.info.get();
    return S_OK;
}

HRESULT GetDriverClassGuid(DWORD kind, GUID* out)
{
    if (!out) {
        return E_POINTER;
    }
    *out = GUID_NULL;
    return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_FAIL : E_INVALIDARG;
}

void ReleaseDriverClassInfo()
{
    ClassInfoCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.info.Reset();
}

}  // namespace kvx
