// The process's global interface table.
#include "platform/globaltable.h"

#ifndef _WIN32

#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/owners.h"

namespace {

// Keeps registered interfaces alive under numeric cookies and answers a lookup by asking the held
// object for the wanted interface. One mutex guards the map and the cookie counter. QueryInterface
// and the release on revocation run outside it, so an object's own code may call back into the
// table without deadlock. TheTable makes the single instance that the two kvx::com functions use.
class GlobalInterfaceTable final : public kvx::ComImpl<IGlobalInterfaceTable> {
public:
    STDMETHOD(RegisterInterfaceInGlobal)(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override
    {
        if (!pUnk || !pdwCookie) {
            return E_INVALIDARG;
        }
        *pdwCookie = 0;
        // Declared before the lock, so when no cookie is left the reference is released after the
        // mutex is unlocked.
        kvx::ComPtr<IUnknown> held;
        KVX_RETURN_IF_FAILED(pUnk->QueryInterface(riid, held.OutVoid()));
        if (!held) {
            return E_NOINTERFACE;
        }
        std::lock_guard lock(mutex_);
        // The counter wraps to 0 after 0xFFFFFFFF. From then on every registration is refused,
        // even after revocations, so a cookie is never used twice.
        if (nextCookie_ == 0) {
            return E_OUTOFMEMORY;  // every cookie has been handed out
        }
        try {
            // The cookie is stored and the counter advanced only after this insertion succeeds, so
            // a failed allocation uses up no cookie and leaves *pdwCookie at 0.
            entries_.emplace(nextCookie_, std::move(held));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        *pdwCookie = nextCookie_++;
        return S_OK;
    }

    STDMETHOD(RevokeInterfaceFromGlobal)(DWORD dwCookie) override
    {
        kvx::ComPtr<IUnknown> revoked;  // released after the lock: the object may go
        {
            std::lock_guard lock(mutex_);
            const auto it = entries_.find(dwCookie);
            if (it == entries_.end()) {
                return E_INVALIDARG;
            }
            revoked = std::move(it->second);
            entries_.erase(it);
        }
        return S_OK;
    }

    STDMETHOD(GetInterfaceFromGlobal)(DWORD dwCookie, REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_INVALIDARG;
        }
        *ppv = nullptr;
        kvx::ComPtr<IUnknown> held;
        {
            std::lock_guard lock(mutex_);
            const auto it = entries_.find(dwCookie);
            if (it == entries_.end()) {
                return E_INVALIDARG;
            }
            // The copy holds its own reference, so a revocation on another thread cannot destroy
            // the object before the QueryInterface below.
            held = it->second;
        }
        return held->QueryInterface(riid, ppv);
    }

    size_t Count()
    {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    std::mutex mutex_;
    std::unordered_map<DWORD, kvx::ComPtr<IUnknown>> entries_;
    DWORD nextCookie_ = 0x100;
};

GlobalInterfaceTable& TheTable()
{
    // Kept until the process ends, with its first reference: releases by
    // clients never destroy it, and objects registered until then stay so.
    static GlobalInterfaceTable* const table = new GlobalInterfaceTable;
    return *table;
}

}  // namespace

namespace kvx::com {

HRESULT CreateStdGlobalInterfaceTable(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    return TheTable().QueryInterface(riid, ppv);
}

size_t GlobalInterfaceCount() { return TheTable().Count(); }

}  // namespace kvx::com

#endif  // _WIN32
