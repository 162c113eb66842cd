// The COM error object and the thread's error-object slot.
#include "platform/errorinfo.h"

#include <mutex>
#include <new>
#include <optional>

#include "platform/oleauto.h"
#include "platform/text.h"

#ifndef _WIN32

namespace {

// One object serves both the creating interface and the reading one, as the
// platform's own error object does. Its fields may be read from another
// thread than the one that filled them, so they sit behind a mutex.
class ErrorObject final : public kvx::ComImpl<IErrorInfo, ICreateErrorInfo> {
public:
    // IErrorInfo
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override
    {
        if (!pGUID) {
            return E_INVALIDARG;
        }
        std::lock_guard lock(mutex_);
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return Get(source_, out); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return Get(description_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return Get(helpFile_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) override
    {
        if (!pdwHelpContext) {
            return E_INVALIDARG;
        }
        std::lock_guard lock(mutex_);
        *pdwHelpContext = helpContext_;
        return S_OK;
    }

    // ICreateErrorInfo
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override
    {
        std::lock_guard lock(mutex_);
        guid_ = rguid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Set(source_, text); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Set(description_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Set(helpFile_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) override
    {
        std::lock_guard lock(mutex_);
        helpContext_ = dwHelpContext;
        return S_OK;
    }

private:
    using Text = std::optional<kvx::WString>;

    // A new BSTR copy of the field; null when the field was never set.
    HRESULT Get(const Text& field, BSTR* out)
    {
        if (!out) {
            return E_INVALIDARG;
        }
        *out = nullptr;
        std::lock_guard lock(mutex_);
        if (!field) {
            return S_OK;
        }
        *out = SysAllocStringLen(field->data(), static_cast<UINT>(field->size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    // Stores a copy of text; null unsets the field.
    HRESULT Set(Text& field, LPCOLESTR text)
    {
        try {
            Text value;
            if (text) {
                value.emplace(kvx::OleView(text));
            }
            std::lock_guard lock(mutex_);
            field.swap(value);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    ~ErrorObject() override = default;

    std::mutex mutex_;
    GUID guid_ = GUID_NULL;
    Text source_;
    Text description_;
    Text helpFile_;
    DWORD helpContext_ = 0;
};

// The calling thread's error object; the slot owns one reference, which is
// released when the thread ends.
class ThreadSlot {
public:
    ThreadSlot() = default;
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    ~ThreadSlot() { Put(nullptr); }

    // Stores p (taking over the caller's reference) and releases the old
    // object after the slot already holds the new one, so a release that
    // touches the slot again sees a consistent state.
    void Put(IErrorInfo* p)
    {
        IErrorInfo* old = p_;
        p_ = p;
        if (old) {
            old->Release();
        }
    }
    // Hands the stored reference to the caller and empties the slot.
    IErrorInfo* Take()
    {
        IErrorInfo* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    IErrorInfo* p_ = nullptr;
};

thread_local ThreadSlot t_errorSlot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    if (!pperrinfo) {
        return E_INVALIDARG;
    }
    return kvx::MakeComObject<ErrorObject>(pperrinfo);
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo)
{
    if (dwReserved != 0) {
        return E_INVALIDARG;
    }
    if (perrinfo) {
        perrinfo->AddRef();
    }
    t_errorSlot.Put(perrinfo);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo)
{
    if (dwReserved != 0 || !pperrinfo) {
        return E_INVALIDARG;
    }
    *pperrinfo = t_errorSlot.Take();
    return *pperrinfo ? S_OK : S_FALSE;
}

#endif  // _WIN32
