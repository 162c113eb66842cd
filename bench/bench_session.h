// The session of the I/O benchmarks: its transport throws away every byte
// written and hands out one scripted reply in pieces of the size asked for,
// each but the last with S_IO_MORE_DATA.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/model_table.h"
#include "framework/node.h"
#include "io/session.h"

namespace kvx::bench {

// Stands in for an instrument connection so that a benchmark's time goes into the session's own
// work and not into I/O. Control calls succeed without effect, and the getters give fixed answers
// whatever was set before. Reads move `at` through `reply` and writes add to `bytes`; nothing here
// rewinds either, so the owner resets them between runs.
class BenchSession : public CIoSession {
public:
    // Counts what goes through Write; the other write methods leave it alone.
    size_t bytes = 0;   // written since the last reset
    std::string reply;  // read from `at` on
    // Must not exceed reply.size(), since Read subtracts it unsigned: set it back to 0 when
    // assigning a new reply.
    size_t at = 0;

    HRESULT ReadStatusByte(SHORT*) override { return S_OK; }
    HRESULT DeviceClear() override { return S_OK; }
    HRESULT SetTimeout(LONG) override { return S_OK; }
    HRESULT GetTimeout(LONG* timeout) override
    {
        *timeout = 0;
        return S_OK;
    }
    HRESULT AssertTrigger(LONG) override { return S_OK; }
    HRESULT EnableEvent(LONG) override { return S_OK; }
    HRESULT DisableEvent(LONG) override { return S_OK; }
    HRESULT DiscardEvents(LONG) override { return S_OK; }
    HRESULT Lock(LONG, LONG, const WString&, WString*) override { return S_OK; }
    HRESULT Unlock() override { return S_OK; }
    HRESULT SetTermCharEnabled(bool) override { return S_OK; }
    HRESULT GetTermCharEnabled(bool* enabled) override
    {
        *enabled = true;
        return S_OK;
    }
    HRESULT SetSendEndEnabled(bool) override { return S_OK; }
    HRESULT GetSendEndEnabled(bool* enabled) override
    {
        *enabled = true;
        return S_OK;
    }
    HRESULT ReadToFile(const OLECHAR*, LONG, LONG) override { return S_OK; }
    HRESULT Read(BYTE* buffer, LONG count, LONG* actual, LONG) override
    {
        // A negative count is taken as 0. With a 10-byte reply and a count of 4, successive calls
        // give 4, 4 and 2 bytes, the last with S_OK; later calls give 0 bytes and S_OK.
        const size_t n = std::min(reply.size() - at, static_cast<size_t>(std::max<LONG>(count, 0)));
        std::memcpy(buffer, reply.data() + at, n);
        at += n;
        *actual = static_cast<LONG>(n);
        return at < reply.size() ? S_IO_MORE_DATA : S_OK;
    }
    HRESULT ReadToBstr(BSTR* text, LONG, LONG) override
    {
        *text = nullptr;
        // Drops the rest of the reply, so a following Read finds nothing left.
        at = reply.size();
        return S_OK;
    }
    HRESULT ReadToText(char*, LONG, LONG) override { return S_OK; }
    HRESULT WriteFromFile(const OLECHAR*, LONG, LONG*, LONG) override { return S_OK; }
    HRESULT Write(const BYTE*, LONG count, LONG* sent, LONG) override
    {
        bytes += static_cast<size_t>(count);
        *sent = count;
        return S_OK;
    }
    HRESULT WriteBstr(BSTR, LONG*, LONG) override { return S_OK; }
    HRESULT WriteText(const char*, LONG*, LONG) override { return S_OK; }
};

// Reports success for each status poll, without any I/O.
struct QuietPoller : IInstrErrorPoller {
    HRESULT PollInstrumentStatus() override { return S_OK; }
};

// Refuses both conversions and leaves their output arguments untouched.
struct NoEnums : IEnumFormatter {
    HRESULT FormatEnumValue(WStringView, LONG, WString&) override { return E_NOTIMPL; }
    HRESULT ParseEnumValue(WStringView, WStringView, SHORT&) override { return E_NOTIMPL; }
    LONG GetMaxEnumTextLength(WStringView) override { return 0; }
};

}  // namespace kvx::bench
