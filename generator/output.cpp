// IIviFgenOutput and the trigger source: output switches, impedance, modes
// and the reference clock.
#include <array>

#include "generator/card_registers.h"
#include "generator/korvanix.h"

namespace kvx {

namespace {

// The fixed output impedance of the card families that have one known.
struct FamilyImpedance {
    std::int32_t family;
    double ohms;
};
constexpr std::array<FamilyImpedance, 3> kFamilyImpedances = {{
    {kFamily30000, 0.0},
    {kFamily40000, 0.0},
    {kFamily70000, 50.0},
}};
// The impedance of every other family, as far as a setter is concerned.
constexpr double kOtherFamilyImpedance = 0.0;

const FamilyImpedance* FindImpedance(std::int32_t cardType)
{
    for (const FamilyImpedance& entry : kFamilyImpedances) {
        if (entry.family == CardFamily(cardType)) {
            return &entry;
        }
    }
    return nullptr;
}

// IviFgen reference clock sources and the values of register 20200.
struct ClockSource {
    LONG source;
    std::int32_t registerValue;
};
constexpr std::array<ClockSource, 2> kClockSources = {{
    {0, 1},   // internal
    {1, 32},  // external
}};

WString Number(LONG value) { return FormatNumber("%d", value); }

}  // namespace

// ---- output switch ---------------------------------------------------------------------------

HRESULT Korvanix::IIviFgenOutput_get_Enabled(BSTR ChannelName, VARIANT_BOOL* val)
{
    ChannelRef ref;
    KVX_RETURN_IF_FAILED(ResolveChannel(ChannelName, ref));
    *val = outputEnabled_[ref.outputEntry];
    return S_OK;
}

HRESULT Korvanix::IIviFgenOutput_put_Enabled(BSTR ChannelName, VARIANT_BOOL val)
{
    ChannelRef ref;
    KVX_RETURN_IF_FAILED(ResolveChannel(ChannelName, ref));
    if (ref.onCard && !card::Set32(ref.cardHandle, card::ChannelRegister(ref.channel, card::kOutputSwitchRegister),
                                   val == VARIANT_TRUE ? 1 : 0)) {
        return ReportCardFailure();
    }
    outputEnabled_[ref.outputEntry] = val;
    return S_OK;
}

// ---- impedance -------------------------------------------------------------------------------

HRESULT Korvanix::IIviFgenOutput_get_Impedance(BSTR ChannelName, double* val)
{
    ChannelRef ref;
    KVX_RETURN_IF_FAILED(ResolveChannel(ChannelName, ref));
    if (!ref.onCard) {
        *val = 0.0;
        return S_OK;
    }
    std::int32_t cardType = 0;
    if (!card::Get32(ref.cardHandle, card::kRegCardType, cardType)) {
        return ReportCardFailure();
    }
    if (const FamilyImpedance* entry = FindImpedance(cardType)) {
        *val = entry->ohms;
    }
    return S_OK;
}

HRESULT Korvanix::IIviFgenOutput_put_Impedance(BSTR ChannelName, double val)
{
    ChannelRef ref;
    KVX_RETURN_IF_FAILED(ResolveChannel(ChannelName, ref));
    if (!ref.onCard) {
        return S_OK;
    }
    std::int32_t cardType = 0;
    if (!card::Get32(ref.cardHandle, card::kRegCardType, cardType)) {
        return ReportCardFailure();
    }
    const FamilyImpedance* entry = FindImpedance(cardType);
    const double fixed = entry && entry->family == kFamily70000 ? entry->ohms : kOtherFamilyImpedance;
    if (val == fixed) {
        return S_OK;
    }
    return GetErrorReporter()->ReportInvalidValue(OLESTR("put_Impedance"), OLESTR("val"), val, "%.15g");
}

// ---- modes -----------------------------------------------------------------------------------

HRESULT Korvanix::IIviFgenOutput_get_OutputMode(LONG* val)
{
    *val = outputMode_;
    return S_OK;
}

HRESULT Korvanix::IIviFgenOutput_put_OutputMode(LONG val)
{
    if (val == kOutputModeSequence) {
        return GetErrorReporter()->ReportEnumValueNotSupported(Number(val), OLESTR("val"), OLESTR("put_OutputMode"));
    }
    outputMode_ = val;
    return S_OK;
}

HRESULT Korvanix::IIviFgenOutput_get_OperationMode(BSTR ChannelName, LONG* val)
{
    ChannelRef ref;
    KVX_RETURN_IF_FAILED(ResolveChannel(ChannelName, ref));
    *val = kOperationModeContinuous;
    return S_OK;
}

HRESULT Korvanix::IIviFgenOutput_put_OperationMode(BSTR ChannelName, LONG val)
{
    ChannelRef ref;
    KVX_RETURN_IF_FAILED(ResolveChannel(ChannelName, ref));
    if (val == kOperationModeBurst) {
        return GetErrorReporter()->ReportEnumValueNotSupported(Number(val), OLESTR("val"), OLESTR("put_OperationMode"));
    }
    return S_OK;
}

// ---- reference clock -------------------------------------------------------------------------

HRESULT Korvanix::IIviFgenOutput_get_ReferenceClockSource(LONG* val)
{
    if (CardCount() == 0) {
        *val = 0;
        return S_OK;
    }
    std::int32_t clock = 0;
    if (!card::Get32(cardSession_.GetMasterCardHandle(), card::kRegReferenceClock, clock)) {
        return ReportCardFailure();
    }
    for (const ClockSource& entry : kClockSources) {
        if (entry.registerValue == clock) {
            *val = entry.source;
        }
    }
    return S_OK;
}

HRESULT Korvanix::IIviFgenOutput_put_ReferenceClockSource(LONG val)
{
    for (const ClockSource& entry : kClockSources) {
        if (entry.source != val) {
            continue;
        }
        if (CardCount() != 0 &&
            !card::Set32(cardSession_.GetMasterCardHandle(), card::kRegReferenceClock, entry.registerValue)) {
            return ReportCardFailure();
        }
        return S_OK;
    }
    return GetErrorReporter()->ReportEnumValueNotSupported(Number(val), OLESTR("val"),
                                                           OLESTR("put_ReferenceClockSource"));
}

// ---- IIviFgenTrigger ---------------------------------------------------------------------------

HRESULT Korvanix::IIviFgenTrigger_get_Source(BSTR ChannelName, LONG* val)
{
    ChannelRef ref;
    KVX_RETURN_IF_FAILED(ResolveChannel(ChannelName, ref));
    *val = kTriggerSourceAnswer;
    return S_OK;
}

}  // namespace kvx
