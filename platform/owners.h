// RAII owners: a generic owner of a handle and its close function with
// aliases for the platform's handles, BSTR, VARIANT, interface pointers and
// the data of a SAFEARRAY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>

#include "platform/combase.h"
#include "platform/oleauto.h"
#include "platform/registry.h"
#include "platform/safearray.h"
#include "platform/text.h"

// Returns from the enclosing function when hr is a failure.
#define KVX_RETURN_IF_FAILED(expr) \
    do { \
        const HRESULT kvx_hr_ = (expr); \
        if (FAILED(kvx_hr_)) { \
            return kvx_hr_; \
        } \
    } while (0)

namespace kvx {

// VariantCopy from a const source: Windows declares the source without const,
// though it only reads it.
inline HRESULT CopyVariant(VARIANT* dest, const VARIANT& source)
{
    return VariantCopy(dest, const_cast<VARIANT*>(&source));
}

// Owns one handle and closes it with Close (its result is not looked at)
// when it goes or is replaced. Empty is the value that holds nothing and is
// never closed. Move-only.
template <class Handle, auto Close, Handle Empty = Handle{}>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& o) noexcept : handle_(std::exchange(o.handle_, Empty)) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept
    {
        if (this != std::addressof(o)) {
            Reset(std::exchange(o.handle_, Empty));
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { Reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Empty; }
    // Closes the handle held and keeps handle instead.
    void Reset(Handle handle = Empty)
    {
        const Handle old = std::exchange(handle_, handle);
        if (old != Empty) {
            (void)Close(old);
        }
    }
    // Gives the handle up without closing it.
    [[nodiscard]] Handle Detach() { return std::exchange(handle_, Empty); }
    // Closes the handle held and returns the slot for an out parameter.
    Handle* Out()
    {
        Reset();
        return &handle_;
    }

private:
    Handle handle_ = Empty;
};

// An open registry key.
using RegKey = UniqueHandle<HKEY, &RegCloseKey>;
// A SAFEARRAY, destroyed with its elements.
using SafeArrayPtr = UniqueHandle<SAFEARRAY*, &SafeArrayDestroy>;
// A block of task memory (CoTaskMemAlloc), such as a ProgID text.
template <class T>
using CoTaskMemPtr = UniqueHandle<T*, &CoTaskMemFree>;

// Holds the data of a SAFEARRAY accessed (SafeArrayAccessData) and ends the
// access (SafeArrayUnaccessData) when it goes, or earlier by Unaccess.
class SafeArrayAccess {
public:
    SafeArrayAccess() = default;
    SafeArrayAccess(const SafeArrayAccess&) = delete;
    SafeArrayAccess& operator=(const SafeArrayAccess&) = delete;
    ~SafeArrayAccess() { (void)Unaccess(); }

    // Accesses the data of psa, ending an access held before: S_OK, or
    // E_INVALIDARG for a null array, or the failure of SafeArrayAccessData;
    // nothing is held then.
    HRESULT Access(SAFEARRAY* psa)
    {
        KVX_RETURN_IF_FAILED(Unaccess());
        if (!psa) {
            return E_INVALIDARG;
        }
        void* data = nullptr;
        KVX_RETURN_IF_FAILED(SafeArrayAccessData(psa, &data));
        psa_ = psa;
        data_ = data;
        return S_OK;
    }
    // Ends the access now: S_OK when none is held, else the result of
    // SafeArrayUnaccessData.
    HRESULT Unaccess()
    {
        SAFEARRAY* psa = std::exchange(psa_, nullptr);
        data_ = nullptr;
        return psa ? SafeArrayUnaccessData(psa) : S_OK;
    }

    void* data() const { return data_; }
    SAFEARRAY* array() const { return psa_; }

private:
    SAFEARRAY* psa_ = nullptr;
    void* data_ = nullptr;
};

// The accessed data of a SAFEARRAY as a span of T over the elements of all
// dimensions; T must have the array's element size.
template <class T>
class SafeArrayData {
public:
    // As SafeArrayAccess::Access; also E_INVALIDARG for elements that are
    // not of T's size.
    HRESULT Access(SAFEARRAY* psa)
    {
        KVX_RETURN_IF_FAILED(access_.Unaccess());
        span_ = {};
        if (!psa || SafeArrayGetElemsize(psa) != sizeof(T)) {
            return E_INVALIDARG;
        }
        KVX_RETURN_IF_FAILED(access_.Access(psa));
        std::size_t count = 1;
        for (UINT i = 0; i < SafeArrayGetDim(psa); ++i) {
            count *= psa->rgsabound[i].cElements;
        }
        span_ = std::span<T>(static_cast<T*>(access_.data()), count);
        return S_OK;
    }
    HRESULT Unaccess()
    {
        span_ = {};
        return access_.Unaccess();
    }

    std::span<T> Span() const { return span_; }
    T* data() const { return span_.data(); }
    std::size_t size() const { return span_.size(); }

private:
    SafeArrayAccess access_;
    std::span<T> span_;
};

// A one-dimensional array over elements the caller owns, for an interface
// method that only reads its array argument: nothing is copied, allocated or
// freed. The descriptor lives in this object (FADF_AUTO: it must never be
// destroyed), with its element type in the four bytes before it, as in an
// array that SafeArrayCreate made; the elements must outlive it.
template <class T, VARTYPE Vt>
class BorrowedVector {
public:
    BorrowedVector(T* elements, ULONG count)
    {
        array_.cDims = 1;
        array_.fFeatures = FADF_AUTO | FADF_FIXEDSIZE | FADF_HAVEVARTYPE;
        array_.cbElements = sizeof(T);
        array_.pvData = elements;
        array_.rgsabound[0] = {count, 0};
    }
    BorrowedVector(const BorrowedVector&) = delete;
    BorrowedVector& operator=(const BorrowedVector&) = delete;

    SAFEARRAY* get() { return &array_; }

private:
    struct alignas(SAFEARRAY) Block {
        DWORD unused = 0;
        DWORD vt = Vt;
        SAFEARRAY array{};
    };
    static_assert(offsetof(Block, array) == offsetof(Block, vt) + sizeof(DWORD));
    Block block_;
    SAFEARRAY& array_ = block_.array;
};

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
    ~Bstr()
    {
        if (p_) {
            SysFreeString(p_);
        }
    }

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

// A short string laid out in place as a BSTR is (its byte length, then the
// characters and a terminator), without a heap block: for an argument or a
// copy that lives only as long as its owner. It must not be freed.
template <size_t Capacity>
class InlineBstr {
public:
    static constexpr size_t kCapacity = Capacity;

    InlineBstr() = default;
    InlineBstr(const InlineBstr&) = delete;
    InlineBstr& operator=(const InlineBstr&) = delete;

    // Where the caller writes up to kCapacity characters.
    OLECHAR* Text() { return text_; }
    // Ends the string after its first `length` characters; the BSTR.
    BSTR Finish(size_t length)
    {
        static_assert(offsetof(InlineBstr, text_) == sizeof(std::uint32_t), "a BSTR's text follows its length");
        bytes_ = static_cast<std::uint32_t>(length * sizeof(OLECHAR));
        text_[length] = OLESTR('\0');
        return text_;
    }

private:
    std::uint32_t bytes_ = 0;  // read through the BSTR, just before its text
    OLECHAR text_[Capacity + 1];
};

// Owns one VARIANT; cleared on destruction. A copy is a VariantCopy; when
// that fails the copy throws (std::bad_alloc when memory ran out, else
// std::invalid_argument) and the target is left empty. CopyFrom is the form
// that answers the failure instead.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant& o) : Variant() { ThrowIfFailed(CopyFrom(o.v_)); }
    Variant(Variant&& o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
    Variant& operator=(const Variant& o)
    {
        if (this != std::addressof(o)) {
            ThrowIfFailed(CopyFrom(o.v_));
        }
        return *this;
    }
    Variant& operator=(Variant&& o) noexcept
    {
        if (this != std::addressof(o)) {
            (void)VariantClear(&v_);
            v_ = o.v_;
            VariantInit(&o.v_);
        }
        return *this;
    }
    ~Variant() { (void)VariantClear(&v_); }

    // Replaces the value with a copy of source; on failure the value is
    // empty and the failure of VariantCopy is answered.
    HRESULT CopyFrom(const VARIANT& source)
    {
        const HRESULT hr = CopyVariant(&v_, source);
        if (FAILED(hr)) {
            (void)VariantClear(&v_);
            VariantInit(&v_);
        }
        return hr;
    }

    VARIANT* operator&() { return &v_; }
    const VARIANT* operator&() const { return &v_; }
    VARIANT& get() { return v_; }
    const VARIANT& get() const { return v_; }
    VARIANT* ptr() { return &v_; }
    const VARIANT* ptr() const { return &v_; }
    VARTYPE vt() const { return v_.vt; }
    void Clear() { VariantClear(&v_); }

private:
    static void ThrowIfFailed(HRESULT hr)
    {
        if (hr == E_OUTOFMEMORY) {
            throw std::bad_alloc();
        }
        if (FAILED(hr)) {
            throw std::invalid_argument("VariantCopy failed");
        }
    }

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
