// IIviFgenOutput, the trigger source, ErrorQuery, the methods not supported
// and modulation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/tests/driver_fixture.h"
#include "resources/identifiers.h"
#include "testing/messages.h"

namespace kvx::testing {
namespace {

using vcrd_sim::Op;

using OutputTest = GeneratorTest;

// Runs one family per pass and checks the write, the simulated register and the value read back.
// The register follows from the channel's index on its card: name number 8 on an 8-channel card
// has index 7, so 30091 + 700 = 30791.
TEST_F(OutputTest, EnabledWritesTheOutputSwitchOfEveryFamily)
{
    struct Case {
        std::uint32_t family;
        std::uint32_t channels;
        int channel;       // name number
        std::int32_t reg;  // 30091 + 100 x channel within the card
    };
    for (const Case& c : {Case{VCRD_FAMILY_QV2, 4, 2, 30191}, Case{VCRD_FAMILY_QV4_X8, 8, 8, 30791},
                          Case{VCRD_FAMILY_QH, 2, 2, 30191}, Case{VCRD_FAMILY_QW4_X4, 4, 1, 30091}}) {
        SCOPED_TRACE(c.family);
        // A fresh driver for this pass, so that no switch value stored for the family before can
        // satisfy the getter.
        driver = TestKorvanix::Create();
        OpenCards({Card(c.family, c.channels)});
        VARIANT_BOOL enabled = 0;
        ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(c.channel), VARIANT_FALSE), S_OK);
        // Compares the whole log of 32-bit writes since OpenCards, so a second write, or one to
        // another channel's register, fails here too.
        EXPECT_EQ(CallLines({Op::SetParam32}),
                  std::vector<std::string>{"set32 /dev/vcrd0 " + std::to_string(c.reg) + "=0"});
        ASSERT_EQ(driver->IIviFgenOutput_get_Enabled(Ch(c.channel), &enabled), S_OK);
        EXPECT_EQ(enabled, VARIANT_FALSE);

        ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(c.channel), VARIANT_TRUE), S_OK);
        EXPECT_EQ(Reg(kCard0, c.reg), 1);
        // Any value but VARIANT_TRUE switches off, and is kept as given.
        ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(c.channel), 1), S_OK);
        // VARIANT_TRUE is -1, so the 1 passed above counts as off although C++ takes it as true.
        // The getter below returns that 1 and not VARIANT_FALSE.
        EXPECT_EQ(Reg(kCard0, c.reg), 0);
        ASSERT_EQ(driver->IIviFgenOutput_get_Enabled(Ch(c.channel), &enabled), S_OK);
        EXPECT_EQ(enabled, 1);
    }
}

