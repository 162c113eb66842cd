// Korvanix: the driver class of the cards.
//
// It answers the sixteen interfaces through the forwarders of
// framework/forwarders.h, whose entry points call its implementation
// operations, one per interface method, named <interface>_<method>.
//
// Beside the framework's inherent capabilities it holds the generator state:
// per global channel (the channels of all open cards in card order, at most
// 8) a standard-waveform record, an arbitrary-channel record and an output
// switch; the arbitrary waveforms; and whether generation runs. The
// implementation operations run under the object's lock, which the entry
// points take.
//
// A channel name is first looked up among the virtual names that Initialize
// loaded from the configuration store (without regard to case): a virtual
// name stands for the physical name it maps to. The physical name, or a name
// that is no virtual one, is matched by its number ("Channel2", "CH2" and "2"
// name the second channel). While cards are open a name that names no
// channel of them is refused with message 13. With no card open (simulation) the numbers
// 1 to 8 address the records of that channel without touching a card, and no
// operation touches a card: setters store their values and succeed, getters
// answer what the driver holds (0 where nothing is stored; the waveform sizes
// that every card playing arbitrary waveforms takes), and generation
// starts and stops only in the driver's state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "framework/driver.h"
#include "framework/error_reporter.h"
#include "framework/forwarders.h"
#include "generator/my_io_session.h"
#include "generator/synthesis.h"
#include "generator/worker_pool.h"
#include "vcrd/families.h"

namespace kvx {

// ---- generator state ------------------------------------------------------------

inline constexpr std::size_t kChannelRecords = 8;
// The output switches are kept per card index x 4 + channel within the card.
inline constexpr std::int32_t kOutputEntriesPerCard = 4;
inline constexpr LONG kNumberWaveformsMax = 4;
// IviFgen values the driver answers (those it refuses are marked in
// resources/enumerations.h).
inline constexpr LONG kOperationModeContinuous = 0;
inline constexpr LONG kTriggerSourceAnswer = 3;

// The standard-waveform setting of one channel.
struct StandardWaveformRecord {
    LONG waveform = kWaveformSine;  // 1 sine .. 6 DC; any other value makes no signal
    double halfAmplitude = 1.0;     // volts: half the peak-to-peak amplitude
    double dcOffset = 0.0;          // volts
    double dutyCycleHigh = 50.0;    // percent
    double frequency = 1000.0;      // hertz
    double startPhase = 0.0;        // degrees
};

// The arbitrary waveform of one channel.
struct ArbitraryChannelRecord {
    double gain = 1.0;
    double offset = 0.0;  // volts
    LONG handle = -1;     // -1: none
};

// Where a channel name leads.
struct ChannelRef {
    std::uint32_t card = 0;    // card index
    std::int32_t channel = 0;  // channel within the card
    std::int32_t global = 0;   // index of the records
    std::size_t outputEntry = 0;
    bool onCard = false;  // false: no card is open
    std::int32_t cardHandle = 0;
};

// The cards a waveform update reaches: every open card, or the one of this
// card index.
using CardSelection = std::optional<std::uint32_t>;

// How a waveform update of the cards ended.
enum class UpdateResult {
    Done,
    CardFailure,  // a card call failed; its error was fetched
    NoWaveform,   // an enabled channel beside an arbitrary waveform has none
    OutOfMemory,  // memory for a host sample buffer or the sample tables could not be had
    Unexpected,   // another exception ended it (E_UNEXPECTED)
};

// The next waveform handle of the process (handles are shared by all driver
// objects and never reused). 0 once every positive 32-bit value was handed out.
LONG TakeWaveformHandle();
// Whether a handle is left to hand out.
bool WaveformHandlesLeft();
// Sets the process's next waveform handle and returns the one before; for
// tests of the handle limit.
LONG ExchangeNextWaveformHandle(LONG next);

class Korvanix : public _Driver<Korvanix>, public _Forwarders<Korvanix> {
public:
    KVX_USING_FRAMEWORK_OPERATIONS

