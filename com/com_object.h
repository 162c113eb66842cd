// The COM object wrappers of a driver class T: the plain object
// (CComObject<T>) and, for an outer object that aggregates the driver, the
// aggregate (CComAggObject<T>) holding the driver as a contained object
// (CComContainedObject<T>) whose IUnknown goes to the outer object.
//
// T provides the object root: CreateLock(), InternalAddRef(),
// InternalRelease(), InternalFinalReleaseGuard(), FinalConstruct(),
// FinalRelease() and InternalQueryInterface(riid, ppv) over its own
// interface map (_Driver<T> and the driver class give them).
//
// Each live object holds one lock on the server module (com/module.h): it is
// taken before the object is constructed and given back only after the
// object's destructors have run, so that no thread sees the library unloadable
// while a constructor or destructor still runs in it.
#pragma once

#include <atomic>
#include <limits>
#include <new>

#include "com/module.h"
#include "platform/owners.h"
#include "platform/types.h"

namespace kvx {

namespace detail {

// A new object from make(), or null when it cannot be had: a failed
// allocation and any exception of a constructor give E_OUTOFMEMORY.
template <class Object, class Make>
HRESULT NewComObject(Make&& make, Object*& object)
{
    object = nullptr;
    try {
        object = make();
    } catch (...) {
        object = nullptr;
    }
    return object ? S_OK : E_OUTOFMEMORY;
}

// The module lock of a live object: the first base of the object, so that it
// is taken before the driver is constructed and given back after the last
// of the object's destructors has run.
class ObjectModuleLock {
protected:
    ObjectModuleLock() = default;
    ~ObjectModuleLock() = default;

private:
    com::ModuleLock moduleLock_ = com::Module().TakeLock();
};

// Creates the object lock and runs final construction on driver, with a
// reference held by hold/release around final construction. An exception of
// either gives E_OUTOFMEMORY.
template <class T, class Hold, class Release>
HRESULT ConstructDriver(T& driver, Hold&& hold, Release&& release)
{
    HRESULT hr = S_OK;
    try {
        hr = driver.CreateLock();
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        return hr;
    }
    hold();
    try {
        hr = driver.FinalConstruct();
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    release();
    return hr;
}

// The reference count that an object being destroyed is given, so that an
// AddRef/Release pair during its destruction cannot reach zero again.
inline constexpr LONG kDestroyingCount = -(std::numeric_limits<LONG>::max() / 2);

}  // namespace detail

// The object made when there is no outer object.
template <class T>
class CComObject final : private detail::ObjectModuleLock, public T {
public:
    // Creates the object with a reference count of 0; the caller queries it.
    // *out is null on failure (the object is then destroyed again).
    static HRESULT CreateInstance(CComObject** out)
    {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        CComObject* object = nullptr;
        KVX_RETURN_IF_FAILED(detail::NewComObject([] { return new (std::nothrow) CComObject(); }, object));
        const HRESULT hr = detail::ConstructDriver<T>(
            *object, [object] { object->InternalAddRef(); }, [object] { object->InternalRelease(); });
        if (FAILED(hr)) {
            object->InternalFinalReleaseGuard();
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
            this->InternalFinalReleaseGuard();
            delete this;
        }
        return count;
    }

private:
    CComObject() = default;
};

// The driver inside an aggregate: its IUnknown operations go to the outer
// object; its own interface map stays reachable through
// InternalQueryInterface.
template <class T>
class CComContainedObject final : public T {
public:
    explicit CComContainedObject(IUnknown* outer) : outer_(outer) {}
    ~CComContainedObject() override = default;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() override { return outer_->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return outer_->Release(); }

    IUnknown* Outer() const { return outer_; }

private:
    IUnknown* outer_;
};

// The object made for an outer object: its own IUnknown (the inner unknown
// the outer object holds) with its own reference count, and the contained
// driver. IUnknown is answered with the aggregate's own unknown, every other
// interface from the driver's interface map.
template <class T>
class CComAggObject final : private detail::ObjectModuleLock, public IUnknown {
public:
    // Creates the aggregate with a reference count of 0. outer must not be
    // null. *out is null on failure.
    static HRESULT CreateInstance(IUnknown* outer, CComAggObject** out)
    {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!outer) {
            return E_INVALIDARG;
        }
        CComAggObject* object = nullptr;
        KVX_RETURN_IF_FAILED(detail::NewComObject([outer] { return new (std::nothrow) CComAggObject(outer); }, object));
        const HRESULT hr = detail::ConstructDriver<T>(
            object->contained_, [object] { ++object->refCount_; }, [object] { --object->refCount_; });
        if (FAILED(hr)) {
            object->refCount_ = detail::kDestroyingCount;
            delete object;
            return hr;
        }
        *out = object;
        return S_OK;
    }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return contained_.InternalQueryInterface(riid, ppv);
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refCount_); }
    STDMETHOD_(ULONG, Release)() override
    {
        const LONG count = --refCount_;
        if (count == 0) {
            refCount_ = detail::kDestroyingCount;
            delete this;
        }
        return static_cast<ULONG>(count);
    }

    CComContainedObject<T>& Contained() { return contained_; }

private:
    explicit CComAggObject(IUnknown* outer) : contained_(outer) {}
    virtual ~CComAggObject() { contained_.FinalRelease(); }

    std::atomic<LONG> refCount_{0};
    CComContainedObject<T> contained_;
};

namespace detail {

// Queries a new object (count 0) for riid; the object is destroyed again when
// it has no such interface.
template <class Object>
HRESULT QueryNewObject(Object* object, REFIID riid, void** ppv)
{
    const ComPtr<Object> held(object);
    return held->QueryInterface(riid, ppv);
}

}  // namespace detail

// The class factory's creator: the plain object without an outer object, the
// aggregate with one (then only IUnknown may be asked for:
// CLASS_E_NOAGGREGATION otherwise). *ppv is null on every failure.
template <class T>
HRESULT CreateComObject(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (outer) {
        if (riid != IID_IUnknown) {
            return CLASS_E_NOAGGREGATION;
        }
        CComAggObject<T>* aggregate = nullptr;
        KVX_RETURN_IF_FAILED(CComAggObject<T>::CreateInstance(outer, &aggregate));
        return detail::QueryNewObject(aggregate, riid, ppv);
    }
    CComObject<T>* object = nullptr;
    KVX_RETURN_IF_FAILED(CComObject<T>::CreateInstance(&object));
    return detail::QueryNewObject(object, riid, ppv);
}

}  // namespace kvx
