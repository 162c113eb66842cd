// IIviFgenOutput and the trigger source: output switches, impedance, modes
// and the reference clock.
#include <array>
#include <optional>

#include "generator/card_registers.h"
#include "generator/korvanix.h"

namespace kvx {

namespace {

// IviFgen reference clock sources and the values of VCRD_REG_REFERENCE_CLOCK.
struct ClockSource {
    LONG source;
    std::int32_t registerValue;
};
constexpr std::array<ClockSource, 2> kClockSources = {{
    {0, VCRD_CLOCK_INTERNAL},
    {1, VCRD_CLOCK_EXTERNAL},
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
    if (ref.onCard && !card::Set32(ref.cardHandle, VCRD_REG_CH_OUTPUT(ref.channel),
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
    if (!card::Get32(ref.cardHandle, VCRD_REG_CARD_TYPE, cardType)) {
        return ReportCardFailure();
    }
    if (const std::optional<double> impedance = vcrd::FamilyOf(cardType).impedance) {
        *val = *impedance;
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
    if (!card::Get32(ref.cardHandle, VCRD_REG_CARD_TYPE, cardType)) {
        return ReportCardFailure();
    }
    // A family whose impedance is not known counts as 0 ohms.
    if (val == vcrd::FamilyOf(cardType).impedance.value_or(0.0)) {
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
    if (!card::Get32(cardSession_.GetMasterCardHandle(), VCRD_REG_REFERENCE_CLOCK, clock)) {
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
            !card::Set32(cardSession_.GetMasterCardHandle(), VCRD_REG_REFERENCE_CLOCK, entry.registerValue)) {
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