    Korvanix();
    ~Korvanix() override;

    // Final construction and release, run by the COM object wrapper.
    HRESULT FinalConstruct();
    void FinalRelease();
    // The interface map of the object: ISupportErrorInfo (also for IUnknown),
    // IProvideClassInfo(2), IPersonalityHost and the sixteen interfaces; IIviDriver is answered by
    // the IKorvanix part, IIviComponentIdentity by the IIviDriverIdentity part.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    HRESULT OnInitialize() override { return S_OK; }
    HRESULT OnClose() override { return S_OK; }
    HRESULT OnReset() override { return ResetGeneratorState(); }
    IIoSession* GetIoSession() override { return &cardSession_; }
    IErrorReporter* GetErrorReporter() override { return errorReporter_.get(); }
    const RepCapDescriptor* GetRepCapDescriptors() override;

    // The card session, with the open cards and their host buffers.
    IMyIoSession* GetMyIoSession() { return &cardSession_; }

    // ---- generator state --------------------------------------------------------
    // The generator defaults: output mode 0; every channel a 2 V peak-to-peak
    // 1 kHz sine without offset, duty cycle 50 %, phase 0; no arbitrary
    // waveform (gain 1, offset 0); every output on; then the standard
    // waveforms are synthesised into the cards' buffers. S_OK, or the
    // unreported failure of that update (kHrCardFailure with the card error
    // fetched, or the HRESULT of message 20). The stopped flag and the
    // waveform store stay.
    HRESULT ResetGeneratorState();
    // Resolves a channel name on the open cards (see above); each out may be
    // null. False, writing nothing, when the name names no open channel.
    bool GetChannelIndices(const OLECHAR* name, std::uint32_t* card, std::int32_t* channel, std::int32_t* global);
    // Synthesises every channel's standard waveform into its card's buffer and
    // programs amplitudes, offsets, output switches, memory length and rate,
    // on every card or the selected one. No exception leaves an update (see
    // RunUpdate).
    UpdateResult UpdateStandardWaveforms(CardSelection cards = std::nullopt)
    {
        return RunUpdate(&Korvanix::SynthesizeStandardWaveforms, cards);
    }
    // Scales the arbitrary waveforms into the buffers of the cards (every card
    // or the selected one) whose first channel has one and programs their
    // levels and memory length.
    UpdateResult UpdateArbitraryWaveforms(CardSelection cards = std::nullopt)
    {
        return RunUpdate(&Korvanix::ScaleArbitraryWaveforms, cards);
    }
    // Moves every card's remembered buffer into the card; false after a card
    // failure (error fetched). Cards without a buffer are not loaded.
    bool TransferWaveformData();
    // Samples per channel, samples per period and sample rate for the highest
    // channel frequency K of the card, found by asking the card; the card is
    // asked once per K while it stays open and no rate is set directly.
    SampleRateChoice CalculateSampleRate(std::int32_t cardHandle, double K);
    // Whether generation runs (the stopped flag is 0).
    bool GenerationRunning() const { return stopped_ == 0; }

    // ---- the object's own interfaces -------------------------------------------------
    HRESULT IKorvanix_get_Output(IKorvanixChannel** val);
    HRESULT IIviFgen_get_Output(IIviFgenOutput** val);
    HRESULT IIviFgen_get_Trigger(IIviFgenTrigger** val);
    HRESULT IIviFgen_get_StandardWaveform(IIviFgenStandardWaveform** val);
    HRESULT IIviFgen_get_Arbitrary(IIviFgenArbitrary** val);
    HRESULT IIviFgen_get_AM(IIviFgenAM** val);
    HRESULT IIviFgen_get_FM(IIviFgenFM** val);
    HRESULT IIviFgenArbitrary_get_Sequence(IIviFgenArbitrarySequence** val);
    HRESULT IIviFgenArbitrary_get_Waveform(IIviFgenArbitraryWaveform** val);

