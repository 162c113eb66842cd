// RAII owners for BSTR, VARIANT and interface pointers.
#pragma once

#include <memory>
#include <utility>

#include "platform/oleauto.h"
#include "platform/text.h"

namespace kvx {

// Owns one BSTR (null means empty).
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const OLECHAR* s) : p_(s ? SysAllocString(s) : nullptr) {}
    explicit Bstr(WStringView s) : p_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    Bstr(const Bstr& o) : p_(o.p_ ? SysAllocStringLen(o.p_, SysStringLen(o.p_)) : nullptr) {}
    Bstr(Bstr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Bstr& operator=(Bstr o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Bstr() { SysFreeString(p_); }

    BSTR get() const { return p_; }
    operator BSTR() const { return p_; }
    UINT Length() const { return SysStringLen(p_); }
    bool Empty() const { return Length() == 0; }
    WStringView View() const { return WStringView(p_ ? p_ : OLESTR(""), Length()); }
    WString Str() const { return WString(View()); }
    // Frees the current string and returns the slot for an out parameter.
    BSTR* Out()
    {
        Reset();
        return &p_;
    }
    void Reset(BSTR p = nullptr)
    {
        SysFreeString(p_);
        p_ = p;
    }
    void Attach(BSTR p) { Reset(p); }
    [[nodiscard]] BSTR Detach() { return std::exchange(p_, nullptr); }
    // A copy for a caller that takes ownership (null stays null).
    [[nodiscard]] BSTR Copy() const { return p_ ? SysAllocStringLen(p_, Length()) : nullptr; }

private:
    BSTR p_ = nullptr;
};

// Owns one VARIANT; cleared on destruction.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant& o) : Variant() { VariantCopy(&v_, &o.v_); }
    Variant& operator=(const Variant& o)
    {
        if (this != std::addressof(o)) {
            VariantCopy(&v_, &o.v_);
        }
        return *this;
    }
    ~Variant() { VariantClear(&v_); }

    VARIANT* operator&() { return &v_; }
    const VARIANT* operator&() const { return &v_; }
    VARIANT& get() { return v_; }
    const VARIANT& get() const { return v_; }
    VARIANT* ptr() { return &v_; }
    const VARIANT* ptr() const { return &v_; }
    VARTYPE vt() const { return v_.vt; }
    void Clear() { VariantClear(&v_); }

private:
    VARIANT v_;
};

// Holds one reference to a COM interface.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : p_(p)  // NOLINT: implicit by design, AddRefs
    {
        if (p_) {
            p_->AddRef();
        }
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void Reset()
    {
        if (T* p = std::exchange(p_, nullptr)) {
            p->Release();
        }
    }
    // Takes over a reference without AddRef.
    void Attach(T* p)
    {
        Reset();
        p_ = p;
    }
    [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }
    // Releases the current reference and returns the slot for an out parameter.
    T** Out()
    {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }

private:
    T* p_ = nullptr;
};

}  // namespace kvx

// Returns from the enclosing function when hr is a failure.
#define KVX_RETURN_IF_FAILED(expr)      \
    do {                                \
        const HRESULT kvx_hr_ = (expr); \
        if (FAILED(kvx_hr_)) {          \
            return kvx_hr_;             \
        }                               \
    } while (0)
