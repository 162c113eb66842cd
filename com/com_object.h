// The COM object wrapper of a driver class: reference counting over the
// driver's object root, creation with final construction, destruction with
// final release.
#pragma once

#include <new>

#include "platform/types.h"

namespace kvx {

template <class T>
class CComObject final : public T {
public:
    // Creates the object with a reference count of 0; the caller queries it.
    static HRESULT CreateInstance(CComObject** out)
    {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        auto* object = new (std::nothrow) CComObject();
        if (!object) {
            return E_OUTOFMEMORY;
        }
        HRESULT hr = object->CreateLock();
        if (SUCCEEDED(hr)) {
            object->InternalAddRef();
            hr = object->FinalConstruct();
            object->InternalRelease();
        }
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        *out = object;
        return S_OK;
    }

    ~CComObject() override { this->FinalRelease(); }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return this->InternalQueryInterface(riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0) {
            delete this;
        }
        return count;
    }

private:
    CComObject() = default;
};

}  // namespace kvx
