// Test doubles for the formatted I/O: a session whose byte transport replays
// scripted read chunks and records what is written, a poller, an enum
// formatter, a call-context provider, an allocator that can be told to fail,
// and a fixture base with a real error reporter.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/error_reporter.h"
#include "framework/model_table.h"
#include "framework/node.h"
#include "io/instr_buffer.h"
#include "io/session.h"
#include "platform/errorinfo.h"
#include "platform/oleauto.h"
#include "platform/owners.h"
#include "platform/tests/ansi_text.h"
#include "resources/identifiers.h"
#include "testing/messages.h"
#include "trace/call_context.h"

namespace kvx::testing {

// One answer of the transport's Read: the bytes and the status that comes
// with the last of them. A chunk longer than the count asked for is handed
// out in pieces, each but the last with S_IO_MORE_DATA.
struct ReadChunk {
    std::string bytes;
    HRESULT status = S_OK;
};

// One call of the transport's Write: the bytes and whether send-END was
// enabled, so that the instrument saw the end of the message after them.
struct WriteRecord {
    std::string bytes;
    bool end = false;

    bool operator==(const WriteRecord&) const = default;
};

inline void PrintTo(const WriteRecord& w, std::ostream* os)
{
    *os << "{\"" << w.bytes << "\", end=" << (w.end ? "true" : "false") << "}";
}

enum class GetTimeoutMode {
    WritesValue,    // S_OK with the current time-out
    WritesNothing,  // S_OK, the argument untouched
    Fails,          // E_FAIL, the argument untouched
};

enum class SentMode {
    All,        // *sent = count
    Limited,    // *sent = min(count, sentLimit)
    Untouched,  // success without setting *sent
};

class ScriptedSession : public CIoSession {
public:
    using CIoSession::Buffer;
    using CIoSession::SetBlockAllocator;

    // ---- read side
    std::deque<ReadChunk> reads;
    // The answer (without bytes) once the script is used up.
    HRESULT endOfScript = S_OK;
    // Read and ReadToBstr leave the count argument as it was.
    bool readLeavesCount = false;
    std::vector<LONG> readCounts;    // count of each Read
    std::vector<LONG> readTimeouts;  // time-out of each Read and ReadToBstr
    // The session's time-out in effect at each Read and ReadToBstr.
    std::vector<LONG> timeoutsInEffect;
    int readToBstrCalls = 0;

    // ---- write side
    std::vector<WriteRecord> writes;
    HRESULT writeStatus = S_OK;
    // The next this many writes fail with E_FAIL before writeStatus applies.
    int failingWrites = 0;
    SentMode sentMode = SentMode::All;
    LONG sentLimit = 0;
    std::vector<LONG> writeTimeouts;

    // ---- flags and time-outs
    bool termCharEnabled = true;
    bool sendEndEnabled = true;
    HRESULT getTermCharStatus = S_OK;
    HRESULT setTermCharStatus = S_OK;
    HRESULT getSendEndStatus = S_OK;
    HRESULT setSendEndStatus = S_OK;
    // "Get", "Set(n)" in call order.
    std::vector<std::string> timeoutCalls;
    // "TermChar(0)", "SendEnd(1)": the enable setters in call order.
    std::vector<std::string> flagCalls;
    LONG timeout = 2000;
    GetTimeoutMode getTimeoutMode = GetTimeoutMode::WritesValue;
    HRESULT setTimeoutStatus = S_OK;

    // The transport operations without a role and the session controls.
    int otherCalls = 0;
    HRESULT otherStatus = S_OK;

    std::string AllWritten() const
    {
        std::string all;
        for (const WriteRecord& w : writes) {
            all += w.bytes;
        }
        return all;
    }

