// Test doubles for the write engine: a buffer that records the bytes written
// and where END was asked for, an enumeration formatter with a small table,
// SAFEARRAYs made from values, and a printf-like caller of the engine.
#pragma once

#include <cstdarg>
#include <cstring>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/model_table.h"
#include "io/format_engines.h"
#include "io/interfaces.h"
#include "platform/oleauto.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace kvx::testing {

// What a buffer received: the bytes, and the byte counts after which END was
// asked for.
struct Written {
    std::string bytes;
    std::vector<size_t> ends;

    bool operator==(const Written&) const = default;
};

inline void PrintTo(const Written& w, std::ostream* os)
{
    *os << "{\"";
    for (const unsigned char c : w.bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            *os << c;
        } else {
            static const char* const kHex = "0123456789abcdef";
            *os << "\\x" << kHex[c >> 4] << kHex[c & 15];
        }
    }
    *os << "\", ends {";
    for (size_t e : w.ends) {
        *os << " " << e;
    }
    *os << " }}";
}

// Bytes without END.
inline Written Bytes(std::string bytes) { return {std::move(bytes), {}}; }

class RecordingBuffer : public IIoBuffer {
public:
    Written written;
    bool bigEndian = true;
    // Write operations (WriteChar, WriteText, Write, WriteBstr) before the
    // one that fails with failStatus; -1: none fails.
    int writesBeforeFailure = -1;
    HRESULT failStatus = E_ABORT;
    // Write and WriteText take at most this many bytes of each call; -1: all.
    LONG takeAtMost = -1;
    int writeCalls = 0;

    HRESULT ReadChar(char*) override { return E_NOTIMPL; }
    HRESULT ReadBstr(BSTR*, LONG, bool) override { return E_NOTIMPL; }
    HRESULT ReadSafeArray(SAFEARRAY**, LONG, bool) override { return E_NOTIMPL; }
    HRESULT Read(char*, LONG, LONG*, bool) override { return E_NOTIMPL; }
    HRESULT Read(BYTE*, LONG, LONG*, bool) override { return E_NOTIMPL; }
    HRESULT PushBack() override { return E_NOTIMPL; }
    HRESULT ReadRaw(BYTE*, LONG, LONG*, bool) override { return E_NOTIMPL; }
    HRESULT WriteChar(char c, bool sendEnd) override { return Record(&c, 1, nullptr, sendEnd, false); }
    HRESULT WriteBstr(BSTR text, LONG* sent, bool sendEnd) override
    {
        const std::string narrow = ToNarrow(WStringView(text, SysStringLen(text)));
        return Record(narrow.data(), narrow.size(), sent, sendEnd, true);
    }
    HRESULT WriteSafeArray(SAFEARRAY*, LONG, LONG*, bool) override { return E_NOTIMPL; }
    HRESULT WriteText(const char* text, LONG* sent, bool sendEnd) override
    {
        return Record(text, std::strlen(text), sent, sendEnd, true);
    }
    HRESULT Write(const BYTE* data, LONG count, LONG* sent, bool sendEnd) override
    {
        return Record(data, static_cast<size_t>(count), sent, sendEnd, true);
    }
    HRESULT DiscardInput() override { return S_OK; }
    HRESULT Flush(bool sendEnd) override
    {
        if (sendEnd) {
            written.ends.push_back(written.bytes.size());
        }
        return S_OK;
    }
    HRESULT SetBufferSize(LONG, LONG) override { return S_OK; }
    HRESULT GetReadCapacity(LONG* capacity) override
    {
        *capacity = 4096;
        return S_OK;
    }
    HRESULT GetWriteCapacity(LONG* capacity) override
    {
        *capacity = 4096;
        return S_OK;
    }
    bool GetBigEndian() override { return bigEndian; }
    void SetBigEndian(bool value) override { bigEndian = value; }

private:
    HRESULT Record(const void* data, size_t count, LONG* sent, bool sendEnd, bool limited)
    {
        if (writesBeforeFailure >= 0 && writeCalls++ >= writesBeforeFailure) {
            return failStatus;
        }
        if (limited && takeAtMost >= 0) {
            count = std::min(count, static_cast<size_t>(takeAtMost));
        }
        written.bytes.append(static_cast<const char*>(data), count);
        if (sendEnd) {
            written.ends.push_back(written.bytes.size());
        }
        if (sent) {
            *sent = static_cast<LONG>(count);
        }
        return S_OK;
    }
};

// Enumeration texts by name and value; records the values asked for.
class TableEnumFormatter : public IEnumFormatter {
public:
    std::map<std::string, std::map<LONG, std::string>> table = {
        {"Mode", {{0, "SINE"}, {1, "SQUARE"}, {2, "TRIANGLE"}}},
        {"VARIANT_BOOL", {{-1, "ON"}, {0, "OFF"}}},
        {"variant_bool", {{-1, "on"}, {0, "off"}}},
    };
    std::vector<LONG> values;
    HRESULT unknownStatus = static_cast<HRESULT>(0x80047010);
    bool throwBadAlloc = false;

    HRESULT FormatEnumValue(WStringView enumName, LONG value, WString& text) override
    {
        values.push_back(value);
        if (throwBadAlloc) {
            throw std::bad_alloc();
        }
        const auto type = table.find(ToNarrow(enumName));
        if (type == table.end() || !type->second.count(value)) {
            return unknownStatus;
        }
        text = ToWide(type->second.at(value));
        return S_OK;
    }
    HRESULT ParseEnumValue(WStringView, WStringView, SHORT&) override { return E_NOTIMPL; }
    LONG GetMaxEnumTextLength(WStringView) override { return 0; }
};

// Calls the write engine the way the session does, with a variadic list.
class Printer {
public:
    RecordingBuffer buffer;
    TableEnumFormatter formatter;
    IEnumFormatter* formatterArgument = &formatter;

    HRESULT operator()(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const HRESULT hr = FormattedWrite(&buffer, formatterArgument, ToWide(format), &args);
        va_end(args);
        return hr;
    }
};

// A one-dimensional SAFEARRAY, destroyed with the object.
class TestArray {
public:
    // `count` elements of `type` with lower bound `lower`; `data` (if given)
    // fills them (BSTRs are copied from narrow texts by the string form).
    TestArray(VARTYPE type, ULONG count, const void* data = nullptr, LONG lower = 0)
        : psa_(SafeArrayCreateVector(type, lower, count))
    {
        if (psa_ && data && count) {
            void* target = nullptr;
            SafeArrayAccessData(psa_, &target);
            std::memcpy(target, data, count * SafeArrayGetElemsize(psa_));
            SafeArrayUnaccessData(psa_);
        }
    }
    explicit TestArray(const std::vector<const char*>& texts)
        : psa_(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size())))
    {
        for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
            if (texts[static_cast<size_t>(i)]) {
                const WString wide = ToWide(texts[static_cast<size_t>(i)]);
                BSTR bstr = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
                SafeArrayPutElement(psa_, &i, bstr);
                SysFreeString(bstr);
            }
        }
    }
    // A two-dimensional array of 2 x 2 longs.
    static TestArray TwoDimensional()
    {
        SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
        return TestArray(SafeArrayCreate(VT_I4, 2, bounds));
    }
    TestArray(TestArray&& o) noexcept : psa_(std::exchange(o.psa_, nullptr)) {}
    ~TestArray()
    {
        if (psa_) {
            SafeArrayDestroy(psa_);
        }
    }
    SAFEARRAY* get() const { return psa_; }

private:
    explicit TestArray(SAFEARRAY* psa) : psa_(psa) {}
    SAFEARRAY* psa_;
};

}  // namespace kvx::testing
