// The driver class: construction, its interface map and own interfaces,
// channel names, the generator defaults, ErrorQuery, the channel collection
// and the methods the cards cannot serve.
#include "generator/korvanix.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "framework/interface_map.h"
#include "platform/boundary.h"
#include "platform/owners.h"
#include "resources/identifiers.h"
#include "resources/message_table.h"
#include "trace/call_context.h"

namespace kvx {

namespace {

// ResetGeneratorState returns this code bare and leaves the reporting to its caller, whereas
// ReportUpdateFailure sends the same condition through the error reporter.
constexpr HRESULT kHrOutOfMemory = resources::HResultOf(resources::MessageId::OutOfMemory);
constexpr OLECHAR kChannelNamePrefix[] = OLESTR("Channel");

// The process's waveform handle counter.
struct HandleCounter {
    // Guards next. The three functions that read or change the counter hold it for their whole
    // body, because driver objects on different threads share one counter.
    std::mutex lock;
    LONG next = 1;  // 0: exhausted
};

HandleCounter& Handles()
{
    // Built on the first call, which C++ makes thread-safe, and shared from then on by the driver
    // objects of the process.
    static HandleCounter counter;
    return counter;
}

// The number of a channel name: the decimal digits at the first digit or
// square bracket of the name (0 when there is none or it is a
// bracket); numbers beyond the 32-bit range stay at its end.
std::int32_t ChannelNumber(const OLECHAR* name)
{
    // The digits from the first digit or bracket on.
    const WStringView text = OleView(name);
    const auto isDigit = [](OLECHAR c) { return c >= OLESTR('0') && c <= OLESTR('9'); };
    std::size_t at = 0;
    // A bracket ends the search just as a digit does, but the loop below then finds no digit and
    // the result is 0: "CH[2]" gives 0, while "CH2" gives 2.
    while (at < text.size() && !isDigit(text[at]) && text[at] != OLESTR('[') && text[at] != OLESTR(']')) {
        ++at;
    }
    std::int64_t number = 0;
    // Only the first run of digits counts: "Channel12" goes 1, then 12, and "2x3" gives 2.
    for (; at < text.size() && isDigit(text[at]); ++at) {
        number = number * 10 + (text[at] - OLESTR('0'));
        // Testing after each digit also keeps the 64-bit sum from overflowing: before the next
        // multiplication number is at most 2147483647, so it never passes 21474836479, however
        // many digits the name has.
        if (number > std::numeric_limits<std::int32_t>::max()) {
            return std::numeric_limits<std::int32_t>::max();
        }
    }
    return static_cast<std::int32_t>(number);
}

WString DisplayName(const OLECHAR* interfaceName, const OLECHAR* methodName)
{
    WStringView method = OleView(methodName);
    // A property is reported without its accessor prefix: "put_Gain" of IIviFgenArbitrary becomes
    // "IIviFgenArbitrary.Gain". Names of plain methods stay whole.
    if (method.starts_with(OLESTR("put_")) || method.starts_with(OLESTR("get_"))) {
        method.remove_prefix(4);
    }
    return WString(OleView(interfaceName)) + OLESTR(".") + WString(method);
}

// Runs `calls` as the call of Method, so that what the methods it calls
// report names this one. Its entry point has made that call already; only a
// direct call, which bypasses it, arrives with no call in progress.
template <class Method, class Calls>
HRESULT AsCall(CDriver& driver, Calls&& calls)
{
    const CCallContext* current = nullptr;
    if (SUCCEEDED(driver.GetCurrentCallContext(&current)) && current) {
        return calls();
    }
    // The scope must outlive calls(), since the methods run inside look up the current context
    // when they report an error.
    CCallContextScope scope(driver.CallContexts(), EntryPoint<Method>::Context());
    return calls();
}

}  // namespace

LONG TakeWaveformHandle()
{
    HandleCounter& counter = Handles();
    std::lock_guard<std::mutex> guard(counter.lock);
    const LONG handle = counter.next;
    if (handle > 0) {
        // The largest LONG is still handed out, but the counter then becomes 0 instead of
        // overflowing. With next at 2147483647 this call returns that value and later calls return
        // 0.
        counter.next = handle == std::numeric_limits<LONG>::max() ? 0 : handle + 1;
    }
    return handle > 0 ? handle : 0;
}

// The answer holds only while the lock is held. Another thread may take the last handle right
// afterwards, so a caller still has to check TakeWaveformHandle for 0.
bool WaveformHandlesLeft()
{
    HandleCounter& counter = Handles();
    std::lock_guard<std::mutex> guard(counter.lock);
    return counter.next > 0;
}

// Stores next unchecked, so passing 0 puts the process in the exhausted state. Passing the
// returned value back later restores the counter.
LONG ExchangeNextWaveformHandle(LONG next)
{
    HandleCounter& counter = Handles();
    std::lock_guard<std::mutex> guard(counter.lock);
    const LONG previous = counter.next;
    counter.next = next;
    return previous;
}

// ---- object ------------------------------------------------------------------------

Korvanix::Korvanix() = default;
Korvanix::~Korvanix() = default;

HRESULT Korvanix::FinalConstruct()
{
    // Run by the object wrapper and the tests' fixtures, outside any entry point.
    return ExceptionBoundary([&] {
        SetIdentity();
        // Created before OnFinalConstruct, so that GetErrorReporter already answers an object
        // while the framework constructs. If the allocation throws, the boundary turns it into a
        // failed HRESULT.
        errorReporter_ = std::make_unique<CKorvanixErrorReporter>(CLSID_Korvanix, this);
        return OnFinalConstruct();
    });
}

void Korvanix::FinalRelease()
{
    // Reverse order of construction: the reporter stays available during the framework's release,
    // and GetErrorReporter returns null after the reset.
    OnFinalRelease();
    errorReporter_.reset();
}

HRESULT Korvanix::InternalQueryInterface(REFIID riid, void** ppv) { return QueryInterfaceMap(*this, riid, ppv); }

// ---- the object's own interfaces ------------------------------------------------------------

HRESULT Korvanix::IKorvanix_get_Output(IKorvanixChannel** val) { return OwnInterface(val); }
HRESULT Korvanix::IIviFgen_get_Output(IIviFgenOutput** val) { return OwnInterface(val); }
HRESULT Korvanix::IIviFgen_get_Trigger(IIviFgenTrigger** val) { return OwnInterface(val); }
HRESULT Korvanix::IIviFgen_get_StandardWaveform(IIviFgenStandardWaveform** val) { return OwnInterface(val); }
HRESULT Korvanix::IIviFgen_get_Arbitrary(IIviFgenArbitrary** val) { return OwnInterface(val); }
HRESULT Korvanix::IIviFgen_get_AM(IIviFgenAM** val) { return OwnInterface(val); }
HRESULT Korvanix::IIviFgen_get_FM(IIviFgenFM** val) { return OwnInterface(val); }
HRESULT Korvanix::IIviFgenArbitrary_get_Sequence(IIviFgenArbitrarySequence** val) { return OwnInterface(val); }
HRESULT Korvanix::IIviFgenArbitrary_get_Waveform(IIviFgenArbitraryWaveform** val) { return OwnInterface(val); }

const RepCapDescriptor* Korvanix::GetRepCapDescriptors()
{
    // The list consists of its end mark alone, so the driver describes no repeated capabilities
    // here. It is static because the caller receives a pointer to it.
    static constexpr RepCapDescriptor kEndMark = {nullptr, nullptr, nullptr};
    return &kEndMark;
}

// The size is in bytes; FillSampleBuffer passes its sample count times sizeof(std::int16_t). Being
// virtual, this is the one place where a derived class can replace the allocation.
TransferBuffer Korvanix::AllocateSampleBuffer(std::uint64_t size) { return AllocateTransferBuffer(size); }

// ---- sample buffers ----------------------------------------------------------------------

void* Korvanix::SampleBufferOfSize(std::int32_t cardHandle, std::uint64_t size)
{
    void* buffer = cardSession_.GetTransferBufferPointer(cardHandle, 0);
    const std::uint64_t stored = cardSession_.GetTransferBufferSize(cardHandle, 0);
    // Only an exact match is reused, because TransferWaveformData sends the stored size to the
    // card. A reused buffer still holds the samples of the previous update, while a new one is
    // zero-filled.
    if (buffer && stored == size) {
        return buffer;
    }
    // The record never names released memory, nor a buffer that failed.
    DropSampleBuffer(cardHandle);
    // The old buffer is already released here, so the two never occupy memory together. The
    // session takes over the new one, which is why the pointer is read back from it; after a
    // failed allocation that pointer is null.
    cardSession_.SetTransferBuffer(cardHandle, 0, AllocateSampleBuffer(size));
    return cardSession_.GetTransferBufferPointer(cardHandle, 0);
}

// Storing an empty buffer releases the old one. TransferWaveformData then passes over the card
// until an update fills a new buffer.
void Korvanix::DropSampleBuffer(std::int32_t cardHandle) { cardSession_.SetTransferBuffer(cardHandle, 0, {}); }

// ---- channels ------------------------------------------------------------------------

bool Korvanix::GetChannelIndices(const OLECHAR* name, std::uint32_t* card, std::int32_t* channel, std::int32_t* global)
{
    // Names count from 1, indices from 0. A name without a number gives 0, which wraps to
    // 4294967295 and lies beyond every card's range, so it needs no test of its own.
    const std::uint32_t index = static_cast<std::uint32_t>(ChannelNumber(name)) - 1u;
    std::uint32_t before = 0;
    for (std::uint32_t i = 0; i < CardCount(); ++i) {
        const std::uint32_t count = static_cast<std::uint32_t>(cardSession_.GetCardChannelCount(i));
        // With cards of 2 and 4 channels, "Channel4" has index 3: card 0 ends at 2, so before
        // becomes 2; card 1 ends at 6 and matches with channel 1 and global index 3.
        if (before + count > index) {
            if (card) {
                *card = i;
            }
            if (channel) {
                *channel = static_cast<std::int32_t>(index - before);
            }
            if (global) {
                *global = static_cast<std::int32_t>(index);
            }
            return true;
        }
        before += count;
    }
    return false;
}

HRESULT Korvanix::ResolveChannel(const OLECHAR* name, ChannelRef& ref)
{
    // Clears what an earlier use left, so that onCard stays false and cardHandle 0 on every path
    // that fails or finds no open card.
    ref = ChannelRef{};
    // A virtual name of the configuration store stands for the physical
    // name it maps to; any other name is matched as it is (without a copy
    // when no name can be virtual or qualified).
    const WStringView given = OleView(name);
    // Declared outside the branch because physical may point into it until the function ends.
    WString mapped;
    const OLECHAR* physical = name;
    if (!name || HasVirtualNames() || given.find(OLESTR("!!")) != WStringView::npos) {
        mapped = VirtualToPhysicalName(given);
        physical = mapped.c_str();
    }
    if (CardCount() == 0) {
        const std::int32_t number = ChannelNumber(physical);
        if (number < 1 || number > static_cast<std::int32_t>(kChannelRecords)) {
            return GetErrorReporter()->ReportUnknownChannelName();
        }
        // Without cards the output entry equals the record index: "CH6" gives 5 for channel,
        // global and outputEntry, and card stays 0.
        ref.channel = ref.global = number - 1;
        ref.outputEntry = static_cast<std::size_t>(ref.global);
        return S_OK;
    }
    if (!GetChannelIndices(physical, &ref.card, &ref.channel, &ref.global)) {
        return GetErrorReporter()->ReportUnknownChannelName();
    }
    // This index differs from global when an earlier card has fewer than four channels. After a
    // two-channel card 0, channel 1 of card 1 has global index 3 but output entry 1 x 4 + 1 = 5,
    // so the two must not be interchanged.
    ref.outputEntry = static_cast<std::size_t>(ref.card) * kOutputEntriesPerCard +
                      static_cast<std::size_t>(ref.channel);
    // The session opens no card set beyond the records; this only keeps every
    // index within them.
    if (static_cast<std::size_t>(ref.global) >= kChannelRecords || ref.outputEntry >= kChannelRecords) {
        return GetErrorReporter()->ReportUnknownChannelName();
    }
    ref.onCard = true;
    ref.cardHandle = cardSession_.GetCardHandle(ref.card);
    return S_OK;
}

// Sums the channels of the cards before this one. Passing CardCount() therefore gives the total
// number of channels, which IKorvanixChannel_get_Count relies on.
std::int32_t Korvanix::FirstChannelOf(std::uint32_t card)
{
    std::int32_t first = 0;
    for (std::uint32_t i = 0; i < card; ++i) {
        first += cardSession_.GetCardChannelCount(i);
    }
    return first;
}

// ---- reports ---------------------------------------------------------------------------

HRESULT Korvanix::ReportCardFailure() { return GetErrorReporter()->ReportInstrumentError(); }

HRESULT Korvanix::ReportSessionFailure(HRESULT hr, WStringView detail)
{
    return hr == kHrCardFailure ? GetErrorReporter()->ReportInstrumentError(detail) : hr;
}

WString Korvanix::SessionFailureReason() { return ToWide(cardSession_.FailureReason()); }

HRESULT Korvanix::ReportUpdateFailure(UpdateResult result)
{
    switch (result) {
    case UpdateResult::OutOfMemory:
        return GetErrorReporter()->ReportOutOfMemory();
    case UpdateResult::Unexpected:
        return E_UNEXPECTED;
    // Takes CardFailure and NoWaveform alike. Done would end up here too and be reported as a
    // failure, so callers must rule it out first.
    default:
        return ReportCardFailure();
    }
}

HRESULT Korvanix::ReportNotSupported(const OLECHAR* interfaceName, const OLECHAR* methodName)
{
    const CCallContext* context = nullptr;
    if (SUCCEEDED(GetCurrentCallContext(&context)) && context) {
        return GetErrorReporter()->ReportMethodNotSupported(context->DisplayName());
    }
    // Reached by a direct call that bypassed the entry point, where the name has to be built from
    // the macro's strings.
    return GetErrorReporter()->ReportMethodNotSupported(DisplayName(interfaceName, methodName));
}

HRESULT Korvanix::StringResult(WStringView text, BSTR* out)
{
    Bstr value(text);
    // On failure *out is left unwritten. On success Detach gives up ownership, and the caller has
    // to free the string.
    if (!value.get()) {
        return GetErrorReporter()->ReportOutOfMemory();
    }
    *out = value.Detach();
    return S_OK;
}

HRESULT Korvanix::RefuseNonFiniteValue(const OLECHAR* method, const OLECHAR* parameter, double value)
{
    if (std::isfinite(value)) {
        return S_OK;
    }
    // NaN is tested first because every comparison with it is false, which would otherwise label
    // it "-Inf".
    const OLECHAR* text = std::isnan(value) ? OLESTR("NaN") : value > 0 ? OLESTR("+Inf") : OLESTR("-Inf");
    return GetErrorReporter()->ReportInvalidValue(OleView(method), OleView(parameter), OleView(text));
}

// ---- generator defaults ------------------------------------------------------------------

HRESULT Korvanix::ResetGeneratorState()
{
    // The records are reset before the update because the synthesis works from them. They keep the
    // defaults even when the update then fails.
    outputMode_ = 0;
    standard_.fill(StandardWaveformRecord{});
    arbitrary_.fill(ArbitraryChannelRecord{});
    outputEnabled_.fill(VARIANT_TRUE);
    switch (UpdateStandardWaveforms()) {
    case UpdateResult::Done:
        return S_OK;
    case UpdateResult::OutOfMemory:
        return kHrOutOfMemory;
    case UpdateResult::Unexpected:
        return E_UNEXPECTED;
    default:
        return kHrCardFailure;
    }
}

UpdateResult Korvanix::RunUpdate(UpdateResult (Korvanix::*update)(CardSelection), CardSelection cards)
{
    // Partial state: an update that throws ends like a failed one, so that the
    // setters report it (message 20) and the next update starts afresh.
    UpdateResult result = UpdateResult::Done;
    // When the update throws, the assignment never happens and result still says Done. That is why
    // hr is examined first below and result counts only when hr succeeded.
    const HRESULT hr = ExceptionBoundary([&] {
        result = (this->*update)(cards);
        return S_OK;
    });
    if (hr == E_OUTOFMEMORY) {
        return UpdateResult::OutOfMemory;
    }
    return FAILED(hr) ? UpdateResult::Unexpected : result;
}

// ---- IIviDriverUtility -------------------------------------------------------------------

HRESULT Korvanix::IIviDriverUtility_ErrorQuery(LONG* errorCode, BSTR* errorMessage)
{
    // Read once, so that number and text belong to the same error. The text is converted before
    // either output is written, and running out of memory leaves both untouched.
    const CardErrorInfo error = ReadCardError();
    KVX_RETURN_IF_FAILED(StringResult(FromAnsi(error.text), errorMessage));
    *errorCode = error.value;
    return S_OK;
}

// ---- IKorvanixChannel and the channel collection of IIviFgenOutput ------------------------

HRESULT Korvanix::IKorvanixChannel_get_Count(LONG* val)
{
    *val = FirstChannelOf(CardCount());
    return S_OK;
}

HRESULT Korvanix::IKorvanixChannel_get_Name(LONG Index, BSTR* val)
{
    // ChannelNumber reads the same number back from the name: Index 2 gives "Channel2", which
    // leads to record 1.
    return StringResult(WString(kChannelNamePrefix) + ToWide(std::to_string(Index)), val);
}

HRESULT Korvanix::IIviFgenOutput_get_Count(LONG* val) { return IKorvanixChannel_get_Count(val); }

HRESULT Korvanix::IIviFgenOutput_get_Name(LONG Index, BSTR* val) { return IKorvanixChannel_get_Name(Index, val); }

// ---- modulation ------------------------------------------------------------------------------

HRESULT Korvanix::IIviFgenAM_ConfigureInternal(double Depth, LONG Waveform, double Frequency)
{
    // The setters run in order and the first failure skips the rest. AsCall makes their error
    // reports name ConfigureInternal instead of the single setter.
    return AsCall<methods::IIviFgenAM_ConfigureInternal>(*this, [&] {
        KVX_RETURN_IF_FAILED(IIviFgenAM_put_InternalDepth(Depth));
        KVX_RETURN_IF_FAILED(IIviFgenAM_put_InternalWaveform(Waveform));
        return IIviFgenAM_put_InternalFrequency(Frequency);
    });
}

HRESULT Korvanix::IIviFgenFM_ConfigureInternal(double Deviation, LONG Waveform, double Frequency)
{
    // Works like the AM counterpart, with the deviation in place of the depth.
    return AsCall<methods::IIviFgenFM_ConfigureInternal>(*this, [&] {
        KVX_RETURN_IF_FAILED(IIviFgenFM_put_InternalDeviation(Deviation));
        KVX_RETURN_IF_FAILED(IIviFgenFM_put_InternalWaveform(Waveform));
        return IIviFgenFM_put_InternalFrequency(Frequency);
    });
}

// ---- not supported ---------------------------------------------------------------------------

#define KVX_DEFINE_NOT_SUPPORTED(itf, method, initialisation, implementation, ...) \
    KVX_IF_NOT_SUPPORTED( \
        implementation, HRESULT Korvanix::itf##_##method(KVX_PARAMETER_TYPES(__VA_ARGS__)) { \
            return ReportNotSupported(OLESTR(#itf), OLESTR(#method)); \
        })
// Expands to one reporting body for each method that the interface table marks as not supported.
// The header declares them from the same table and mark, so a method whose mark changes needs its
// declaration and definition written by hand.
KVX_ALL_METHODS(KVX_DEFINE_NOT_SUPPORTED)
#undef KVX_DEFINE_NOT_SUPPORTED

}  // namespace kvx
