// The COM error object and the thread's error-object slot.
#include "platform/errorinfo.h"

#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "platform/hot_thread_local.h"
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

// The calling thread's error object, with one reference of its own. Plain
// data, so that reading it needs no first-use setup of the thread's storage.
thread_local IErrorInfo* t_error KVX_HOT_THREAD_LOCAL = nullptr;

// Releases the thread's error object when the thread ends; set up by the
// first object stored.
struct ThreadRelease {
    ~ThreadRelease();
    void Arm() { armed = true; }
    bool armed = false;
};
thread_local ThreadRelease t_release;

// Stores p (taking over the caller's reference) and releases the old object
// after the slot already holds the new one, so a release that touches the
// slot again sees a consistent state.
void PutThreadError(IErrorInfo* p)
{
    if (p) {
        t_release.Arm();
    }
    IErrorInfo* const old = t_error;
    t_error = p;
    if (old) {
        old->Release();
    }
}

// Hands the stored reference to the caller and empties the slot.
IErrorInfo* TakeThreadError() { return std::exchange(t_error, nullptr); }

ThreadRelease::~ThreadRelease() { PutThreadError(nullptr); }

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
    PutThreadError(perrinfo);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo)
{
    if (dwReserved != 0 || !pperrinfo) {
        return E_INVALIDARG;
    }
    *pperrinfo = TakeThreadError();
    return *pperrinfo ? S_OK : S_FALSE;
}

#endif  // _WIN32
