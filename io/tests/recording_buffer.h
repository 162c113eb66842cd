// Test doubles for the write engine: a buffer that records the bytes written
// and where END was asked for, an enumeration formatter with a small table,
// SAFEARRAYs made from values, and a printf-like caller of the engine.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/model_table.h"
#include "interfaces/io_session.h"
#include "io/format_engines.h"
#include "io/tests/write_only_buffer.h"
#include "platform/oleauto.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "testing/messages.h"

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

class RecordingBuffer : public WriteOnlyBuffer {
public:
    Written written;
    // Writes (of any kind) before the one that fails with failStatus; -1:
    // none fails.
    int writesBeforeFailure = -1;
    HRESULT failStatus = E_ABORT;
    // Each write takes at most this many bytes; -1: all.
    LONG takeAtMost = -1;
    int writeCalls = 0;

protected:
    HRESULT Take(const void* data, LONG count, LONG* sent, bool sendEnd) override
    {
        if (writesBeforeFailure >= 0 && writeCalls++ >= writesBeforeFailure) {
            return failStatus;
        }
        if (takeAtMost >= 0) {
            count = std::min(count, takeAtMost);
        }
        if (count > 0) {
            written.bytes.append(static_cast<const char*>(data), static_cast<size_t>(count));
        }
        if (sendEnd) {
            written.ends.push_back(written.bytes.size());
        }
        if (sent) {
            *sent = count;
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
    HRESULT unknownStatus = kInvalidValue;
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

// A call of the engine and what it writes. The rows of the value tables of
// every writer are of this kind; the test body is in write_engine_test.cpp.
struct PrintCase {
    const char* name;
    std::function<HRESULT(Printer&)> call;
    HRESULT hr;
    Written written;
};

inline void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

inline std::string PrintCaseName(const ::testing::TestParamInfo<PrintCase>& info) { return info.param.name; }

class PrintTest : public ::testing::TestWithParam<PrintCase> {};

// A call with a SAFEARRAY made for it and kept until it returns.
template <class Call>
std::function<HRESULT(Printer&)> WithArray(VARTYPE type, ULONG count, const void* data, Call call, LONG lower = 0)
{
    return [=](Printer& p) {
        TestArray array(type, count, data, lower);
        return call(p, array.get());
    };
}

template <class Call>
std::function<HRESULT(Printer&)> WithBstrs(std::vector<const char*> texts, Call call)
{
    return [=](Printer& p) {
        TestArray array(texts);
        return call(p, array.get());
    };
}

// A call with the buffer's byte-order flag cleared.
inline std::function<HRESULT(Printer&)> LittleEndian(std::function<HRESULT(Printer&)> call)
{
    return [=](Printer& p) {
        p.buffer.bigEndian = false;
        return call(p);
    };
}

}  // namespace kvx::testing
