// The reference's marks against what the driver does, in simulation and on
// the simulated cards: every attribute and function of Korvanix.h (marked by
// its comments), every method of the method table (marked supported or not)
// and every value of the enumeration table (taken or not) is called, and the
// outcome is compared with the mark. docs/reference.md and com/KorvanixLib.h
// are written from the same tables.
#include <functional>
#include <map>
#include <regex>  // through header_rows.h (kvx_regex_warning looks for it here)
#include <set>
#include <string>
#include <string_view>

#include "com/tests/method_rows.h"
#include "ivic/tests/header_rows.h"
#include "resources/enumerations.h"
#include "resources/interface_rows.h"
#include "testing/places.h"

namespace kvx::testing::reference_test {
namespace {

// Where the calls go: a simulated instrument, or a 4-channel and a 2-channel
// card (kPlaces).
class ReferenceMarksTest : public IvicTest, public ::testing::WithParamInterface<Place> {
protected:
    void SetUp() override
    {
        IvicTest::SetUp();
        if (GetParam().cards) {
            Cards();
        }
    }

    // A driver object initialised at the place, as IVI-COM clients make it.
    ComPtr<IUnknown> Driver()
    {
        ComPtr<IUnknown> unknown;
        EXPECT_EQ(CreateComObject<Korvanix>(nullptr, IID_IUnknown, unknown.OutVoid()), S_OK);
        ComPtr<IIviDriver> driver;
        EXPECT_EQ(unknown->QueryInterface(IID_IIviDriver, driver.OutVoid()), S_OK);
        const Bstr resource(OLESTR("PXI0::CARDS"));
        const Bstr options(WStringView(ToWide(GetParam().options)));
        EXPECT_EQ(driver->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, options), S_OK);
        return unknown;
    }
};

// What the reference says of a value: taken where a setter of its
// enumeration is supported and the value is marked taken.
bool Taken(const resources::Enumerator& value)
{
    return resources::HasSupportedSetter(value.type) && value.use == resources::ValueUse::Taken;
}

// The attribute of Korvanix.h named so.
const HeaderAttribute* FindAttribute(const std::vector<HeaderAttribute>& rows, std::string_view name)
{
    for (const HeaderAttribute& row : rows) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

TEST_P(ReferenceMarksTest, AttributesMarkedNotSupportedAreRefusedAndNoOthers)
{
    const ViSession vi = Open(GetParam().options);
    for (const HeaderAttribute& row : HeaderAttributes()) {
        SCOPED_TRACE(row.name);
        const int type = TypeOf(row);
        const char* channel = row.words.count("channel") ? "Channel1" : VI_NULL;
        const bool unsupported = row.words.count("not supported") == 1;
        EXPECT_EQ(IsNotSupported(Read(vi, channel, row.id, type)), unsupported);
        if (row.words.count("read/write")) {
            EXPECT_EQ(IsNotSupported(WriteBack(vi, channel, row.id, type)),
                      unsupported || row.words.count("writing not supported") == 1);
        }
    }
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_P(ReferenceMarksTest, FunctionsMarkedNotSupportedAreRefusedAndNoOthers)
{
    ViInt32 a = 0, b = 0, c = 0, d = 0;
    ViInt32 handles[1] = {1};
    ViInt32 loops[1] = {1};
    ViReal64 samples[16] = {0.0, 0.5, 1.0, 0.5};
    ViInt16 result = 0;
    ViBoolean locked = VI_FALSE;
    ViChar text[256] = {};
    using Call = std::function<ViStatus(ViSession)>;
    // Every function on a session but those that open and close it, each
    // with arguments a supporting driver would take.
    const std::map<std::string, Call> calls = {
        {"Korvanix_reset", [](ViSession vi) { return Korvanix_reset(vi); }},
        {"Korvanix_ResetWithDefaults", [](ViSession vi) { return Korvanix_ResetWithDefaults(vi); }},
        {"Korvanix_Disable", [](ViSession vi) { return Korvanix_Disable(vi); }},
        {"Korvanix_self_test", [&](ViSession vi) { return Korvanix_self_test(vi, &result, text); }},
        {"Korvanix_error_query", [&](ViSession vi) { return Korvanix_error_query(vi, &a, text); }},
        {"Korvanix_error_message", [&](ViSession vi) { return Korvanix_error_message(vi, VI_SUCCESS, text); }},
        {"Korvanix_revision_query", [&](ViSession vi) { return Korvanix_revision_query(vi, text, text); }},
        {"Korvanix_GetError",
         [&](ViSession vi) {
             ViStatus code = 0;
             return Korvanix_GetError(vi, &code, sizeof text, text);
         }},
        {"Korvanix_ClearError", [](ViSession vi) { return Korvanix_ClearError(vi); }},
        {"Korvanix_LockSession", [&](ViSession vi) { return Korvanix_LockSession(vi, &locked); }},
        {"Korvanix_UnlockSession", [&](ViSession vi) { return Korvanix_UnlockSession(vi, &locked); }},
        {"Korvanix_InvalidateAllAttributes", [](ViSession vi) { return Korvanix_InvalidateAllAttributes(vi); }},
        {"Korvanix_ClearInterchangeWarnings", [](ViSession vi) { return Korvanix_ClearInterchangeWarnings(vi); }},
        {"Korvanix_ResetInterchangeCheck", [](ViSession vi) { return Korvanix_ResetInterchangeCheck(vi); }},
        {"Korvanix_GetNextInterchangeWarning",
         [&](ViSession vi) { return Korvanix_GetNextInterchangeWarning(vi, sizeof text, text); }},
        {"Korvanix_GetNextCoercionRecord",
         [&](ViSession vi) { return Korvanix_GetNextCoercionRecord(vi, sizeof text, text); }},
        {"Korvanix_GetChannelName", [&](ViSession vi) { return Korvanix_GetChannelName(vi, 1, sizeof text, text); }},
        {"Korvanix_ConfigureOutputImpedance",
         [](ViSession vi) {
             ViReal64 impedance = 0;
             (void)Korvanix_GetAttributeViReal64(vi, "Channel1", KORVANIX_ATTR_OUTPUT_IMPEDANCE, &impedance);
             return Korvanix_ConfigureOutputImpedance(vi, "Channel1", impedance);
         }},
        {"Korvanix_ConfigureOutputMode",
         [](ViSession vi) { return Korvanix_ConfigureOutputMode(vi, KORVANIX_VAL_OUTPUT_FUNC); }},
        {"Korvanix_ConfigureRefClockSource",
         [](ViSession vi) { return Korvanix_ConfigureRefClockSource(vi, KORVANIX_VAL_REF_CLOCK_INTERNAL); }},
        {"Korvanix_InitiateGeneration", [](ViSession vi) { return Korvanix_InitiateGeneration(vi); }},
        {"Korvanix_AbortGeneration", [](ViSession vi) { return Korvanix_AbortGeneration(vi); }},
        {"Korvanix_ConfigureSampleRate",
         [](ViSession vi) {
             ViReal64 rate = 0;
             (void)Korvanix_GetAttributeViReal64(vi, VI_NULL, KORVANIX_ATTR_ARB_SAMPLE_RATE, &rate);
             return Korvanix_ConfigureSampleRate(vi, rate);
         }},
        {"Korvanix_ClearArbMemory", [](ViSession vi) { return Korvanix_ClearArbMemory(vi); }},
        {"Korvanix_ConfigureArbWaveform",
         [](ViSession vi) { return Korvanix_ConfigureArbWaveform(vi, "Channel1", 1, 1.0, 0.0); }},
        {"Korvanix_ClearArbWaveform", [](ViSession vi) { return Korvanix_ClearArbWaveform(vi, 1); }},
        {"Korvanix_ConfigureStandardWaveform",
         [](ViSession vi) {
             return Korvanix_ConfigureStandardWaveform(vi, "Channel1", KORVANIX_VAL_WFM_SINE, 1.0, 0.0, 1000.0, 0.0);
         }},
        {"Korvanix_ConfigureOutputEnabled",
         [](ViSession vi) { return Korvanix_ConfigureOutputEnabled(vi, "Channel1", VI_TRUE); }},
        {"Korvanix_ConfigureOperationMode",
         [](ViSession vi) { return Korvanix_ConfigureOperationMode(vi, "Channel1", KORVANIX_VAL_OPERATE_CONTINUOUS); }},
        {"Korvanix_CreateArbWaveform", [&](ViSession vi) { return Korvanix_CreateArbWaveform(vi, 16, samples, &a); }},
        {"Korvanix_QueryArbWfmCapabilities",
         [&](ViSession vi) { return Korvanix_QueryArbWfmCapabilities(vi, &a, &b, &c, &d); }},
        {"Korvanix_ConfigureArbFrequency",
         [](ViSession vi) { return Korvanix_ConfigureArbFrequency(vi, "Channel1", 1000.0); }},
        {"Korvanix_CreateArbSequence",
         [&](ViSession vi) { return Korvanix_CreateArbSequence(vi, 1, handles, loops, &a); }},
        {"Korvanix_ConfigureArbSequence",
         [](ViSession vi) { return Korvanix_ConfigureArbSequence(vi, "Channel1", 1, 1.0, 0.0); }},
        {"Korvanix_ClearArbSequence", [](ViSession vi) { return Korvanix_ClearArbSequence(vi, 1); }},
        {"Korvanix_QueryArbSeqCapabilities",
         [&](ViSession vi) { return Korvanix_QueryArbSeqCapabilities(vi, &a, &b, &c, &d); }},
        {"Korvanix_ConfigureTriggerSource",
         [](ViSession vi) { return Korvanix_ConfigureTriggerSource(vi, "Channel1", KORVANIX_VAL_EXTERNAL); }},
        {"Korvanix_ConfigureInternalTriggerRate",
         [](ViSession vi) { return Korvanix_ConfigureInternalTriggerRate(vi, 1000.0); }},
        {"Korvanix_ConfigureBurstCount", [](ViSession vi) { return Korvanix_ConfigureBurstCount(vi, "Channel1", 2); }},
        {"Korvanix_SendSoftwareTrigger", [](ViSession vi) { return Korvanix_SendSoftwareTrigger(vi); }},
        {"Korvanix_ConfigureAMEnabled",
         [](ViSession vi) { return Korvanix_ConfigureAMEnabled(vi, "Channel1", VI_TRUE); }},
        {"Korvanix_ConfigureAMSource",
         [](ViSession vi) { return Korvanix_ConfigureAMSource(vi, "Channel1", KORVANIX_VAL_AM_INTERNAL); }},
        {"Korvanix_ConfigureAMInternal",
         [](ViSession vi) { return Korvanix_ConfigureAMInternal(vi, 50.0, KORVANIX_VAL_AM_INTERNAL_SINE, 100.0); }},
        {"Korvanix_ConfigureFMEnabled",
         [](ViSession vi) { return Korvanix_ConfigureFMEnabled(vi, "Channel1", VI_TRUE); }},
        {"Korvanix_ConfigureFMSource",
         [](ViSession vi) { return Korvanix_ConfigureFMSource(vi, "Channel1", KORVANIX_VAL_FM_INTERNAL); }},
        {"Korvanix_ConfigureFMInternal",
         [](ViSession vi) { return Korvanix_ConfigureFMInternal(vi, 100.0, KORVANIX_VAL_FM_INTERNAL_SINE, 100.0); }},
    };
    const std::set<std::string> marked = HeaderUnsupportedFunctions();
    ASSERT_FALSE(marked.empty());
    const ViSession vi = Open(GetParam().options);
    const std::set<std::string> opening = {"Korvanix_init", "Korvanix_InitWithOptions", "Korvanix_close"};
    for (const std::string& name : HeaderFunctions()) {
        const bool attribute = name.starts_with("Korvanix_GetAttribute") || name.starts_with("Korvanix_SetAttribute");
        EXPECT_EQ(calls.count(name), opening.count(name) || attribute ? 0u : 1u) << name << " is not called here";
    }
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(IsNotSupported(call(vi)), marked.count(name) == 1) << name;
    }
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_P(ReferenceMarksTest, MethodsMarkedNotSupportedAnswerThatAndNoOthers)
{
    ComPtr<IUnknown> driver = Driver();
    CallArguments arguments;
    const MethodRow* close = FindMethodRow("IIviDriver", "Close");
    ASSERT_NE(close, nullptr);
    size_t unsupported = 0;
    for (const MethodRow& row : AllMethodRows()) {
        if (&row == close) {
            continue;  // last, below
        }
        SCOPED_TRACE(row.Name());
        arguments.Reset();
        EXPECT_EQ(row.invoke(driver.get(), arguments) == kMethodNotSupported, !row.supported);
        unsupported += row.supported ? 0 : 1;
    }
    // The driver answers for the calls above as it would after any other.
    arguments.Reset();
    EXPECT_EQ(close->invoke(driver.get(), arguments), S_OK);
    // 35 only reporting it; the two ConfigureInternal, the interchange warnings and the object lock.
    EXPECT_EQ(unsupported, 42u);
    (void)TakeThreadError();
}

TEST_P(ReferenceMarksTest, ValuesAreTakenAsMarkedThroughTheAttributes)
{
    const std::vector<HeaderAttribute> rows = HeaderAttributes();
    const ViSession vi = Open(GetParam().options);
    for (const resources::Enumeration& enumeration : resources::kEnumerations) {
        const HeaderAttribute* attribute = FindAttribute(rows, enumeration.attributes);
        ASSERT_NE(attribute, nullptr) << enumeration.attributes;
        const char* channel = attribute->words.count("channel") ? "Channel1" : VI_NULL;
        for (const resources::Enumerator& value : resources::kEnumerators) {
            if (std::string_view(value.type) != enumeration.type) {
                continue;
            }
            SCOPED_TRACE(value.cName);
            const ViStatus status = Korvanix_SetAttributeViInt32(vi, channel, attribute->id, value.value);
            if (Taken(value)) {
                EXPECT_EQ(status, VI_SUCCESS) << TakeError(vi).text;
            } else if (resources::HasSupportedSetter(value.type)) {
                EXPECT_EQ(status, KORVANIX_ERROR_VALUE_NOT_SUPPORTED);
            } else {
                EXPECT_TRUE(IsNotSupported(status)) << status;
            }
        }
    }
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_P(ReferenceMarksTest, ValuesAreTakenAsMarkedByEveryMethodThatTakesThem)
{
    ComPtr<IUnknown> driver = Driver();
    CallArguments arguments;
    size_t calls = 0;
    for (const resources::MethodRow& method : resources::kMethodRows) {
        for (const resources::ParameterRow& parameter : method.Parameters()) {
            for (const resources::Enumerator& value : resources::kEnumerators) {
                if (parameter.type != value.type) {
                    continue;
                }
                const MethodRow* row = FindMethodRow(std::string(method.itf), std::string(method.name));
                ASSERT_NE(row, nullptr);
                SCOPED_TRACE(row->Name() + " " + value.comName);
                arguments.Reset();
                arguments.longArgument = value.value;
                const HRESULT hr = row->invoke(driver.get(), arguments);
                if (!method.supported) {
                    EXPECT_EQ(hr, kMethodNotSupported);
                } else if (Taken(value)) {
                    EXPECT_NE(hr, kMethodNotSupported);
                    EXPECT_NE(hr, kEnumValueNotSupported);
                } else {
                    EXPECT_EQ(hr, kEnumValueNotSupported);
                }
                ++calls;
            }
        }
    }
    EXPECT_GT(calls, std::size(resources::kEnumerators));
    ComPtr<IIviDriver> closing;
    ASSERT_EQ(driver->QueryInterface(IID_IIviDriver, closing.OutVoid()), S_OK);
    EXPECT_EQ(closing->Close(), S_OK);
    (void)TakeThreadError();
}

INSTANTIATE_TEST_SUITE_P(Places, ReferenceMarksTest, ::testing::ValuesIn(kPlaces), PlaceName);

}  // namespace
}  // namespace kvx::testing::reference_test
