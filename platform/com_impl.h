// The implementing side of IUnknown: the interface-identifier trait kIidOf,
// the reference counting and QueryInterface of an object that offers a list
// of interfaces (ComImpl), and creation of such an object (MakeComObject).
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/types.h"

namespace kvx {

// The interface identifier of an interface type. Each interface has a
// specialization, declared beside the interface. A reference, since the
// system's identifiers are not constant expressions.
template <class T>
inline constexpr bool kNoIid = true;
template <class T>
inline const IID& kIidOf = []() -> const IID& {
    static_assert(!kNoIid<T>, "kIidOf needs a specialization for this interface");
    return GUID_NULL;
}();
template <>
inline const IID& kIidOf<IUnknown> = IID_IUnknown;

// IUnknown for an object that derives from the interfaces First, Rest...:
// an atomic reference count that starts at 1 (the creator's reference), the
// object deleted by its last Release, and QueryInterface answering IUnknown
// (through First) and each listed interface. A subclass may withhold an
// interface by overriding Offers.
template <class First, class... Rest>
class ComImpl : public First, public Rest... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (Offers(riid)) {
            (void)(Match<First>(riid, ppv) || ... || Match<Rest>(riid, ppv));
        }
        if (!*ppv) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    ComImpl() = default;
    virtual ~ComImpl() = default;
    // Whether QueryInterface hands out the listed interface riid (never
    // asked for IUnknown).
    virtual bool Offers(REFIID) const { return true; }

private:
    template <class Itf>
    bool Match(REFIID riid, void** ppv)
    {
        if (riid != kIidOf<Itf>) {
            return false;
        }
        *ppv = static_cast<Itf*>(this);
        return true;
    }

    std::atomic<ULONG> refs_{1};
};

// Creates a T (reference count 1) from args and hands it out as Itf: E_POINTER
// for a null out, E_OUTOFMEMORY (and null) when it cannot be allocated.
template <class T, class Itf, class... Args>
HRESULT MakeComObject(Itf** out, Args&&... args)
{
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    T* object = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!object) {
        return E_OUTOFMEMORY;
    }
    *out = object;
    return S_OK;
}

}  // namespace kvx
