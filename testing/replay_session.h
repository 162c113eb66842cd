// A session whose transport replays scripted reply chunks and throws away
// every byte written; for the benchmarks and the fuzz targets, which need
// no record of the calls. A chunk longer than a read asks for is handed out
// in pieces, each but the last with S_IO_MORE_DATA; the last one comes with
// the chunk's status (S_OK: the message ends there). Once the chunks are
// used up a read delivers nothing and the message ends.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "framework/error_reporter.h"
#include "framework/model_table.h"
#include "framework/node.h"
#include "io/session.h"
#include "platform/oleauto.h"
#include "resources/identifiers.h"

namespace kvx::testing {

class ReplaySession : public CIoSession {
public:
    using CIoSession::Buffer;

    struct Chunk {
        std::string bytes;
        HRESULT status = S_OK;
    };

    size_t bytes = 0;  // written since the last reset
    std::deque<Chunk> chunks;
    size_t at = 0;  // in the first chunk
    // When set, a raw read (one made with the termination character switched
    // off) after a read that ended the message aborts the process: a block or
    // raw item must end with the message it is in. A read with the character
    // on after the end starts the next message, as a format that asks for more
    // than one reply does.
    bool trapRawReadsAfterEnd = false;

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
    HRESULT SetTermCharEnabled(bool enabled) override
    {
        termCharEnabled_ = enabled;
        return S_OK;
    }
    HRESULT GetTermCharEnabled(bool* enabled) override
    {
        *enabled = termCharEnabled_;
        return S_OK;
    }
    HRESULT SetSendEndEnabled(bool) override { return S_OK; }
    HRESULT GetSendEndEnabled(bool* enabled) override
    {
        *enabled = true;
        return S_OK;
    }
    HRESULT ReadToFile(const OLECHAR*, LONG, LONG) override { return S_OK; }
    HRESULT Read(BYTE* buffer, LONG count, LONG* actual, LONG) override { return Next(buffer, count, actual); }
    HRESULT ReadToBstr(BSTR* text, LONG maxCount, LONG) override
    {
        std::string piece(static_cast<size_t>(std::max<LONG>(maxCount, 0)), '\0');
        LONG actual = 0;
        const HRESULT hr = Next(reinterpret_cast<BYTE*>(piece.data()), maxCount, &actual);
        *text = SysAllocStringByteLen(piece.data(), static_cast<UINT>(actual));
        return hr;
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

private:
    HRESULT Next(BYTE* buffer, LONG count, LONG* actual)
    {
        if (trapRawReadsAfterEnd && ended_ && !termCharEnabled_) {
            std::abort();
        }
        const HRESULT status = Deliver(buffer, count, actual);
        ended_ = status == S_OK;
        return status;
    }

    HRESULT Deliver(BYTE* buffer, LONG count, LONG* actual)
    {
        *actual = 0;
        if (chunks.empty()) {
            return S_OK;
        }
        const Chunk& chunk = chunks.front();
        const size_t n = std::min(chunk.bytes.size() - at, static_cast<size_t>(std::max<LONG>(count, 0)));
        std::memcpy(buffer, chunk.bytes.data() + at, n);
        at += n;
        *actual = static_cast<LONG>(n);
        if (at < chunk.bytes.size()) {
            return S_IO_MORE_DATA;
        }
        const HRESULT status = chunk.status;
        chunks.pop_front();
        at = 0;
        return status;
    }

    bool ended_ = false;
    bool termCharEnabled_ = true;
};

struct QuietPoller : IInstrErrorPoller {
    HRESULT PollInstrumentStatus() override { return S_OK; }
};

struct NoEnums : IEnumFormatter {
    HRESULT FormatEnumValue(WStringView, LONG, WString&) override { return E_NOTIMPL; }
    HRESULT ParseEnumValue(WStringView, WStringView, SHORT&) override { return E_NOTIMPL; }
    LONG GetMaxEnumTextLength(WStringView) override { return 0; }
};

// A replay session opened with a quiet poller, a real reporter and the
// enumeration formatter given (none known by default), which must outlive
// it. With hideTerminator false the read termination is empty.
struct OpenReplaySession {
    explicit OpenReplaySession(IEnumFormatter* formatter = nullptr, bool hideTerminator = true)
    {
        if (!hideTerminator) {
            session.SetReadTermination(WString());
        }
        session.Open(OLESTR("REPLAY"), &poller, &reporter, formatter ? formatter : &enums);
    }

    QuietPoller poller;
    NoEnums enums;
    CKorvanixErrorReporter reporter{CLSID_Korvanix, nullptr};
    ReplaySession session;
};

}  // namespace kvx::testing