// The stored switch may change only once the card has taken the write. Otherwise the getter would
// report an output as off that the card still drives.
TEST_F(OutputTest, RefusedOutputSwitchKeepsTheTableAndLeavesTheCardError)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4)});
    // Channel2 has index 1, hence 30091 + 100 = 30191. The failure is armed for a single write.
    FailOnce(Op::SetParam32, kCard0, 30191, VCRD_ERR_VALUE, "Switch refused.");
    EXPECT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), kHrCardFailure);
    EXPECT_EQ(Error(), "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
    VARIANT_BOOL enabled = 0;
    ASSERT_EQ(driver->IIviFgenOutput_get_Enabled(Ch(2), &enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);

    // Asked twice because the query must not use up the card error: the second pass expects the
    // same code and text as the first.
    for (int call = 0; call < 2; ++call) {
        // Code and text are declared inside the loop, so the second pass cannot succeed on what
        // the first one left in them.
        LONG code = 0;
        Bstr text;
        ASSERT_EQ(driver->IIviDriverUtility_ErrorQuery(&code, text.Out()), S_OK);
        EXPECT_EQ(code, static_cast<LONG>(VCRD_ERR_VALUE));
        EXPECT_EQ(ToNarrow(text.View()), "Switch refused.");
    }
}

// The setter checks the value against the card's family and writes nothing to the card, even for
// the value it accepts. For the last two families the getter succeeds without giving an answer,
// while the setter still takes 0.
TEST_F(OutputTest, ImpedanceFollowsTheCardFamily)
{
    struct Case {
        std::uint32_t family;
        double answer;    // -1: the result is left as it was
        double accepted;  // the one value put_Impedance takes
    };
    for (const Case& c :
         {Case{VCRD_FAMILY_QV2, 0.0, 0.0}, Case{VCRD_FAMILY_QV2_EXT, 0.0, 0.0}, Case{VCRD_FAMILY_QV4_X8, 50.0, 50.0},
          Case{VCRD_FAMILY_QH, -1.0, 0.0}, Case{VCRD_FAMILY_QW4_X4, -1.0, 0.0}}) {
        SCOPED_TRACE(c.family);
        driver = TestKorvanix::Create();
        OpenCards({Card(c.family, 2)});
        // 7.5 is neither 0 nor 50, so a result that was left untouched can be told from an answer.
        double impedance = 7.5;
        ASSERT_EQ(driver->IIviFgenOutput_get_Impedance(Ch(2), &impedance), S_OK);
        EXPECT_EQ(impedance, c.answer < 0 ? 7.5 : c.answer);

        vcrd_sim::ClearCalls();
        EXPECT_EQ(driver->IIviFgenOutput_put_Impedance(Ch(2), c.accepted), S_OK);
        // Picks the other one of 0 and 50: a family that accepts 50 is offered 0, the rest are
        // offered 50.
        const double refused = c.accepted == 50.0 ? 0.0 : 50.0;
        EXPECT_EQ(driver->IIviFgenOutput_put_Impedance(Ch(2), refused), kInvalidValue);
        EXPECT_EQ(Error(), "Korvanix: Invalid value (" + std::string(refused == 50.0 ? "50" : "0") +
                               ") for method put_Impedance, parameter val.");
        // Looks at writes alone, because both methods may read the card to learn its family.
        EXPECT_TRUE(CallLines({Op::SetParam32, Op::SetParam64}).empty());
    }
}

TEST_F(OutputTest, ImpedanceReadFailureIsACardFailure)
{
    // The channel's card is asked, here card 1.
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV4_X8, 2)});
    double impedance = 7.5;
    // Channel3 is the first channel of the second 2-channel card, so the failure is armed on card
    // 1. A driver that asked card 0 would not meet it and would answer 0.
    FailOnce(Op::GetParam32, kCard1, 2000, VCRD_ERR_INJECTED, "No type.");
    EXPECT_EQ(driver->IIviFgenOutput_get_Impedance(Ch(3), &impedance), kHrCardFailure);
    EXPECT_EQ(Error(), "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
    EXPECT_EQ(ReadCardError().text, "No type.");
    // A failed read must leave the caller's result as it was.
    EXPECT_EQ(impedance, 7.5);

    // The setter reads the same register before it can judge the value, so 50, which this card
    // accepts, still ends in a card failure.
    FailOnce(Op::GetParam32, kCard1, 2000, VCRD_ERR_INJECTED, "No type again.");
    EXPECT_EQ(driver->IIviFgenOutput_put_Impedance(Ch(3), 50.0), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "No type again.");

    // The failure was used up by the setter, so the same question now succeeds. Channel3 gives the
    // 50 of card 1 and Channel2 the 0 of card 0, which shows that the answer belongs to the
    // channel's card and not to the driver as a whole.
    ASSERT_EQ(driver->IIviFgenOutput_get_Impedance(Ch(3), &impedance), S_OK);
    EXPECT_EQ(impedance, 50.0);
    ASSERT_EQ(driver->IIviFgenOutput_get_Impedance(Ch(2), &impedance), S_OK);
    EXPECT_EQ(impedance, 0.0);
}

