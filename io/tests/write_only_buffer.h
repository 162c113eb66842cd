// A buffer that only takes writes, for the write engine's tests and fuzz
// target: every write goes to Take; reads are not implemented.
#pragma once

#include <cstring>

#include "interfaces/io_session.h"
#include "platform/oleauto.h"
#include "platform/text.h"

namespace kvx::testing {

// A derived class supplies Take; the character, BSTR, text, byte and flush calls all arrive there
// as a pointer, a count and an END flag. SetBufferSize and DiscardInput succeed without effect, so
// code that calls them first can go on.
class WriteOnlyBuffer : public IIoBuffer {
public:
    HRESULT ReadChar(char*) override { return E_NOTIMPL; }
    HRESULT ReadBstr(BSTR*, LONG, bool) override { return E_NOTIMPL; }
    HRESULT ReadSafeArray(SAFEARRAY**, LONG, bool) override { return E_NOTIMPL; }
    HRESULT Read(char*, LONG, LONG*, bool) override { return E_NOTIMPL; }
    HRESULT Read(BYTE*, LONG, LONG*, bool) override { return E_NOTIMPL; }
    HRESULT PushBack() override { return E_NOTIMPL; }
    HRESULT ReadRaw(BYTE*, LONG, LONG*, bool) override { return E_NOTIMPL; }
    HRESULT WriteChar(char c, bool sendEnd) override { return Take(&c, 1, nullptr, sendEnd); }
    HRESULT WriteBstr(BSTR text, LONG* sent, bool sendEnd) override
    {
        // The length comes from the BSTR itself, so embedded zeros are kept and a null BSTR
        // becomes empty text. The narrow copy dies on return, so Take must not keep the pointer.
        const std::string narrow = ToNarrow(WStringView(text, SysStringLen(text)));
        return Take(narrow.data(), static_cast<LONG>(narrow.size()), sent, sendEnd);
    }
    HRESULT WriteSafeArray(SAFEARRAY*, LONG, LONG*, bool) override { return E_NOTIMPL; }
    HRESULT WriteText(const char* text, LONG* sent, bool sendEnd) override
    {
        // Counts up to the first zero byte, so text must be non-null and terminated.
        return Take(text, static_cast<LONG>(std::strlen(text)), sent, sendEnd);
    }
    HRESULT Write(const BYTE* data, LONG count, LONG* sent, bool sendEnd) override
    {
        return Take(data, count, sent, sendEnd);
    }
    HRESULT DiscardInput() override { return S_OK; }
    HRESULT Flush(bool sendEnd) override
    {
        // A flush is a Take of zero bytes, which leaves only the END flag to act on; the static
        // byte still gives Take a non-null address.
        static const char nothing = 0;
        return Take(&nothing, 0, nullptr, sendEnd);
    }
    HRESULT SetBufferSize(LONG, LONG) override { return S_OK; }
    HRESULT GetReadCapacity(LONG*) override { return E_NOTIMPL; }
    HRESULT GetWriteCapacity(LONG*) override { return E_NOTIMPL; }
    bool GetBigEndian() override { return bigEndian; }
    void SetBigEndian(bool value) override { bigEndian = value; }

    bool bigEndian = true;

protected:
    // Takes `count` bytes (fewer: *sent says how many), then END when asked.
    virtual HRESULT Take(const void* data, LONG count, LONG* sent, bool sendEnd) = 0;
};

}  // namespace kvx::testing