    // ---- IIviDriverUtility ---------------------------------------------------------
    // The last card error of the process; (0, "") before the first. (The
    // framework's ErrorQuery, which asks the instrument, is not used.)
    HRESULT IIviDriverUtility_ErrorQuery(LONG* ErrorCode, BSTR* ErrorMessage);

    // ---- IKorvanixChannel --------------------------------------------------------
    HRESULT IKorvanixChannel_get_Count(LONG* val);
    HRESULT IKorvanixChannel_get_Name(LONG Index, BSTR* val);

    // ---- IIviFgenOutput ------------------------------------------------------------
    HRESULT IIviFgenOutput_get_Enabled(BSTR ChannelName, VARIANT_BOOL* val);
    HRESULT IIviFgenOutput_put_Enabled(BSTR ChannelName, VARIANT_BOOL val);
    HRESULT IIviFgenOutput_get_Impedance(BSTR ChannelName, double* val);
    HRESULT IIviFgenOutput_put_Impedance(BSTR ChannelName, double val);
    HRESULT IIviFgenOutput_get_OutputMode(LONG* val);
    HRESULT IIviFgenOutput_put_OutputMode(LONG val);
    HRESULT IIviFgenOutput_get_OperationMode(BSTR ChannelName, LONG* val);
    HRESULT IIviFgenOutput_put_OperationMode(BSTR ChannelName, LONG val);
    HRESULT IIviFgenOutput_get_ReferenceClockSource(LONG* val);
    HRESULT IIviFgenOutput_put_ReferenceClockSource(LONG val);
    HRESULT IIviFgenOutput_get_Count(LONG* val);
    HRESULT IIviFgenOutput_get_Name(LONG Index, BSTR* val);

    // ---- IIviFgenTrigger -----------------------------------------------------------
    HRESULT IIviFgenTrigger_get_Source(BSTR ChannelName, LONG* val);

    // ---- IIviFgenStandardWaveform --------------------------------------------------
    // Stores the waveform, amplitude, DC offset, frequency and start phase of
    // the channel, then updates the cards once and, while generation runs,
    // stops and starts it once. A failed update is reported as a setter's
    // would be; the values stay stored.
    HRESULT IIviFgenStandardWaveform_Configure(BSTR ChannelName, LONG Waveform, double Amplitude, double DCOffset,
                                               double Frequency, double StartPhase);
    HRESULT IIviFgenStandardWaveform_get_DutyCycleHigh(BSTR ChannelName, double* val);
    HRESULT IIviFgenStandardWaveform_put_DutyCycleHigh(BSTR ChannelName, double val);
    HRESULT IIviFgenStandardWaveform_get_Amplitude(BSTR ChannelName, double* val);
    HRESULT IIviFgenStandardWaveform_put_Amplitude(BSTR ChannelName, double val);
    HRESULT IIviFgenStandardWaveform_get_DCOffset(BSTR ChannelName, double* val);
    HRESULT IIviFgenStandardWaveform_put_DCOffset(BSTR ChannelName, double val);
    HRESULT IIviFgenStandardWaveform_get_Frequency(BSTR ChannelName, double* val);
    HRESULT IIviFgenStandardWaveform_put_Frequency(BSTR ChannelName, double val);
    HRESULT IIviFgenStandardWaveform_get_StartPhase(BSTR ChannelName, double* val);
    HRESULT IIviFgenStandardWaveform_put_StartPhase(BSTR ChannelName, double val);
    HRESULT IIviFgenStandardWaveform_get_Waveform(BSTR ChannelName, LONG* val);
    HRESULT IIviFgenStandardWaveform_put_Waveform(BSTR ChannelName, LONG val);