// The mode is held by the driver for all channels together, with no card call. A refused value
// must not replace the stored one: after 1 is stored and 2 refused, the getter still gives 1.
TEST_F(OutputTest, OutputModeIsStoredExceptSequence)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    LONG mode = -1;
    ASSERT_EQ(driver->IIviFgenOutput_get_OutputMode(&mode), S_OK);
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(driver->IIviFgenOutput_put_OutputMode(1), S_OK);
    EXPECT_EQ(driver->IIviFgenOutput_put_OutputMode(2), kEnumValueNotSupported);
    EXPECT_EQ(Error(),
              "Korvanix: Does not support this class-compliant feature: (enumeration) value 2 passed as the value "
              "for parameter val in method put_OutputMode.");
    ASSERT_EQ(driver->IIviFgenOutput_get_OutputMode(&mode), S_OK);
    EXPECT_EQ(mode, 1);
    EXPECT_TRUE(vcrd_sim::Calls().empty());
    EXPECT_FALSE(driver->GenerationRunning());
}

// The setter has nothing to store: it either returns S_OK or refuses. It takes 0 and 5 but refuses
// 1, so its check is not a plain upper limit.
TEST_F(OutputTest, OperationModeIsAlwaysContinuous)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    LONG mode = -1;
    ASSERT_EQ(driver->IIviFgenOutput_get_OperationMode(Ch(1), &mode), S_OK);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(driver->IIviFgenOutput_put_OperationMode(Ch(1), 0), S_OK);
    EXPECT_EQ(driver->IIviFgenOutput_put_OperationMode(Ch(1), 5), S_OK);
    EXPECT_EQ(driver->IIviFgenOutput_put_OperationMode(Ch(2), 1), kEnumValueNotSupported);
    EXPECT_EQ(Error(),
              "Korvanix: Does not support this class-compliant feature: (enumeration) value 1 passed as the value "
              "for parameter val in method put_OperationMode.");
    ASSERT_EQ(driver->IIviFgenOutput_get_OperationMode(Ch(2), &mode), S_OK);
    EXPECT_EQ(mode, 0);
}

// The write has to reach the second card, the one built with Carrier, and leave card 0 alone.
// Source 1 is written as 32 and source 0 as 1, and the getter maps the register back.
TEST_F(OutputTest, ReferenceClockGoesToTheMasterCardOnly)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Carrier(Card(VCRD_FAMILY_QV2, 2))}, true);
    ASSERT_EQ(driver->IIviFgenOutput_put_ReferenceClockSource(1), S_OK);
    EXPECT_EQ(CallLines({Op::SetParam32}), std::vector<std::string>{"set32 /dev/vcrd1 20200=32"});
    LONG source = -1;
    ASSERT_EQ(driver->IIviFgenOutput_get_ReferenceClockSource(&source), S_OK);
    EXPECT_EQ(source, 1);
    // Card 0 still holds 1, the value that source 0 would write, so it was not switched along with
    // card 1.
    EXPECT_EQ(Reg(kCard0, 20200), 1);

    ASSERT_EQ(driver->IIviFgenOutput_put_ReferenceClockSource(0), S_OK);
    EXPECT_EQ(Reg(kCard1, 20200), 1);
    ASSERT_EQ(driver->IIviFgenOutput_get_ReferenceClockSource(&source), S_OK);
    EXPECT_EQ(source, 0);

    vcrd_sim::ClearCalls();
    EXPECT_EQ(driver->IIviFgenOutput_put_ReferenceClockSource(101), kEnumValueNotSupported);
    EXPECT_EQ(Error(),
              "Korvanix: Does not support this class-compliant feature: (enumeration) value 101 passed as the value "
              "for parameter val in method put_ReferenceClockSource.");
    // The value is checked before the card is addressed, so a refused source causes neither a read
    // nor a write.
    EXPECT_TRUE(vcrd_sim::Calls().empty());

    // A register value of neither source leaves the result alone.
    ASSERT_TRUE(vcrd_sim::SetRegister(kCard1, 20200, 7));
    // 5 is none of the sources the getter can answer, so it shows that the result was not written
    // although the call returns S_OK.
    source = 5;
    ASSERT_EQ(driver->IIviFgenOutput_get_ReferenceClockSource(&source), S_OK);
    EXPECT_EQ(source, 5);

    FailOnce(Op::SetParam32, kCard1, 20200, VCRD_ERR_VALUE, "Clock refused.");
    EXPECT_EQ(driver->IIviFgenOutput_put_ReferenceClockSource(1), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "Clock refused.");
}

