// Feeds arbitrary instrument replies to the read engine. The first input
// byte picks a read format, the second how the reply arrives (chunk size,
// and whether it ends with END); the rest is the reply. Every format gives
// its items room for what they may store, so only a fault of the engine
// can make the sanitizers or the checks below complain. For the number
// formats the reply is also read without a read terminator, in the chunks
// and one byte per chunk, and the values, status and rest must come out the
// same. No block or raw read may ask the transport for more once it
// reported the end of the reply.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/format_engines.h"
#include "platform/safearray.h"
#include "testing/replay_session.h"

namespace {

using namespace kvx;

// A formatter with one enumeration, "Mode": OFF, ON, SIN.
struct FuzzEnums : IEnumFormatter {
    HRESULT FormatEnumValue(WStringView, LONG, WString&) override { return E_NOTIMPL; }
    HRESULT ParseEnumValue(WStringView, WStringView text, SHORT& value) override
    {
        const WStringView trimmed = TrimBlanks(text);
        for (SHORT i = 0; i < 3; ++i) {
            if (trimmed == kTexts[i]) {
                value = i;
                return S_OK;
            }
        }
        return E_UNEXPECTED;
    }
    LONG GetMaxEnumTextLength(WStringView name) override { return name == OLESTR("Mode") ? 3 : 0; }

    static constexpr const OLECHAR* kTexts[3] = {OLESTR("OFF"), OLESTR("ON"), OLESTR("SIN")};
};

// Room for every destination a format below names.
struct Destinations {
    LONG count = 8;
    LONG longs[16] = {};
    SHORT shorts[16] = {};
    BYTE bytes[16] = {};
    LONGLONG int64s[16] = {};
    float floats[16] = {};
    double doubles[16] = {};
    char chars[256] = {};
    char plain[4][17] = {};
    char* plainSlots[4] = {plain[0], plain[1], plain[2], plain[3]};
    BSTR bstr = nullptr;
    BSTR bstrs[16] = {};
    WString wide;
    WString wides[16];
    SAFEARRAY* array = nullptr;

    ~Destinations()
    {
        SysFreeString(bstr);
        for (BSTR s : bstrs) {
            SysFreeString(s);
        }
        SafeArrayDestroy(array);
    }

    // What the number reads stored, to compare two runs.
    std::string Summary() const
    {
        std::string out = std::to_string(count);
        const auto add = [&out](const auto& values) {
            out.append(reinterpret_cast<const char*>(values), sizeof values);
        };
        add(longs);
        add(shorts);
        add(bytes);
        add(int64s);
        add(floats);
        add(doubles);
        return out;
    }
};

HRESULT Scan(IIoBuffer* buffer, IEnumFormatter* enums, const OLECHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const HRESULT hr = FormattedRead(buffer, enums, WString(OleView(format)), &args);
    va_end(args);
    return hr;
}

using Reader = HRESULT (*)(IIoBuffer*, IEnumFormatter*, Destinations&);

// Number formats first: they are read twice.
constexpr size_t kNumberFormats = 8;
const Reader kReaders[] = {
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%d%hd%bd%Id"), d.longs, d.shorts, d.bytes, d.int64s);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%x,%o;%i %u"), d.longs, d.longs + 1, d.longs + 2, d.longs + 3);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%f%lf %3lf %e"), d.floats, d.doubles, d.doubles + 1, d.floats + 1);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%@Hd%@Qd%@Bd%@2d%@Hlf%@3lf"), d.longs, d.longs + 1, d.longs + 2, d.longs + 3,
                    d.doubles, d.doubles + 1);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%,#lf%,16f"), &d.count, d.doubles, d.floats);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%(;s)16d%(,:)#hx"), d.longs, &d.count, d.shorts);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%@H,16bd%,16Id"), d.bytes, d.int64s);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) { return Scan(b, e, OLESTR("%,$Slf %*,d %*f"), &d.array); },
    // text, sets, enumerations
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%100s %#s"), d.chars, &d.count, d.chars + 128);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%100T%100t"), d.chars, d.chars + 128);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%100[0-9a-f]%100[^,;]%*[ ]"), d.chars, d.chars + 128);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%16c%#c%*5c"), d.chars, &d.count, d.chars + 128);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%$Bs %$Cs %$Bt"), &d.bstr, &d.wide, &d.bstr);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%{Mode}s%{Mode}Qs%{Mode}qs%{Mode}[A-Z]"), d.longs, d.longs + 1, d.longs + 2,
                    d.longs + 3);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%{VARIANT_BOOL}s%{Mode},16s"), d.shorts, d.longs);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%(,s)#$Bs%,16$Cs"), &d.count, d.bstrs, d.wides);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%16,4s%,$S$Bs"), d.plainSlots, &d.array);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) { return Scan(b, e, OLESTR("%{Mode}(,s)$Ss"), &d.array); },
    // blocks and raw data
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%#hb%16lb%16Ib"), &d.count, d.shorts, d.longs, d.int64s);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%16zb%16Zb%*b"), d.floats, d.doubles);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%$Shb%*#b"), &d.array, &d.count);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) {
        return Scan(b, e, OLESTR("%#!olhy%16y%*4y"), &d.count, d.shorts, d.bytes);
    },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations& d) { return Scan(b, e, OLESTR("%2c%$Sy"), d.chars, &d.array); },
    [](IIoBuffer* b, IEnumFormatter* e, Destinations&) { return Scan(b, e, OLESTR("%*16c%*y"), nullptr); },
};

struct Outcome {
    HRESULT status;
    std::string stored;
    std::string rest;
};

Outcome Run(const Reader reader, const std::string& reply, size_t chunkSize, bool end, bool hideTerminator)
{
    FuzzEnums enums;
    testing::OpenReplaySession replay(&enums, hideTerminator);
    testing::ReplaySession& session = replay.session;
    // The reply is the instrument's only message: a raw read past its end
    // would take the start of the next one.
    session.trapRawReadsAfterEnd = true;
    for (size_t at = 0; at < reply.size(); at += chunkSize) {
        session.chunks.push_back({reply.substr(at, chunkSize), S_IO_MORE_DATA});
    }
    if (session.chunks.empty()) {
        session.chunks.push_back({std::string(), S_OK});
    }
    if (end) {
        session.chunks.back().status = S_OK;
    }
    Destinations destinations;
    Outcome outcome;
    outcome.status = reader(session.Buffer(), &enums, destinations);
    outcome.stored = destinations.Summary();
    // Whatever the format left of the message.
    std::vector<char> rest(reply.size() + 1, '\0');
    LONG actual = 0;
    if (outcome.status == S_IO_MORE_DATA) {
        session.Buffer()->Read(rest.data(), static_cast<LONG>(reply.size()), &actual, false);
    }
    outcome.rest.assign(rest.data(), static_cast<size_t>(actual));
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const size_t which = data[0] % std::size(kReaders);
    const size_t chunkSize = 1 + (data[1] & 0x3F);
    const bool end = (data[1] & 0x40) == 0;
    const std::string reply(reinterpret_cast<const char*>(data) + 2, size - 2);
    (void)Run(kReaders[which], reply, chunkSize, end, true);
    if (which < kNumberFormats && end) {
        // Without a read terminator to hide, where the chunks end does not
        // change what the items see.
        const Outcome outcome = Run(kReaders[which], reply, chunkSize, end, false);
        const Outcome byteWise = Run(kReaders[which], reply, 1, end, false);
        if (byteWise.status != outcome.status || byteWise.stored != outcome.stored || byteWise.rest != outcome.rest) {
            std::abort();
        }
    }
    return 0;
}
