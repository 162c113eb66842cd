// The attribute functions and the one table of attributes they read: each
// row gives the attribute's type, its getter and setter (none: read-only)
// and, through the COM property behind them, its interface, whether it takes
// a channel name and whether it answers without a session.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "ivic/bridge.h"
#include "resources/interfaces.h"

using namespace kvx;
using namespace kvx::ivic;

namespace {

// The type codes of attributes.
enum class AttrType : std::int32_t { Int32 = 1, Real64 = 3, Boolean = 4, Session = 5, String = 6 };

// value: the caller's pointer (a ViInt32*, ViReal64*, ViBoolean* or, for
// texts, the buffer of bufferSize bytes).
using GetCallback = ViStatus (*)(ViSession vi, ViConstString channel, void* value, ViInt32 bufferSize);
// value: the address of the caller's value.
using SetCallback = ViStatus (*)(ViSession vi, ViConstString channel, const void* value);

// Both callbacks take value as an untyped pointer, so type is the only record of what that pointer
// refers to. It must match the cast inside get and set; Lookup compares it with the type of the
// calling function before either callback runs.
struct AttributeRow {
    ViAttr id;
    AttrType type;
    GetCallback get;
    SetCallback set;
};

// ---- the IVI-C types of COM values ----------------------------------------------------------

template <class Com>
struct ViOf;
// Type is the object behind the caller's pointer and kType the code stored in the row. Both come
// from the COM type of the property, so a row built by Property cannot state a type that its
// callbacks do not use.
template <>
struct ViOf<LONG> {
    using Type = ViInt32;
    static constexpr AttrType kType = AttrType::Int32;
};
template <>
struct ViOf<double> {
    using Type = ViReal64;
    static constexpr AttrType kType = AttrType::Real64;
};
// VARIANT_BOOL is a 16-bit type whose true value is -1, while VI_TRUE is 1. Booleans therefore
// need the conversions of ToVi and ToCom in both directions and cannot be copied bit for bit.
template <>
struct ViOf<VARIANT_BOOL> {
    using Type = ViBoolean;
    static constexpr AttrType kType = AttrType::Boolean;
};
// There is no Type here, because a text goes into a buffer and is not assigned as one value.
// PutProperty needs Type, so a Property row that gives a BSTR property a setter does not compile.
template <>
struct ViOf<BSTR> {
    static constexpr AttrType kType = AttrType::String;
};

ViInt32 ToVi(LONG value) { return static_cast<ViInt32>(value); }
ViReal64 ToVi(double value) { return value; }
ViBoolean ToVi(VARIANT_BOOL value) { return FromVariantBool(value); }
// The second parameter is never read: its pointer type alone selects the overload by the COM type
// wanted, and PutProperty passes a null pointer for it.
LONG ToCom(ViInt32 value, LONG*) { return static_cast<LONG>(value); }
double ToCom(ViReal64 value, double*) { return value; }
VARIANT_BOOL ToCom(ViBoolean value, VARIANT_BOOL*) { return ToVariantBool(value); }

// ---- the COM properties ---------------------------------------------------------------------

// A getter get_X(val) or get_X(channel, val) of interface I.
template <class M>
struct Getter;
// The calling convention is part of a member pointer's type on 32-bit x86, so the pattern must
// spell out STDMETHODCALLTYPE to match the interface methods there.
template <class I, class V>
struct Getter<HRESULT (STDMETHODCALLTYPE I::*)(V*)> {
    using Itf = I;
    using Com = V;
    static constexpr bool kChannel = false;
};
// The leading BSTR parameter is what marks a property as belonging to a channel. The table never
// states this separately; it follows from the signature of the method named in the row.
template <class I, class V>
struct Getter<HRESULT (STDMETHODCALLTYPE I::*)(BSTR, V*)> {
    using Itf = I;
    using Com = V;
    static constexpr bool kChannel = true;
};

template <class M>
struct Setter;
// A setter receives its value directly, so V is deduced without the pointer that a getter has.
// That makes Com comparable between the two traits, which Property relies on.
template <class I, class V>
struct Setter<HRESULT (STDMETHODCALLTYPE I::*)(V)> {
    using Itf = I;
    using Com = V;
    static constexpr bool kChannel = false;
};
template <class I, class V>
struct Setter<HRESULT (STDMETHODCALLTYPE I::*)(BSTR, V)> {
    using Itf = I;
    using Com = V;
    static constexpr bool kChannel = true;
};

// Calls the getter, with the channel name first where it takes one.
template <auto Get, class Itf, class Com>
HRESULT CallGetter(Itf* itf, BSTR channel, Com* value)
{
    // The branch must be chosen when compiling, since for a given signature only one of the two
    // calls is well formed.
    if constexpr (Getter<decltype(Get)>::kChannel) {
        return (itf->*Get)(channel, value);
    } else {
        return (itf->*Get)(value);
    }
}

// A get callback over a COM getter. The value pointer is checked first (a
// text buffer is not: the copy-out rule accepts VI_NULL).
template <auto Get, bool kSessionOptional>
ViStatus GetProperty(ViSession vi, ViConstString channelName, void* value, ViInt32 bufferSize)
{
    using Traits = Getter<decltype(Get)>;
    using I = typename Traits::Itf;
    using Com = typename Traits::Com;
    constexpr bool kText = std::is_same_v<Com, BSTR>;
    // This test comes before the channel name is examined and before CallDriver is given the
    // session, so a null value pointer is the first thing reported when several arguments are
    // wrong.
    if (!kText && !value) {
        return ReportDescription(vi, LibraryDescription::NullParameter, {"AttributeValue"});
    }
    // For a property without a channel the caller's channelName is neither checked nor used,
    // whatever it holds. Where one is needed, any nonzero status ends the read before the driver
    // is called.
    if constexpr (Traits::kChannel) {
        if (const ViStatus status = RequireChannelName(vi, channelName)) {
            return status;
        }
    }
    // The string is built outside the callables, which capture it by reference, so it must live
    // until CallDriver has returned. Properties without a channel build it from VI_NULL and
    // CallGetter then drops it.
    const BstrArgument channel(Traits::kChannel ? channelName : VI_NULL);
    if constexpr (kText) {
        // The driver writes into this local string and never into the caller's buffer. The second
        // callable does the copying, so bufferSize and a VI_NULL buffer are handled by
        // CopyStringOut alone, and its status becomes the result of that step.
        Bstr text;
        return CallDriver<I>(
            vi, !kSessionOptional, [&](I* itf) { return CallGetter<Get>(itf, channel, text.Out()); },
            [&] { return CopyStringOut(text, static_cast<ViChar*>(value), bufferSize); });
    } else {
        // The COM value lands in a local of its own type first and reaches the caller's variable
        // only through ToVi. Passing the caller's pointer straight to the getter would store a COM
        // boolean unconverted.
        Com result{};
        return CallDriver<I>(
            vi, !kSessionOptional, [&](I* itf) { return CallGetter<Get>(itf, channel, &result); },
            [&] {
                *static_cast<typename ViOf<Com>::Type*>(value) = ToVi(result);
                return kSuccess;
            });
    }
}

// The write counterpart of GetProperty. It uses the shorter form of CallDriver, without a session
// flag, so only reads can be marked as answering without a session.
template <auto Put>
ViStatus PutProperty(ViSession vi, ViConstString channelName, const void* value)
{
    using Traits = Setter<decltype(Put)>;
    using I = typename Traits::Itf;
    using Com = typename Traits::Com;
    // The value is read before any other check, so value must not be null. This holds because the
    // exported numeric and boolean setters pass the address of their own parameter, and no text
    // row has a setter that would come here.
    const Com converted = ToCom(*static_cast<const typename ViOf<Com>::Type*>(value), static_cast<Com*>(nullptr));
    if constexpr (Traits::kChannel) {
        if (const ViStatus status = RequireChannelName(vi, channelName)) {
            return status;
        }
        // As in the getter, the string and the converted value are captured by reference and must
        // outlive the call.
        const BstrArgument channel(channelName);
        return CallDriver<I>(vi, [&](I* itf) { return (itf->*Put)(channel, converted); });
    } else {
        return CallDriver<I>(vi, [&](I* itf) { return (itf->*Put)(converted); });
    }
}

// A row over a COM property: read-only without a setter; kSessionOptional
// rows answer without a session from a fresh driver object.
template <auto Get, auto Put = nullptr, bool kSessionOptional = false>
constexpr AttributeRow Property(ViAttr id)
{
    using Com = typename Getter<decltype(Get)>::Com;
    SetCallback set = nullptr;
    // With the default Put the argument is a nullptr_t, for which Setter has no definition. The
    // constexpr branch keeps PutProperty from being instantiated, and set stays null, which Lookup
    // reads as not writeable.
    if constexpr (!std::is_same_v<decltype(Put), std::nullptr_t>) {
        // A row has one type code for both directions. If a LONG getter were paired with a double
        // setter, the row would say Int32 and PutProperty would read a ViReal64 from the address
        // of a ViInt32.
        static_assert(std::is_same_v<typename Setter<decltype(Put)>::Com, Com>);
        set = &PutProperty<Put>;
    }
    // The session rule is compiled into the getter as a template argument, which is why
    // AttributeRow has no field for it.
    return {id, ViOf<Com>::kType, &GetProperty<Get, kSessionOptional>, set};
}
template <auto Get>
constexpr AttributeRow Identity(ViAttr id)
{
    // The nullptr fills the setter's position so that the third argument can be given; rows made
    // this way are therefore read-only.
    return Property<Get, nullptr, true>(id);
}

// ---- rows without a COM property -----------------------------------------------------------

ViStatus GetPrefix(ViSession, ViConstString, void* value, ViInt32 bufferSize)
{
    // The session is not looked at here, so the prefix is answered from the constant whatever vi
    // holds. The buffer follows the same copying rule as the driver's texts.
    return CopyStringOut("Korvanix", static_cast<ViChar*>(value), bufferSize);
}

// An attribute's name as a template argument.
template <std::size_t N>
struct AttributeName {
    // N counts the terminating zero, which is copied too, so text can be passed on as a C string:
    // "AB" gives N = 3. The wrapper is needed because a string literal cannot itself be a template
    // argument.
    constexpr AttributeName(const char (&name)[N]) { std::copy_n(name, N, text); }
    // This member has to stay public: a class type used for a template argument may have no
    // private data members.
    char text[N];
};

// The handle of the channel's arbitrary waveform or sequence: the driver
// offers no property for it. A session is checked as for every attribute,
// then the attribute is refused by its name.
ViStatus NotSupported(ViSession vi, const char* name)
{
    // An error of the session takes precedence over the refusal, so the caller learns about an
    // unusable handle first.
    if (const ViStatus status = CheckSession(vi)) {
        return status;
    }
    return ReportDriverMessage(vi, kAttributeNotSupported, name);
}
// The callback signature carries no attribute id, so the name for the message must be part of the
// function itself, one instance for each name. Neither the channel nor the value pointer is
// examined.
template <AttributeName kName>
ViStatus GetNotSupported(ViSession vi, ViConstString, void*, ViInt32)
{
    return NotSupported(vi, kName.text);
}
// The rows have this callback instead of a null setter so that a write passes Lookup and ends in
// kAttributeNotSupported rather than in kNotWriteable.
template <AttributeName kName>
ViStatus SetNotSupported(ViSession vi, ViConstString, const void*)
{
    return NotSupported(vi, kName.text);
}
// A ViInt32 row of the attribute id, named as Korvanix.h names it.
#define KVX_NOT_SUPPORTED(id) \
    AttributeRow { id, AttrType::Int32, &GetNotSupported<#id>, &SetNotSupported<#id> }

using Op = IIviDriverOperation;
using Id = IIviDriverIdentity;
using Out = IIviFgenOutput;
using Std = IIviFgenStandardWaveform;
using Arb = IIviFgenArbitrary;
using Wfm = IIviFgenArbitraryWaveform;
using Seq = IIviFgenArbitrarySequence;
using Trg = IIviFgenTrigger;
using Am = IIviFgenAM;
using Fm = IIviFgenFM;

// clang-format off
constexpr std::array kAttributes = {
    Property<&Op::get_RangeCheck, &Op::put_RangeCheck>(KORVANIX_ATTR_RANGE_CHECK),
    Property<&Op::get_QueryInstrumentStatus, &Op::put_QueryInstrumentStatus>(KORVANIX_ATTR_QUERY_INSTRUMENT_STATUS),
    Property<&Op::get_Cache, &Op::put_Cache>(KORVANIX_ATTR_CACHE),
    Property<&Op::get_Simulate, &Op::put_Simulate>(KORVANIX_ATTR_SIMULATE),
    Property<&Op::get_RecordCoercions, &Op::put_RecordCoercions>(KORVANIX_ATTR_RECORD_COERCIONS),
    Property<&Op::get_DriverSetup>(KORVANIX_ATTR_DRIVER_SETUP),
    Property<&Op::get_InterchangeCheck, &Op::put_InterchangeCheck>(KORVANIX_ATTR_INTERCHANGE_CHECK),
    Property<&Out::get_Count>(KORVANIX_ATTR_CHANNEL_COUNT),
    AttributeRow{KORVANIX_ATTR_SPECIFIC_DRIVER_PREFIX, AttrType::String, &GetPrefix, nullptr},
    Property<&Op::get_IoResourceDescriptor>(KORVANIX_ATTR_IO_RESOURCE_DESCRIPTOR),
    Property<&Op::get_LogicalName>(KORVANIX_ATTR_LOGICAL_NAME),
    Identity<&Id::get_SupportedInstrumentModels>(KORVANIX_ATTR_SUPPORTED_INSTRUMENT_MODELS),
    Identity<&Id::get_GroupCapabilities>(KORVANIX_ATTR_GROUP_CAPABILITIES),
    Property<&Id::get_InstrumentFirmwareRevision>(KORVANIX_ATTR_INSTRUMENT_FIRMWARE_REVISION),
    Property<&Id::get_InstrumentManufacturer>(KORVANIX_ATTR_INSTRUMENT_MANUFACTURER),
    Property<&Id::get_InstrumentModel>(KORVANIX_ATTR_INSTRUMENT_MODEL),
    Identity<&IIviComponentIdentity::get_Vendor>(KORVANIX_ATTR_SPECIFIC_DRIVER_VENDOR),
    Identity<&IIviComponentIdentity::get_Description>(KORVANIX_ATTR_SPECIFIC_DRIVER_DESCRIPTION),
    Identity<&Id::get_SpecificationMajorVersion>(KORVANIX_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION),
    Identity<&Id::get_SpecificationMinorVersion>(KORVANIX_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION),
    Identity<&IIviComponentIdentity::get_Revision>(KORVANIX_ATTR_SPECIFIC_DRIVER_REVISION),
    Property<&Out::get_OutputMode, &Out::put_OutputMode>(KORVANIX_ATTR_OUTPUT_MODE),
    Property<&Out::get_ReferenceClockSource, &Out::put_ReferenceClockSource>(KORVANIX_ATTR_REF_CLOCK_SOURCE),
    Property<&Out::get_Enabled, &Out::put_Enabled>(KORVANIX_ATTR_OUTPUT_ENABLED),
    Property<&Out::get_Impedance, &Out::put_Impedance>(KORVANIX_ATTR_OUTPUT_IMPEDANCE),
    Property<&Out::get_OperationMode, &Out::put_OperationMode>(KORVANIX_ATTR_OPERATION_MODE),
    Property<&Std::get_Waveform, &Std::put_Waveform>(KORVANIX_ATTR_FUNC_WAVEFORM),
    Property<&Std::get_Amplitude, &Std::put_Amplitude>(KORVANIX_ATTR_FUNC_AMPLITUDE),
    Property<&Std::get_DCOffset, &Std::put_DCOffset>(KORVANIX_ATTR_FUNC_DC_OFFSET),
    Property<&Std::get_Frequency, &Std::put_Frequency>(KORVANIX_ATTR_FUNC_FREQUENCY),
    Property<&Std::get_StartPhase, &Std::put_StartPhase>(KORVANIX_ATTR_FUNC_START_PHASE),
    Property<&Std::get_DutyCycleHigh, &Std::put_DutyCycleHigh>(KORVANIX_ATTR_FUNC_DUTY_CYCLE_HIGH),
    KVX_NOT_SUPPORTED(KORVANIX_ATTR_ARB_WAVEFORM_HANDLE),
    Property<&Arb::get_Gain, &Arb::put_Gain>(KORVANIX_ATTR_ARB_GAIN),
    Property<&Arb::get_Offset, &Arb::put_Offset>(KORVANIX_ATTR_ARB_OFFSET),
    Property<&Arb::get_SampleRate, &Arb::put_SampleRate>(KORVANIX_ATTR_ARB_SAMPLE_RATE),
    Property<&Wfm::get_NumberWaveformsMax>(KORVANIX_ATTR_MAX_NUM_WAVEFORMS),
    Property<&Wfm::get_Quantum>(KORVANIX_ATTR_WAVEFORM_QUANTUM),
    Property<&Wfm::get_SizeMin>(KORVANIX_ATTR_MIN_WAVEFORM_SIZE),
    Property<&Wfm::get_SizeMax>(KORVANIX_ATTR_MAX_WAVEFORM_SIZE),
    Property<&Wfm::get_Frequency, &Wfm::put_Frequency>(KORVANIX_ATTR_ARB_FREQUENCY),
    KVX_NOT_SUPPORTED(KORVANIX_ATTR_ARB_SEQUENCE_HANDLE),
    Property<&Seq::get_NumberSequencesMax>(KORVANIX_ATTR_MAX_NUM_SEQUENCES),
    Property<&Seq::get_LengthMin>(KORVANIX_ATTR_MIN_SEQUENCE_LENGTH),
    Property<&Seq::get_LengthMax>(KORVANIX_ATTR_MAX_SEQUENCE_LENGTH),
    Property<&Seq::get_LoopCountMax>(KORVANIX_ATTR_MAX_LOOP_COUNT),
    Property<&Trg::get_Source, &Trg::put_Source>(KORVANIX_ATTR_TRIGGER_SOURCE),
    Property<&Trg::get_InternalRate, &Trg::put_InternalRate>(KORVANIX_ATTR_INTERNAL_TRIGGER_RATE),
    Property<&Trg::get_BurstCount, &Trg::put_BurstCount>(KORVANIX_ATTR_BURST_COUNT),
    Property<&Am::get_Enabled, &Am::put_Enabled>(KORVANIX_ATTR_AM_ENABLED),
    Property<&Am::get_Source, &Am::put_Source>(KORVANIX_ATTR_AM_SOURCE),
    Property<&Am::get_InternalDepth, &Am::put_InternalDepth>(KORVANIX_ATTR_AM_INTERNAL_DEPTH),
    Property<&Am::get_InternalWaveform, &Am::put_InternalWaveform>(KORVANIX_ATTR_AM_INTERNAL_WAVEFORM),
    Property<&Am::get_InternalFrequency, &Am::put_InternalFrequency>(KORVANIX_ATTR_AM_INTERNAL_FREQUENCY),
    Property<&Fm::get_Enabled, &Fm::put_Enabled>(KORVANIX_ATTR_FM_ENABLED),
    Property<&Fm::get_Source, &Fm::put_Source>(KORVANIX_ATTR_FM_SOURCE),
    Property<&Fm::get_InternalDeviation, &Fm::put_InternalDeviation>(KORVANIX_ATTR_FM_INTERNAL_DEVIATION),
    Property<&Fm::get_InternalWaveform, &Fm::put_InternalWaveform>(KORVANIX_ATTR_FM_INTERNAL_WAVEFORM),
    Property<&Fm::get_InternalFrequency, &Fm::put_InternalFrequency>(KORVANIX_ATTR_FM_INTERNAL_FREQUENCY),
};
// clang-format on
#undef KVX_NOT_SUPPORTED

// Adding or removing a row stops the build until this count is changed with it, which catches a
// row lost or inserted by accident.
static_assert(kAttributes.size() == 59);
// The search looks for a neighbouring pair that does not increase: ids 5, 7, 7 would yield the
// pair 7, 7 and fail. Strict order proves that the ids are unique; FindRow does not search by
// order, but it would never reach the second of two equal rows.
static_assert(std::adjacent_find(kAttributes.begin(), kAttributes.end(),
                                 [](const AttributeRow& a, const AttributeRow& b) { return a.id >= b.id; }) ==
                  kAttributes.end(),
              "the rows stand in increasing order of id, none twice");

// The rows by attribute id: an open-addressed table of row numbers (plus
// one; 0 marks a free place), filled when compiling.
constexpr std::size_t kIndexSize = 256;
// At least one free place is essential, because FindRow stops on an unknown id only when it meets
// a 0. The limit also keeps each row number plus one within a std::uint8_t.
static_assert(kAttributes.size() < kIndexSize / 2, "the index is kept at most half full");

// The product wraps modulo 2^32 and its top 8 bits give a place from 0 to 255. Id 1 gives
// 0x9E3779B1 and place 158; id 2 wraps to 0x3C6EF362 and place 60. The shift of 24 belongs to a
// table of 256, so kIndexSize cannot change without it.
constexpr std::size_t IndexPlace(ViAttr id) { return (static_cast<std::uint32_t>(id) * 2654435761u) >> 24; }

constexpr std::array<std::uint8_t, kIndexSize> kRowIndex = [] {
    std::array<std::uint8_t, kIndexSize> index{};
    for (std::size_t row = 0; row < kAttributes.size(); ++row) {
        std::size_t place = IndexPlace(kAttributes[row].id);
        // A taken place sends the row to the next one, wrapping from 255 to 0. If two ids both
        // hash to 158, the earlier row stands at 158 and the later at 159 when that is free.
        while (index[place] != 0) {
            place = (place + 1) % kIndexSize;
        }
        // Row 0 is stored as 1, since a plain 0 would look like a free place.
        index[place] = static_cast<std::uint8_t>(row + 1);
    }
    return index;
}();

// Follows the same path from the same starting place as the filling loop, so the two must change
// together. The result points into the constant table and stays valid for the life of the program;
// null means the id has no row.
const AttributeRow* FindRow(ViAttr id)
{
    for (std::size_t place = IndexPlace(id);; place = (place + 1) % kIndexSize) {
        const std::size_t row = kRowIndex[place];
        // A free place proves the id absent: had it been inserted, it would have taken this place
        // or an earlier one on the path. Nothing is ever removed from the index, so no gaps can
        // arise.
        if (row == 0) {
            return nullptr;
        }
        // Different ids can share a path, so the id itself has to be compared before the row
        // counts as found.
        if (kAttributes[row - 1].id == id) {
            return &kAttributes[row - 1];
        }
    }
}

// The row of the attribute for a read (or a write) through a function of
// type `type`; a failure is recorded on the session with its text.
ViStatus Lookup(ViSession vi, ViAttr id, AttrType type, bool write, const AttributeRow*& row)
{
    // The caller's pointer stays null on each failure and is set only together with kSuccess.
    row = nullptr;
    const AttributeRow* found = FindRow(id);
    if (!found) {
        return ReportStatus(vi, kInvalidAttribute);
    }
    // The match is exact, with no conversion between types: reading a Real64 attribute through the
    // ViInt32 function is refused. The callbacks' casts of the untyped pointer depend on this
    // check.
    if (found->type != type) {
        return ReportStatus(vi, kInvalidType);
    }
    // Access is tested last, so writing a read-only attribute through a function of the wrong type
    // reports kInvalidType and not kNotWriteable.
    if (write ? !found->set : !found->get) {
        return ReportStatus(vi, write ? kNotWriteable : kNotReadable);
    }
    row = found;
    return kSuccess;
}

// The common path of the exported getters. Only the text function supplies bufferSize; for other
// types it stays 0 and GetProperty does not use it.
ViStatus GetAttribute(ViSession vi, ViConstString channel, ViAttr id, AttrType type, void* value,
                      ViInt32 bufferSize = 0)
{
    // Lookup and the callback both run inside Guarded, so the whole read is under its handling.
    // The row may be dereferenced after a zero status only.
    return Guarded(vi, [&]() -> ViStatus {
        const AttributeRow* row = nullptr;
        if (const ViStatus status = Lookup(vi, id, type, false, row)) {
            return status;
        }
        return row->get(vi, channel, value, bufferSize);
    });
}

ViStatus SetAttribute(ViSession vi, ViConstString channel, ViAttr id, AttrType type, const void* value)
{
    // The lookup asks for write access, which guarantees that row->set is not null when it is
    // called below.
    return Guarded(vi, [&]() -> ViStatus {
        const AttributeRow* row = nullptr;
        if (const ViStatus status = Lookup(vi, id, type, true, row)) {
            return status;
        }
        return row->set(vi, channel, value);
    });
}

}  // namespace

extern "C" {

ViStatus _VI_FUNC Korvanix_GetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                               ViInt32* value)
{
    return GetAttribute(vi, channelName, attributeId, AttrType::Int32, value);
}
ViStatus _VI_FUNC Korvanix_GetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViReal64* value)
{
    return GetAttribute(vi, channelName, attributeId, AttrType::Real64, value);
}
ViStatus _VI_FUNC Korvanix_GetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                 ViBoolean* value)
{
    return GetAttribute(vi, channelName, attributeId, AttrType::Boolean, value);
}
// No row has the type Session, so a known id ends in kInvalidType here and an unknown one in
// kInvalidAttribute.
ViStatus _VI_FUNC Korvanix_GetAttributeViSession(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                 ViSession* value)
{
    return GetAttribute(vi, channelName, attributeId, AttrType::Session, value);
}
// The size comes before the buffer in this signature but after it in GetAttribute. A VI_NULL
// buffer is passed on, as text reads allow it.
ViStatus _VI_FUNC Korvanix_GetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViInt32 bufferSize, ViChar value[])
{
    return GetAttribute(vi, channelName, attributeId, AttrType::String, value, bufferSize);
}
// The address of the parameter is handed down, so it is valid only during this call; the callbacks
// read through it at once and do not keep it.
ViStatus _VI_FUNC Korvanix_SetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                               ViInt32 value)
{
    return SetAttribute(vi, channelName, attributeId, AttrType::Int32, &value);
}
ViStatus _VI_FUNC Korvanix_SetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViReal64 value)
{
    return SetAttribute(vi, channelName, attributeId, AttrType::Real64, &value);
}
ViStatus _VI_FUNC Korvanix_SetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                 ViBoolean value)
{
    return SetAttribute(vi, channelName, attributeId, AttrType::Boolean, &value);
}
// As with reading, the lookup ends this call before any callback, because no row carries the type
// Session.
ViStatus _VI_FUNC Korvanix_SetAttributeViSession(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                 ViSession value)
{
    return SetAttribute(vi, channelName, attributeId, AttrType::Session, &value);
}
// The text pointer is passed as it is, not its address as in the other setters. It is never
// dereferenced here: every String row in the table is read-only, so a matching id ends in
// kNotWriteable.
ViStatus _VI_FUNC Korvanix_SetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViConstString value)
{
    return SetAttribute(vi, channelName, attributeId, AttrType::String, value);
}

}  // extern "C"