// The result starts at 0, so the 3 must come from the getter.
TEST_F(OutputTest, TriggerSourceIsAlwaysThree)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    LONG source = 0;
    ASSERT_EQ(driver->IIviFgenTrigger_get_Source(Ch(2), &source), S_OK);
    EXPECT_EQ(source, 3);
}

// ---- not supported ------------------------------------------------------------------------------

template <class... A>
HRESULT CallWithEmptyArguments(HRESULT (Korvanix::*method)(A...), Korvanix& driver)
{
    // Makes one value-initialised argument for each parameter type of the method: zero for
    // numbers, null for pointers. This suits methods that refuse before they use an argument; one
    // that writes through a pointer would crash here.
    return (driver.*method)(A{}...);
}

// One row per refused method. The names go into the call context and into the expected message,
// and the function pointer hides the differing signatures so that the rows fit one array.
struct NotSupported {
    const OLECHAR* interfaceName;
    const OLECHAR* methodName;
    HRESULT (*call)(Korvanix&);
};

// Turns one entry of the method list into a table row, or into nothing when its implementation is
// not marked as unsupported. Braces do not protect commas in macro arguments, so
// KVX_IF_NOT_SUPPORTED receives the row in several pieces and must accept a variable number of
// them. The comma after the closing brace separates the rows.
#define KVX_NOT_SUPPORTED_CASE(itf, method, initialisation, implementation, ...) \
    KVX_IF_NOT_SUPPORTED(implementation, {OLESTR(#itf), OLESTR(#method), [](Korvanix& d) { \
                                              return CallWithEmptyArguments(&Korvanix::itf##_##method, d); \
                                          }}, )
// Built from the driver's own method list, so a method whose marking changes enters or leaves the
// table by itself.
const NotSupported kNotSupported[] = {KVX_ALL_METHODS(KVX_NOT_SUPPORTED_CASE)};
#undef KVX_NOT_SUPPORTED_CASE

// Builds the name as the error message shows it, with the accessor prefix removed: IIviFgenFM and
// put_Enabled give IIviFgenFM.Enabled, while ConfigureInternal stays whole.
std::string Display(const OLECHAR* interfaceName, const OLECHAR* methodName)
{
    std::string method = ToNarrow(methodName);
    // Searching backwards from position 0 can match at the start alone, so a get_ or put_ further
    // inside a name is not cut.
    if (method.rfind("get_", 0) == 0 || method.rfind("put_", 0) == 0) {
        method = method.substr(4);
    }
    return ToNarrow(interfaceName) + "." + method;
}

TEST_F(OutputTest, MethodsNotSupportedNameTheCallInProgress)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    // Without the count, an empty or shortened table would pass the loop unnoticed. It has to be
    // changed together with the methods marked as unsupported.
    EXPECT_EQ(std::size(kNotSupported), 35u);
    for (const NotSupported& m : kNotSupported) {
        // The same interface id serves all rows, since the expected text is made from the two
        // names alone.
        const CCallContext context(IID_IIviFgenAM, m.interfaceName, m.methodName);
        // The scope makes this context the call in progress until the end of the pass, so the next
        // row starts without it.
        CCallContextScope scope(driver->CallContexts(), context);
        EXPECT_EQ(m.call(*driver), kMethodNotSupported) << ToNarrow(m.methodName);
        EXPECT_EQ(Error(), "Korvanix: Does not support this class-compliant feature: method " +
                               Display(m.interfaceName, m.methodName) + ".");
    }
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

// With no context entered, the message must still name the method, so the name has to come from
// the method itself.
TEST_F(OutputTest, MethodNotSupportedOutsideACallNamesItself)
{
    OpenSimulated();
    EXPECT_EQ(driver->IIviFgenFM_put_Enabled(Bstr(OLESTR("Channel1")), VARIANT_TRUE), kMethodNotSupported);
    EXPECT_EQ(Error(), "Korvanix: Does not support this class-compliant feature: method IIviFgenFM.Enabled.");
}

TEST_F(OutputTest, ConfigureInternalReportsItselfAsNotSupported)
{
    // The inner block ends the AM scope before the FM one opens, so the second message cannot be
    // answered from the first context.
    OpenSimulated();
    {
        const CCallContext context(IID_IIviFgenAM, OLESTR("IIviFgenAM"), OLESTR("ConfigureInternal"));
        CCallContextScope scope(driver->CallContexts(), context);
        EXPECT_EQ(driver->IIviFgenAM_ConfigureInternal(0.5, 1, 100.0), kMethodNotSupported);
        EXPECT_EQ(Error(),
                  "Korvanix: Does not support this class-compliant feature: method IIviFgenAM.ConfigureInternal.");
    }
    const CCallContext context(IID_IIviFgenFM, OLESTR("IIviFgenFM"), OLESTR("ConfigureInternal"));
    CCallContextScope scope(driver->CallContexts(), context);
    EXPECT_EQ(driver->IIviFgenFM_ConfigureInternal(10.0, 1, 100.0), kMethodNotSupported);
    EXPECT_EQ(Error(), "Korvanix: Does not support this class-compliant feature: method IIviFgenFM.ConfigureInternal.");
}

TEST_F(OutputTest, ConfigureInternalOutsideACallNamesItself)
{
    OpenSimulated();
    EXPECT_EQ(driver->IIviFgenAM_ConfigureInternal(0.5, 1, 100.0), kMethodNotSupported);
    EXPECT_EQ(Error(), "Korvanix: Does not support this class-compliant feature: method IIviFgenAM.ConfigureInternal.");
    EXPECT_EQ(driver->IIviFgenFM_ConfigureInternal(10.0, 1, 100.0), kMethodNotSupported);
    EXPECT_EQ(Error(), "Korvanix: Does not support this class-compliant feature: method IIviFgenFM.ConfigureInternal.");
    // No call is left in progress.
    const CCallContext* context = nullptr;
    // A method that names itself must leave no context behind, or a later error would be reported
    // under its name.
    EXPECT_TRUE(FAILED(driver->GetCurrentCallContext(&context)));
}

// ---- simulation -----------------------------------------------------------------------------------

TEST_F(OutputTest, SimulationStoresSettersAndAnswersWithoutCards)
{
    // The switch and the output mode are read back as set, while impedance and clock source are
    // accepted but read back as 0.
    OpenSimulated();
    EXPECT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(3), VARIANT_FALSE), S_OK);
    EXPECT_EQ(driver->IIviFgenOutput_put_Impedance(Ch(3), 50.0), S_OK);
    EXPECT_EQ(driver->IIviFgenOutput_put_ReferenceClockSource(1), S_OK);
    // The check of the enumeration value applies in simulation too.
    EXPECT_EQ(driver->IIviFgenOutput_put_ReferenceClockSource(3), kEnumValueNotSupported);
    EXPECT_EQ(driver->IIviFgenOutput_put_OutputMode(1), S_OK);

    // The start values differ from the expected answers, so a getter that writes nothing is
    // noticed.
    VARIANT_BOOL enabled = 1;
    double impedance = 9.0;
    LONG value = 9;
    ASSERT_EQ(driver->IIviFgenOutput_get_Enabled(Ch(3), &enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_FALSE);
    ASSERT_EQ(driver->IIviFgenOutput_get_Impedance(Ch(3), &impedance), S_OK);
    EXPECT_EQ(impedance, 0.0);
    ASSERT_EQ(driver->IIviFgenOutput_get_ReferenceClockSource(&value), S_OK);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(driver->IIviFgenOutput_get_OutputMode(&value), S_OK);
    EXPECT_EQ(value, 1);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(vcrd_sim::Calls().empty()) << CallLines().front();
}

}  // namespace
}  // namespace kvx::testing
