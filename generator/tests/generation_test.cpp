// Start and stop of generation across the cards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "generator/tests/driver_fixture.h"
#include "platform/tests/ansi_text.h"

namespace kvx::testing {
namespace {

using vcrd_sim::Op;
using Writes = std::vector<std::pair<std::int32_t, std::int64_t>>;

using GenerationTest = GeneratorTest;

// Two cards without a Tri-Link. Each card must be programmed and loaded with its own samples, and
// the start command may reach only the first card.
TEST_F(GenerationTest, InitiateProgramsAndLoadsEveryCardAndStartsCardZero)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    // The first write follows the channel count: four channels give 15 here, two give 3 on card 1.
    // The last pair, 100 with 12, is the start command and appears in this list only; card 1's
    // list ends with the transfer command 0x30000.
    EXPECT_EQ(vcrd_sim::Writes(kCard0),
              (Writes{{11000, 15}, {9500, 0x4000}, {40410, 1}, {295130, 5000}, {100, 0x30000}, {100, 12}}));
    EXPECT_EQ(vcrd_sim::Writes(kCard1),
              (Writes{{11000, 3}, {9500, 0x4000}, {40410, 1}, {295130, 5000}, {100, 0x30000}}));
    // The filter keeps the log order across both cards, so this also checks that each card's
    // buffer is invalidated before its new transfer is defined.
    EXPECT_EQ(CallLines({Op::InvalidateBuf, Op::DefTransfer}),
              (std::vector<std::string>{"vcrd_dwInvalidateBuf /dev/vcrd0", "vcrd_dwDefTransfer_i64 /dev/vcrd0",
                                        "vcrd_dwInvalidateBuf /dev/vcrd1", "vcrd_dwDefTransfer_i64 /dev/vcrd1"}));
    EXPECT_EQ(vcrd_sim::MemorySamples(kCard0), HostBuffer(0));
    EXPECT_EQ(vcrd_sim::MemorySamples(kCard1), HostBuffer(1));
    // Two channels of 8192 samples make 16384. Without this size check, the comparison above would
    // also pass if both sides were empty.
    EXPECT_EQ(HostBuffer(1).size(), 2u * 8192u);
    EXPECT_TRUE(vcrd_sim::IsRunning(kCard0));
    // Card 1 is loaded but never gets the start command, yet the driver reports the generation as
    // running: its flag covers the whole card set, not each card.
    EXPECT_FALSE(vcrd_sim::IsRunning(kCard1));
    EXPECT_TRUE(driver->GenerationRunning());
}

TEST_F(GenerationTest, InitiateProgramsEveryCardThenLoadsEveryCardThenStartsTheMaster)
{
    // Card 1 carries the Tri-Link: it is the master card.
    OpenCards({Card(VCRD_FAMILY_QV2, 4), Carrier(Card(VCRD_FAMILY_QV2, 2))}, true);
    // The whole call log is compared from here on, so the order between the cards counts, which
    // the per-card lists of the test above cannot show.
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    // Three phases are visible: the mode writes of both cards, then for each card the clock write,
    // invalidation, transfer definition and transfer command, and last one single start. A card
    // that refuses its mode therefore stops the sequence before any samples move.
    EXPECT_EQ(CallLines(), (std::vector<std::string>{
                               "set32 /dev/vcrd0 11000=15",
                               "set32 /dev/vcrd0 9500=16384",
                               "set32 /dev/vcrd0 40410=1",
                               "set32 /dev/vcrd1 11000=3",
                               "set32 /dev/vcrd1 9500=16384",
                               "set32 /dev/vcrd1 40410=1",
                               "set32 /dev/vcrd0 295130=5000",
                               "vcrd_dwInvalidateBuf /dev/vcrd0",
                               "vcrd_dwDefTransfer_i64 /dev/vcrd0",
                               "set32 /dev/vcrd0 100=196608",
                               "set32 /dev/vcrd1 295130=5000",
                               "vcrd_dwInvalidateBuf /dev/vcrd1",
                               "vcrd_dwDefTransfer_i64 /dev/vcrd1",
                               "set32 /dev/vcrd1 100=196608",
                               "set32 /dev/vcrd1 100=12",
                           }));
    // The transfers name sample buffer 1000 and the remembered buffer's size.
    for (const vcrd_sim::Call& c : vcrd_sim::Calls()) {
        if (c.op == Op::InvalidateBuf || c.op == Op::DefTransfer) {
            EXPECT_EQ(c.reg, 1000);
        }
        if (c.op == Op::DefTransfer) {
            // The handle is picked by the call's device, so a size taken from the other card would
            // show: the cards have four and two channels.
            EXPECT_EQ(static_cast<std::uint64_t>(c.value),
                      Session().GetTransferBufferSize(Handle(c.device == kCard0 ? 0 : 1), 0));
        }
    }
    EXPECT_EQ(vcrd_sim::MemorySamples(kCard0), HostBuffer(0));
    EXPECT_EQ(vcrd_sim::MemorySamples(kCard1), HostBuffer(1));
    EXPECT_FALSE(vcrd_sim::IsRunning(kCard0));
    EXPECT_TRUE(vcrd_sim::IsRunning(kCard1));
}

// Looks at register 100 alone to show that start and stop both go to the carrier, here the second
// card, while the transfer command still goes to both.
TEST_F(GenerationTest, TriLinkCarrierIsTheCardStarted)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4), Carrier(Card(VCRD_FAMILY_QV2, 2))}, true);
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    EXPECT_EQ(WritesOf(100), (std::vector<std::string>{"set32 /dev/vcrd0 100=196608", "set32 /dev/vcrd1 100=196608",
                                                       "set32 /dev/vcrd1 100=12"}));
    // Drops the calls of the initiate, so that the comparison below sees what the abort sends and
    // nothing else.
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgen_AbortGeneration(), S_OK);
    EXPECT_EQ(CallLines(), std::vector<std::string>{"set32 /dev/vcrd1 100=64"});
}