    // ---- IIoSession operations left to the concrete session
    HRESULT ReadStatusByte(SHORT*) override { return Other(); }
    HRESULT DeviceClear() override { return Other(); }
    HRESULT SetTimeout(LONG value) override
    {
        timeoutCalls.push_back("Set(" + std::to_string(value) + ")");
        if (SUCCEEDED(setTimeoutStatus)) {
            timeout = value;
        }
        return setTimeoutStatus;
    }
    HRESULT GetTimeout(LONG* value) override
    {
        timeoutCalls.push_back("Get");
        switch (getTimeoutMode) {
        case GetTimeoutMode::WritesValue:
            *value = timeout;
            return S_OK;
        case GetTimeoutMode::WritesNothing:
            return S_OK;
        case GetTimeoutMode::Fails:
            break;
        }
        return E_FAIL;
    }
    HRESULT AssertTrigger(LONG) override { return Other(); }
    HRESULT EnableEvent(LONG) override { return Other(); }
    HRESULT DisableEvent(LONG) override { return Other(); }
    HRESULT DiscardEvents(LONG) override { return Other(); }
    HRESULT Lock(LONG, LONG, const WString&, WString*) override { return Other(); }
    HRESULT Unlock() override { return Other(); }

    // ---- ILowLevelIo
    HRESULT SetTermCharEnabled(bool enabled) override
    {
        flagCalls.push_back(std::string("TermChar(") + (enabled ? "1" : "0") + ")");
        if (SUCCEEDED(setTermCharStatus)) {
            termCharEnabled = enabled;
        }
        return setTermCharStatus;
    }
    HRESULT GetTermCharEnabled(bool* enabled) override
    {
        *enabled = termCharEnabled;
        return getTermCharStatus;
    }
    HRESULT SetSendEndEnabled(bool enabled) override
    {
        flagCalls.push_back(std::string("SendEnd(") + (enabled ? "1" : "0") + ")");
        if (SUCCEEDED(setSendEndStatus)) {
            sendEndEnabled = enabled;
        }
        return setSendEndStatus;
    }
    HRESULT GetSendEndEnabled(bool* enabled) override
    {
        *enabled = sendEndEnabled;
        return getSendEndStatus;
    }
    HRESULT ReadToFile(const OLECHAR*, LONG, LONG) override { return Other(); }
    HRESULT Read(BYTE* buffer, LONG count, LONG* actual, LONG timeoutValue) override
    {
        readCounts.push_back(count);
        readTimeouts.push_back(timeoutValue);
        timeoutsInEffect.push_back(timeout);
        std::string bytes;
        const HRESULT hr = NextChunk(count, bytes);
        std::memcpy(buffer, bytes.data(), bytes.size());
        if (!readLeavesCount && actual) {
            *actual = static_cast<LONG>(bytes.size());
        }
        return hr;
    }
    HRESULT ReadToBstr(BSTR* text, LONG maxCount, LONG timeoutValue) override
    {
        ++readToBstrCalls;
        readTimeouts.push_back(timeoutValue);
        timeoutsInEffect.push_back(timeout);
        std::string bytes;
        const HRESULT hr = NextChunk(maxCount, bytes);
        *text = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
        return hr;
    }
    HRESULT ReadToText(char*, LONG, LONG) override { return Other(); }
    HRESULT WriteFromFile(const OLECHAR*, LONG, LONG*, LONG) override { return Other(); }
    HRESULT Write(const BYTE* buffer, LONG count, LONG* sent, LONG timeoutValue) override
    {
        writeTimeouts.push_back(timeoutValue);
        if (failingWrites > 0) {
            --failingWrites;
            return E_FAIL;
        }
        if (FAILED(writeStatus)) {
            return writeStatus;
        }
        writes.push_back({std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count)),
                          sendEndEnabled});
        switch (sentMode) {
        case SentMode::All:
            *sent = count;
            break;
        case SentMode::Limited:
            *sent = std::min(count, sentLimit);
            break;
        case SentMode::Untouched:
            break;
        }
        return writeStatus;
    }
    HRESULT WriteBstr(BSTR, LONG*, LONG) override { return Other(); }
    HRESULT WriteText(const char*, LONG*, LONG) override { return Other(); }

