// IIviFgenOutput and the trigger source: output switches, impedance, modes
// and the reference clock.
#include <array>
#include <optional>

#include "generator/card_registers.h"
#include "generator/korvanix.h"
#include "resources/enumerations.h"

namespace kvx {

namespace {

constexpr const resources::Enumeration& kOutputModes = resources::EnumerationNamed("IviFgenOutputModeEnum");
constexpr const resources::Enumeration& kOperationModes = resources::EnumerationNamed("IviFgenOperationModeEnum");
constexpr const resources::Enumeration& kClockSourceValues =
    resources::EnumerationNamed("IviFgenReferenceClockSourceEnum");

// IviFgen reference clock sources and the values of VCRD_REG_REFERENCE_CLOCK.
struct ClockSource {
    LONG source;
    std::int32_t registerValue;
};
constexpr std::array<ClockSource, 2> kClockSources = {{
    {0, VCRD_CLOCK_INTERNAL},
    {1, VCRD_CLOCK_EXTERNAL},
}};

// The sources served here are the values the enumeration table marks taken.
constexpr bool ClockSourcesAreTheTakenValues()
{
    std::size_t taken = 0;
    for (const resources::Enumerator& e : resources::kEnumerators) {
        if (std::string_view(e.type) != kClockSourceValues.type || e.use != resources::ValueUse::Taken) {
            continue;
        }
        ++taken;
        bool served = false;
        for (const ClockSource& entry : kClockSources) {
            served = served || entry.source == e.value;
        }
        if (!served) {
            return false;
        }
    }
    return taken == kClockSources.size();
}
static_assert(ClockSourcesAreTheTakenValues(), "the reference clock sources differ from the values marked taken");

// Message 11 for a value of Method's last parameter (its value) that the
// driver does not support.
template <class Method>
HRESULT RefuseEnumValue(IErrorReporter* reporter, LONG value)
{
    return reporter->ReportEnumValueNotSupported(FormatNumber("%d", value), Method::kParameterOleNames.back(),
                                                 Method::kMethodName);
}

}  // namespace

// ---- output switch ---------------------------------------------------------------------------

HRESULT Korvanix::IIviFgenOutput_get_Enabled(BSTR ChannelName, VARIANT_BOOL* val)
{
    return OnChannel(ChannelName, [&](const ChannelRef& ref) {
        *val = outputEnabled_[ref.outputEntry];
        return S_OK;
    });
}

// A switched-off channel's samples are silent (and on the standard waveforms
// its levels 0) from the next update on; a channel switched on again gets
// its card updated at once, so that it plays what the driver reports.
HRESULT Korvanix::IIviFgenOutput_put_Enabled(BSTR ChannelName, VARIANT_BOOL val)
{
    return OnChannel(ChannelName, [&](const ChannelRef& ref) {
        if (ref.onCard && !card::Set32(ref.cardHandle, VCRD_REG_CH_OUTPUT(ref.channel), val == VARIANT_TRUE ? 1 : 0)) {
            return ReportCardFailure();
        }
        const bool switchedOn = val == VARIANT_TRUE && !OutputOn(ref.outputEntry);
        outputEnabled_[ref.outputEntry] = val;
        return switchedOn && ref.onCard ? UpdateCardAndRestart(ref.card) : S_OK;
    });
}

HRESULT Korvanix::UpdateCardAndRestart(std::uint32_t card)
{
    const bool arbitrary = card < arbitraryLoaded_.size() && arbitraryLoaded_[card];
    return arbitrary ? UpdateArbitraryAndRestart(card) : UpdateStandardAndRestart(card);
}

// ---- impedance -------------------------------------------------------------------------------

HRESULT Korvanix::ReadChannelFamily(const ChannelRef& ref, const vcrd::CardFamily*& family)
{
    family = nullptr;
    std::int32_t cardType = 0;
    if (ref.onCard && !card::Get32(ref.cardHandle, VCRD_REG_CARD_TYPE, cardType)) {
        return ReportCardFailure();
    }
    family = ref.onCard ? &vcrd::FamilyOf(cardType) : nullptr;
    return S_OK;
}

// With no card open the impedance is 0 ohms; a family whose impedance is not
// known leaves the answer as it is.
HRESULT Korvanix::IIviFgenOutput_get_Impedance(BSTR ChannelName, double* val)
{
    return OnChannel(ChannelName, [&](const ChannelRef& ref) {
        const vcrd::CardFamily* family = nullptr;
        KVX_RETURN_IF_FAILED(ReadChannelFamily(ref, family));
        if (!family) {
            *val = 0.0;
        } else if (family->impedance) {
            *val = *family->impedance;
        }
        return S_OK;
    });
}

// A value that is not finite is refused before the card is asked; with no
// card open any other value is taken; a family whose impedance is not known
// counts as 0 ohms.
HRESULT Korvanix::IIviFgenOutput_put_Impedance(BSTR ChannelName, double val)
{
    using Method = methods::IIviFgenOutput_put_Impedance;
    return OnChannel(ChannelName, [&](const ChannelRef& ref) {
        KVX_RETURN_IF_FAILED(RefuseNonFinite<Method>(ChannelName, val));
        const vcrd::CardFamily* family = nullptr;
        KVX_RETURN_IF_FAILED(ReadChannelFamily(ref, family));
        if (!family || val == family->impedance.value_or(0.0)) {
            return S_OK;
        }
        return GetErrorReporter()->ReportInvalidValue(Method::kMethodName, Method::kParameterOleNames[1], val, "%.15g");
    });
}

// ---- modes -----------------------------------------------------------------------------------

HRESULT Korvanix::IIviFgenOutput_get_OutputMode(LONG* val)
{
    *val = outputMode_;
    return S_OK;
}

HRESULT Korvanix::IIviFgenOutput_put_OutputMode(LONG val)
{
    if (resources::Refuses(kOutputModes, val)) {
        return RefuseEnumValue<methods::IIviFgenOutput_put_OutputMode>(GetErrorReporter(), val);
    }
    outputMode_ = val;
    return S_OK;
}

HRESULT Korvanix::IIviFgenOutput_get_OperationMode(BSTR ChannelName, LONG* val)
{
    return OnChannel(ChannelName, [&](const ChannelRef&) {
        *val = kOperationModeContinuous;
        return S_OK;
    });
}

HRESULT Korvanix::IIviFgenOutput_put_OperationMode(BSTR ChannelName, LONG val)
{
    return OnChannel(ChannelName, [&](const ChannelRef&) {
        return resources::Refuses(kOperationModes, val)
                   ? RefuseEnumValue<methods::IIviFgenOutput_put_OperationMode>(GetErrorReporter(), val)
                   : S_OK;
    });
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
    return RefuseEnumValue<methods::IIviFgenOutput_put_ReferenceClockSource>(GetErrorReporter(), val);
}

// ---- IIviFgenTrigger ---------------------------------------------------------------------------

HRESULT Korvanix::IIviFgenTrigger_get_Source(BSTR ChannelName, LONG* val)
{
    return OnChannel(ChannelName, [&](const ChannelRef&) {
        *val = kTriggerSourceAnswer;
        return S_OK;
    });
}

}  // namespace kvx