// The stop command depends on the driver's running flag: an abort succeeds without any card call
// both before the first initiate and after a completed abort.
TEST_F(GenerationTest, AbortStopsOnceAndThenSendsNothing)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_AbortGeneration(), S_OK);
    EXPECT_TRUE(vcrd_sim::Calls().empty()) << "never started";

    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgen_AbortGeneration(), S_OK);
    EXPECT_EQ(CallLines(), std::vector<std::string>{"set32 /dev/vcrd0 100=64"});
    EXPECT_FALSE(vcrd_sim::IsRunning(kCard0));
    EXPECT_FALSE(driver->GenerationRunning());
    vcrd_sim::ClearCalls();
    // The flag was cleared by the abort before, so this second one returns S_OK and leaves the log
    // empty.
    ASSERT_EQ(driver->IIviFgen_AbortGeneration(), S_OK);
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

// The failure falls in the loading phase, after card 0 has taken its samples. The start comes
// after all loads, so neither card may run.
TEST_F(GenerationTest, RefusedTransferOfTheSecondCardStartsNothing)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)});
    // The fault is tied to the operation, the device and the register, so card 0's transfer with
    // the same buffer number 1000 still succeeds.
    FailOnce(Op::DefTransfer, kCard1, 1000, VCRD_ERR_TRANSFER, "Transfer refused.");
    EXPECT_EQ(driver->IIviFgen_InitiateGeneration(), kHrCardFailure);
    EXPECT_EQ(Error(), "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
    LONG code = 0;
    Bstr text;
    // The return value and the error object give just the general message; the card's own code and
    // text have to be fetched here.
    ASSERT_EQ(driver->IIviDriverUtility_ErrorQuery(&code, text.Out()), S_OK);
    EXPECT_EQ(code, static_cast<LONG>(VCRD_ERR_TRANSFER));
    EXPECT_EQ(ToNarrow(text.View()), "Transfer refused.");
    // Nothing is rolled back: card 0 keeps the samples it received, while card 1's memory stays
    // empty.
    EXPECT_EQ(vcrd_sim::MemorySamples(kCard0), HostBuffer(0));
    EXPECT_TRUE(vcrd_sim::MemorySamples(kCard1).empty());
    // Card 0 got its transfer command before the failure. Card 1 gets none, because that command
    // follows the refused transfer definition.
    EXPECT_EQ(WritesOf(100), std::vector<std::string>{"set32 /dev/vcrd0 100=196608"});
    EXPECT_FALSE(driver->GenerationRunning());
}

TEST_F(GenerationTest, ErrorQueryReadsTheCardErrorTextInTheAnsiCodePage)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4)});
    // Both spellings stand for U+00DC, as the single byte DC and as the UTF-8 bytes C3 9C. The
    // literals are split after the escape because a hex escape takes in all hex digits that
    // follow, and the next letters, b and e, are hex digits.
    FailOnce(Op::DefTransfer, kCard0, 1000, VCRD_ERR_TRANSFER,
             AnsiText("\xDC"
                      "bertragung abgewiesen.",
                      "\xC3\x9C"
                      "bertragung abgewiesen."));
    EXPECT_EQ(driver->IIviFgen_InitiateGeneration(), kHrCardFailure);
    LONG code = 0;
    Bstr text;
    ASSERT_EQ(driver->IIviDriverUtility_ErrorQuery(&code, text.Out()), S_OK);
    EXPECT_EQ(code, static_cast<LONG>(VCRD_ERR_TRANSFER));
    // Compared as wide text, so the result does not depend on a second conversion back to a narrow
    // code page.
    EXPECT_EQ(text.Str(), WString(OLESTR("\u00DC") OLESTR("bertragung abgewiesen.")));
}