    // ---- IIviFgenArbitrary ---------------------------------------------------------
    HRESULT IIviFgenArbitrary_ClearMemory();
    HRESULT IIviFgenArbitrary_get_Gain(BSTR ChannelName, double* val);
    HRESULT IIviFgenArbitrary_put_Gain(BSTR ChannelName, double val);
    HRESULT IIviFgenArbitrary_get_Offset(BSTR ChannelName, double* val);
    HRESULT IIviFgenArbitrary_put_Offset(BSTR ChannelName, double val);
    HRESULT IIviFgenArbitrary_get_SampleRate(double* val);
    HRESULT IIviFgenArbitrary_put_SampleRate(double val);

    // ---- IIviFgenArbitraryWaveform -------------------------------------------------
    // Assigns the waveform (an unknown handle is refused with message 49) and
    // stores gain and offset, then downloads once and restarts a running
    // generation once, as put_Gain does.
    HRESULT IIviFgenArbitraryWaveform_Configure(BSTR ChannelName, LONG Handle, double Gain, double Offset);
    HRESULT IIviFgenArbitraryWaveform_Clear(LONG Handle);
    // Data: the address of a one-dimensional SAFEARRAY of double whose size
    // is between SizeMin and SizeMax and a multiple of Quantum.
    HRESULT IIviFgenArbitraryWaveform_Create(SAFEARRAY** Data, LONG* val);
    HRESULT IIviFgenArbitraryWaveform_get_NumberWaveformsMax(LONG* val);
    // The waveform sizes of card 0; in simulation those that every card
    // family able to play arbitrary waveforms takes.
    HRESULT IIviFgenArbitraryWaveform_get_Quantum(LONG* val);
    HRESULT IIviFgenArbitraryWaveform_get_SizeMax(LONG* val);
    HRESULT IIviFgenArbitraryWaveform_get_SizeMin(LONG* val);

    // ---- IIviFgenAM, IIviFgenFM ----------------------------------------------------
    HRESULT IIviFgenAM_ConfigureInternal(double Depth, LONG Waveform, double Frequency);
    HRESULT IIviFgenFM_ConfigureInternal(double Deviation, LONG Waveform, double Frequency);

    // ---- IIviFgen --------------------------------------------------------------------
    HRESULT IIviFgen_InitiateGeneration();
    HRESULT IIviFgen_AbortGeneration();