private:
    HRESULT Other()
    {
        ++otherCalls;
        return otherStatus;
    }

    HRESULT NextChunk(LONG count, std::string& bytes)
    {
        if (reads.empty()) {
            return endOfScript;
        }
        ReadChunk& chunk = reads.front();
        const size_t n = std::min(chunk.bytes.size(), static_cast<size_t>(std::max<LONG>(count, 0)));
        bytes = chunk.bytes.substr(0, n);
        if (n < chunk.bytes.size()) {
            chunk.bytes.erase(0, n);
            return S_IO_MORE_DATA;
        }
        const HRESULT status = chunk.status;
        reads.pop_front();
        return status;
    }
};

class ScriptedPoller : public IInstrErrorPoller {
public:
    HRESULT PollInstrumentStatus() override
    {
        ++calls;
        return status;
    }
    int calls = 0;
    HRESULT status = S_OK;
};

class ScriptedEnumFormatter : public IEnumFormatter {
public:
    HRESULT FormatEnumValue(WStringView, LONG, WString&) override { return E_NOTIMPL; }
    HRESULT ParseEnumValue(WStringView, WStringView, SHORT&) override { return E_NOTIMPL; }
    LONG GetMaxEnumTextLength(WStringView) override { return 0; }
};

// Names one method as the call in progress.
class ScriptedCallContext : public ICallContextProvider {
public:
    explicit ScriptedCallContext(WStringView method = OLESTR("TestMethod"))
        : context_(IID_NULL, OLESTR("ITest"), method)
    {}
    HRESULT GetCurrentCallContext(const CCallContext** context) override
    {
        *context = &context_;
        return S_OK;
    }

private:
    CCallContext context_;
};

// The heap, until told to refuse: every allocation from the failAt-th on
// (counted from 1 since the last Reset) returns null.
class ScriptedAllocator : public IBlockAllocator {
public:
    BYTE* Allocate(size_t bytes) override
    {
        ++allocations;
        if (failAt > 0 && allocations >= failAt) {
            return nullptr;
        }
        return HeapBlockAllocator().Allocate(bytes);
    }
    void Free(BYTE* block) override { HeapBlockAllocator().Free(block); }
    void FailFromNext()
    {
        allocations = 0;
        failAt = 1;
    }
    void Heal() { failAt = 0; }

    int allocations = 0;
    int failAt = 0;
};

// Takes the thread's error object: its description, empty when none.
inline WString TakeErrorText()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Out()) != S_OK || !info) {
        return WString();
    }
    Bstr text;
    info->GetDescription(text.Out());
    return text.Str();
}

inline WString W(std::string_view narrow) { return ToWide(narrow); }

// The report texts of the buffer and the session as the reporter words them.
inline WString OutOfMemoryText(std::string_view detail)
{
    return OLESTR("Korvanix: Could not allocate necessary memory.\r\n") + W(detail);
}
inline WString NullPointerText(std::string_view parameter, std::string_view method = "TestMethod")
{
    return OLESTR("Korvanix: Null pointer passed for method ") + W(method) + OLESTR(", parameter ") + W(parameter) +
           OLESTR(".");
}
inline WString InvalidValueText(std::string_view value, std::string_view method, std::string_view parameter)
{
    return OLESTR("Korvanix: Invalid value (") + W(value) + OLESTR(") for method ") + W(method) +
           OLESTR(", parameter ") + W(parameter) + OLESTR(".");
}
inline constexpr OLECHAR kNotConnectedText[] =
    OLESTR("Korvanix: A connection to the instrument has not been established.");

// A scripted session, opened, with a real reporter; the thread's error
// object is cleared before each test.
class ScriptedSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)TakeErrorText();
        ASSERT_EQ(S_OK, Open());
    }
    HRESULT Open() { return session.Open(OLESTR("TEST::INSTR"), &poller, &reporter, &formatter); }
    CInstrBuffer& Buffer() { return *session.Buffer(); }

    ScriptedCallContext context;
    CKorvanixErrorReporter reporter{CLSID_Korvanix, &context};
    ScriptedPoller poller;
    ScriptedEnumFormatter formatter;
    ScriptedSession session;
};

}  // namespace kvx::testing