// Here the failure falls in the programming phase, at the second write of card 1, one phase
// earlier than in the refused transfer above.
TEST_F(GenerationTest, RefusedProgrammingOfTheSecondCardLoadsNothing)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)});
    FailOnce(Op::SetParam32, kCard1, 9500, VCRD_ERR_VALUE, "Mode refused.");
    EXPECT_EQ(driver->IIviFgen_InitiateGeneration(), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "Mode refused.");
    // Card 0 has its three mode writes but no 295130, which is the first write of the loading
    // phase.
    EXPECT_EQ(vcrd_sim::Writes(kCard0), (Writes{{11000, 15}, {9500, 0x4000}, {40410, 1}}));
    EXPECT_TRUE(CallLines({Op::DefTransfer}).empty());
    EXPECT_FALSE(driver->GenerationRunning());
}

TEST_F(GenerationTest, RefusedStartKeepsGenerationStopped)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    // The first command is the transfer, the second the start.
    FailNth(Op::SetParam32, kCard0, 100, 2, "Start refused.");
    EXPECT_EQ(driver->IIviFgen_InitiateGeneration(), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "Start refused.");
    // The flag must not be set before the start is accepted: the samples are already loaded at
    // this point, but nothing is running.
    EXPECT_FALSE(driver->GenerationRunning());
    EXPECT_FALSE(vcrd_sim::IsRunning(kCard0));
}

// A refused stop must leave the flag set. If it were cleared, the next abort would send nothing
// and the card would go on running.
TEST_F(GenerationTest, RefusedStopKeepsGenerationRunning)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    FailOnce(Op::SetParam32, kCard0, 100, VCRD_ERR_INJECTED, "Stop refused.");
    EXPECT_EQ(driver->IIviFgen_AbortGeneration(), kHrCardFailure);
    EXPECT_TRUE(driver->GenerationRunning());
    // A setter's restart fails at the stop as well, after its update.
    FailOnce(Op::SetParam32, kCard0, 100, VCRD_ERR_INJECTED, "Stop refused.");
    // The injected fault is used up by one write to register 100, so it is armed again above. The
    // first such write of a restart is the stop, and its failure becomes the setter's result.
    EXPECT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(1), 2000.0), kHrCardFailure);
    EXPECT_TRUE(driver->GenerationRunning());
    // No fault is armed any more and the flag is still set, so this abort does send the stop and
    // clears the flag.
    EXPECT_EQ(driver->IIviFgen_AbortGeneration(), S_OK);
    EXPECT_FALSE(driver->GenerationRunning());
}

// A setter's restart is a stop followed by a full initiate. The stop succeeds here and the reload
// fails, so the flag must show the stopped state although the caller had a running generation
// before.
TEST_F(GenerationTest, RestartThatFailsToStartLeavesGenerationStopped)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    FailOnce(Op::DefTransfer, kCard0, 1000, VCRD_ERR_TRANSFER, "Transfer refused.");
    EXPECT_EQ(driver->IIviFgenStandardWaveform_put_Amplitude(Ch(1), 1.0), kHrCardFailure);
    EXPECT_FALSE(driver->GenerationRunning());
    EXPECT_FALSE(vcrd_sim::IsRunning(kCard0));
}

TEST_F(GenerationTest, InitiateWhileRunningLoadsAndStartsAgain)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    // No stop command (100=64) comes first: an initiate on a running generation just repeats the
    // load and the start.
    EXPECT_EQ(WritesOf(100), (std::vector<std::string>{"set32 /dev/vcrd0 100=196608", "set32 /dev/vcrd0 100=12"}));
}

// The running flag is changed by neither Reset nor Close; it still reads true after both calls.
TEST_F(GenerationTest, CloseAndResetKeepTheGenerationState)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    ASSERT_EQ(driver->Reset(), S_OK);
    EXPECT_TRUE(driver->GenerationRunning());
    ASSERT_EQ(driver->Close(), S_OK);
    EXPECT_TRUE(driver->GenerationRunning());
}