    // ---- methods not supported: message 9 naming the call in progress ----------------
#define KVX_DECLARE_NOT_SUPPORTED(itf, method, initialisation, implementation, ...) \
    KVX_IF_NOT_SUPPORTED(implementation, HRESULT itf##_##method(KVX_PARAMETER_TYPES(__VA_ARGS__));)
    KVX_ALL_METHODS(KVX_DECLARE_NOT_SUPPORTED)
#undef KVX_DECLARE_NOT_SUPPORTED

protected:
    HRESULT OnDriverConstruct() override { return S_OK; }
    // The card session returns a card failure unreported (the card error
    // fetched): message 3 is reported for it.
    HRESULT ReportSessionFailure(HRESULT hr, WStringView detail = {}) override;
    // The card session's reason: the card library's or the card set's.
    WString SessionFailureReason() override;
    void OnDriverRelease() override {}

    // A zero-filled host sample buffer (AllocateTransferBuffer); empty when
    // memory runs out.
    virtual TransferBuffer AllocateSampleBuffer(std::uint64_t size);
    // The threads of this object's updates.
    CWorkerPool& Workers() { return workers_; }

private:
    using WaveformStore = std::map<LONG, std::vector<double>>;

    // Runs an update under the exception boundary: an exception that leaves
    // it ends the update as OutOfMemory (std::bad_alloc) or Unexpected.
    UpdateResult RunUpdate(UpdateResult (Korvanix::*update)(CardSelection), CardSelection cards);
    // The bodies of UpdateStandardWaveforms and UpdateArbitraryWaveforms.
    UpdateResult SynthesizeStandardWaveforms(CardSelection cards);
    UpdateResult ScaleArbitraryWaveforms(CardSelection cards);
    // One card of an update: its index, handle and type, the records of its
    // channels (first global index, count) and its cache of sample tables.
    struct UpdatedCard {
        std::uint32_t index;
        std::int32_t handle;
        std::int32_t cardType;
        std::size_t first;
        std::size_t count;
        SynthesisCache* cache;
        // The output switch entry of the card's channel j.
        std::size_t OutputEntry(std::size_t j) const { return std::size_t(index) * kOutputEntriesPerCard + j; }
    };
    // Runs update(card) for each selected open card whose channels lie
    // within the records, in card order; the first result other than Done
    // ends the walk (generator/card_update.h).
    template <class Update>
    UpdateResult ForEachUpdatedCard(CardSelection cards, Update&& update);
    // Fills the card's host buffer of `samples` samples with fill(samples,
    // levels) and writes the levels of its first levelCount channels. A fill
    // that runs out of memory drops the partly written buffer.
    template <class Channel, class Fill>
    UpdateResult FillSampleBuffer(const UpdatedCard& card, std::uint64_t samples, std::span<const Channel> channels,
                                  std::size_t levelCount, Fill&& fill);
    // Whether the output switch entry is on.
    bool OutputOn(std::size_t outputEntry) const
    {
        return outputEntry < kChannelRecords && outputEnabled_[outputEntry] == VARIANT_TRUE;
    }
    // Resolves the name (a virtual name through the store's map first) or
    // reports message 13.
    HRESULT ResolveChannel(const OLECHAR* name, ChannelRef& ref);
    // Resolves the name as ResolveChannel does and answers body(ref) for the
    // channel it leads to.
    template <class Body>
    HRESULT OnChannel(const OLECHAR* name, Body&& body)
    {
        ChannelRef ref;
        KVX_RETURN_IF_FAILED(ResolveChannel(name, ref));
        return body(static_cast<const ChannelRef&>(ref));
    }
    // The family of a resolved channel's card, null with no card open.
    // Message 3 when the card type cannot be read.
    HRESULT ReadChannelFamily(const ChannelRef& ref, const vcrd::CardFamily*& family);
    std::uint32_t CardCount() { return cardSession_.GetCardCount(); }
    // Global index of the first channel of a card.
    std::int32_t FirstChannelOf(std::uint32_t card);
    // Card failure: message 3 (the card error was fetched by the failed call).
    HRESULT ReportCardFailure();
    // A register of the first card (int32 or int64), `simulated` with no card
    // open; message 3 when it cannot be read.
    template <class T>
    HRESULT FirstCardRegister(std::int32_t reg, T& value, std::int64_t simulated);
    // Message 8 naming Create's Data for a waveform of `count` values that
    // is not between SizeMin and SizeMax or not a multiple of Quantum, as
    // the driver answers them; message 3 when a card cannot be asked.
    HRESULT RefuseWaveformSize(std::uint64_t count);
    // Message 3 or 20 for an update that failed; E_UNEXPECTED bare for
    // Unexpected.
    HRESULT ReportUpdateFailure(UpdateResult result);
    // Message 9 naming the call in progress (else interface.method).
    HRESULT ReportNotSupported(const OLECHAR* interfaceName, const OLECHAR* methodName);
    // A getter's BSTR result, or message 20.
    HRESULT StringResult(WStringView text, BSTR* out);
    // The cards have no code for NaN or an infinity, and the values the
    // waveform setters, the Configure methods, the sample rate and the
    // impedance take become card codes or are compared with what the cards
    // hold: the first double argument of Method that is not finite is refused with
    // message 8 naming the method and the parameter as Method's line of the
    // interface table names them. The arguments are all of Method's, in
    // order; those of other types pass.
    template <class Method, class... P>
    HRESULT RefuseNonFinite(const P&... arguments);
    HRESULT RefuseNonFiniteValue(const OLECHAR* method, const OLECHAR* parameter, double value);
    template <class T>
    HRESULT RefuseNonFiniteValue(const OLECHAR*, const OLECHAR*, const T&)
    {
        return S_OK;
    }
    // Runs the standard-waveform update; then restarts a running generation.
    HRESULT UpdateStandardAndRestart(CardSelection cards = std::nullopt);
    // Runs the arbitrary-waveform update; then restarts a running generation.
    HRESULT UpdateArbitraryAndRestart(CardSelection cards = std::nullopt);
    // Runs on one card the update that last wrote its buffer (the standard
    // or the arbitrary one), as a setter would, and restarts a running
    // generation.
    HRESULT UpdateCardAndRestart(std::uint32_t card);
    // Stops and starts generation again when it runs.
    HRESULT RestartIfRunning();
    // The card's remembered buffer when it has this size, else a new one
    // (remembered at once; the old one is released first). Null when memory
    // runs out; the card then has no buffer.
    void* SampleBufferOfSize(std::int32_t cardHandle, std::uint64_t size);
    // Releases the card's remembered buffer; the card then has none.
    void DropSampleBuffer(std::int32_t cardHandle);
    StandardChannel StandardChannelOf(std::size_t global, std::size_t outputEntry) const;
    bool HandleInUse(LONG handle) const;
    // The standard or arbitrary record a resolved channel addresses.
    StandardWaveformRecord& Standard(const ChannelRef& ref) { return standard_[std::size_t(ref.global)]; }
    ArbitraryChannelRecord& Arbitrary(const ChannelRef& ref) { return arbitrary_[std::size_t(ref.global)]; }

    CMyIoSession cardSession_;
    std::unique_ptr<CKorvanixErrorReporter> errorReporter_;
    std::int32_t stopped_ = 1;
    LONG outputMode_ = 0;
    std::array<StandardWaveformRecord, kChannelRecords> standard_{};
    std::array<ArbitraryChannelRecord, kChannelRecords> arbitrary_{};
    std::array<VARIANT_BOOL, kChannelRecords> outputEnabled_{};
    WaveformStore waveforms_;
    // Converted sample tables kept between updates, per card index.
    std::array<SynthesisCache, kMaxCards> synthesisCaches_;
    // Per card index: whether the arbitrary download wrote the card's buffer
    // last (else the standard synthesis did).
    std::array<bool, kMaxCards> arbitraryLoaded_{};
    // The threads that share the work of an update with the calling thread.
    CWorkerPool workers_;
};

template <class Method, class... P>
HRESULT Korvanix::RefuseNonFinite(const P&... arguments)
{
    static_assert(sizeof...(P) == Method::kParameterOleNames.size(), "every argument of the method, in order");
    HRESULT hr = S_OK;
    std::size_t n = 0;
    ((hr = SUCCEEDED(hr) ? RefuseNonFiniteValue(Method::kMethodName, Method::kParameterOleNames[n], arguments) : hr,
      ++n),
     ...);
    return hr;
}

}  // namespace kvx

// Defines the getter and setter of one per-channel record field of the driver
// class: the getter answers the field, the setter refuses a value that is not
// finite, stores it and runs update().
#define KVX_CHANNEL_FIELD(interface, property, type, record, field, update) \
    HRESULT Korvanix::interface##_get_##property(BSTR ChannelName, type* val) \
    { \
        return OnChannel(ChannelName, [&](const ChannelRef& ref) { \
            *val = record(ref).field; \
            return S_OK; \
        }); \
    } \
    HRESULT Korvanix::interface##_put_##property(BSTR ChannelName, type val) \
    { \
        return OnChannel(ChannelName, [&](const ChannelRef& ref) { \
            KVX_RETURN_IF_FAILED(RefuseNonFinite<methods::interface##_put_##property>(ChannelName, val)); \
            record(ref).field = val; \
            return update(); \
        }); \
    }