// Every setter that changes the signal stops and starts a running generation
// again once per update; the others send no command. A stopped generation is
// never started.
TEST_F(GenerationTest, SettersRestartOnlyARunningGeneration)
{
    struct Case {
        const char* what;
        // Takes the driver as an argument because the loop makes a new one for each case, and
        // because the same function is called twice, once stopped and once running.
        std::function<HRESULT(Korvanix&)> set;
        int restarts;  // while running
    };
    const std::vector<Case> cases = {
        {"put_Waveform", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_Waveform(Ch(2), 2); }, 1},
        {"put_Amplitude", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_Amplitude(Ch(2), 1.0); }, 1},
        {"put_DCOffset", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_DCOffset(Ch(2), 0.1); }, 1},
        {"put_Frequency", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_Frequency(Ch(2), 500.0); }, 1},
        {"put_StartPhase", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_StartPhase(Ch(2), 90.0); }, 1},
        {"put_DutyCycleHigh", [](Korvanix& d) { return d.IIviFgenStandardWaveform_put_DutyCycleHigh(Ch(2), 20.0); }, 1},
        {"standard Configure",
         [](Korvanix& d) { return d.IIviFgenStandardWaveform_Configure(Ch(2), 3, 1.0, 0.0, 500.0, 0.0); }, 1},
        {"arbitrary Configure",
         [](Korvanix& d) {
             // The whole sequence is one case with one restart, so creating the waveform and
             // disabling channel 2 must not restart anything; the single restart belongs to
             // Configure. Running it twice creates a second waveform on the same driver.
             auto values = DoubleArray(std::vector<double>(64, 0.5));
             LONG handle = 0;
             KVX_RETURN_IF_FAILED(d.IIviFgenArbitraryWaveform_Create(values->Address(), &handle));
             KVX_RETURN_IF_FAILED(d.IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE));  // it has no waveform
             return d.IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.5, 0.1);
         },
         1},
        {"put_Gain", [](Korvanix& d) { return d.IIviFgenArbitrary_put_Gain(Ch(2), 0.5); }, 1},
        {"put_Offset", [](Korvanix& d) { return d.IIviFgenArbitrary_put_Offset(Ch(2), 0.5); }, 1},
        {"put_SampleRate", [](Korvanix& d) { return d.IIviFgenArbitrary_put_SampleRate(2000000.0); }, 1},
        {"put_Enabled", [](Korvanix& d) { return d.IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE); }, 0},
        {"put_OutputMode", [](Korvanix& d) { return d.IIviFgenOutput_put_OutputMode(1); }, 0},
        {"put_OperationMode", [](Korvanix& d) { return d.IIviFgenOutput_put_OperationMode(Ch(2), 0); }, 0},
        {"put_Impedance", [](Korvanix& d) { return d.IIviFgenOutput_put_Impedance(Ch(2), 0.0); }, 0},
        {"put_ReferenceClockSource", [](Korvanix& d) { return d.IIviFgenOutput_put_ReferenceClockSource(1); }, 0},
    };
    // A restart as seen on register 100: stop, transfer, start, in this order.
    const std::vector<std::string> restart = {"set32 /dev/vcrd0 100=64", "set32 /dev/vcrd0 100=196608",
                                              "set32 /dev/vcrd0 100=12"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new driver per case keeps the settings and running state of one setter from reaching
        // the next.
        driver = TestKorvanix::Create();
        OpenCards({Card(VCRD_FAMILY_QV2, 2)});
        // First pass, with generation stopped: the setter must succeed without any write to
        // register 100.
        ASSERT_EQ(c.set(*driver), S_OK) << Error();
        EXPECT_TRUE(WritesOf(100).empty());
        EXPECT_FALSE(driver->GenerationRunning());

        ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
        vcrd_sim::ClearCalls();
        // Second pass, now running. The log was cleared after the initiate, so the writes found
        // below come from the setter.
        ASSERT_EQ(c.set(*driver), S_OK) << Error();
        std::vector<std::string> expected;
        // One restart gives the three lines above, none gives an empty list, so the same
        // comparison also proves that a setter with 0 sends no command.
        for (int n = 0; n < c.restarts; ++n) {
            expected.insert(expected.end(), restart.begin(), restart.end());
        }
        EXPECT_EQ(WritesOf(100), expected);
        EXPECT_TRUE(driver->GenerationRunning());
        EXPECT_TRUE(vcrd_sim::IsRunning(kCard0));
    }
}

// In simulation the running flag follows initiate and abort as usual, but no call at all may reach
// the card library.
TEST_F(GenerationTest, SimulationOnlyChangesTheState)
{
    OpenSimulated();
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    EXPECT_TRUE(driver->GenerationRunning());
    ASSERT_EQ(driver->IIviFgen_AbortGeneration(), S_OK);
    EXPECT_FALSE(driver->GenerationRunning());
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

}  // namespace
}  // namespace kvx::testing
