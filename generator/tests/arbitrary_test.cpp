// The waveform store, the arbitrary-waveform download and the card-0 limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "generator/tests/driver_fixture.h"
#include "testing/messages.h"

namespace kvx::testing {
namespace {

using vcrd_sim::Op;

using ArbitraryTest = GeneratorTest;

// n values of a ramp from -1 to almost 1.
std::vector<double> Ramp(std::size_t n)
{
    // Value k is -1 + 2k/n, so the last one is 1 - 2/n: n = 64 ends at 0.96875. No two values are
    // equal, so a shifted, cut or swapped column shows up in a comparison.
    std::vector<double> values;
    for (std::size_t k = 0; k < n; ++k) {
        values.push_back(-1.0 + 2.0 * double(k) / double(n));
    }
    return values;
}

// A waveform of the smallest size the cards take, every value v.
std::vector<double> Level(double v) { return std::vector<double>(16, v); }

// Samples a channel should hold for these values: x times 32767, so 0.5 gives 16383. The callers
// here leave `factor` at 1, because on the cards they use the gain goes to a register and not into
// the samples.
std::vector<std::int16_t> Scaled(const std::vector<double>& values, double factor = 1.0)
{
    std::vector<std::int16_t> samples;
    for (double x : values) {
        samples.push_back(Sample(x * factor * 32767.0));
    }
    return samples;
}

// ---- store -------------------------------------------------------------------------------------

TEST_F(ArbitraryTest, HandlesCountUpAndTheStoreHoldsFour)
{
    OpenSimulated();
    // The counter outlives a single driver object, so the first handle depends on the tests that
    // ran before. The later handles are therefore checked relative to it.
    const LONG first = CreateWaveform(Level(0.1));
    ASSERT_GT(first, 0);
    EXPECT_EQ(CreateWaveform(Level(0.2)), first + 1);
    EXPECT_EQ(CreateWaveform(Level(0.3)), first + 2);
    EXPECT_EQ(CreateWaveform(Level(0.4)), first + 3);

    auto array = DoubleArray(Level(0.5));
    LONG handle = 0;
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(array->Address(), &handle), kNoWaveformsAvailable);
    EXPECT_EQ(Error(), "Korvanix: No Waveforms Available");
    EXPECT_EQ(handle, 0);

    // Clearing one waveform frees one of the four places. The next handle is first + 4: the freed
    // number is not handed out again, and the refused Create above used up none, or this would be
    // first + 5.
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Clear(first + 1), S_OK);
    EXPECT_EQ(CreateWaveform(Level(0.6)), first + 4) << "handles are never reused";
    LONG maximum = 0;
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_NumberWaveformsMax(&maximum), S_OK);
    EXPECT_EQ(maximum, 4);
}

// The counter is common to the process while the stores are not. The second object's first handle
// therefore follows the one the fixture's driver just got, yet only the object that created a
// waveform can clear it.
TEST_F(ArbitraryTest, HandlesAreSharedByAllDriverObjects)
{
    OpenSimulated();
    auto other = TestKorvanix::Create();
    ASSERT_EQ(other->Initialize(Bstr(OLESTR("PXI0::CARDS")), VARIANT_FALSE, VARIANT_FALSE,
                                Bstr(OLESTR("Simulate=true"))),
              S_OK);
    const LONG first = CreateWaveform(Level(1.0));
    auto array = DoubleArray(Level(1.0));
    LONG second = 0;
    ASSERT_EQ(other->IIviFgenArbitraryWaveform_Create(array->Address(), &second), S_OK);
    EXPECT_EQ(second, first + 1);
    // Each object's store knows only its own.
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(second), kNoWaveformsAvailable);
    // Clearing through the wrong object must have left this waveform in place, otherwise this call
    // would not find it.
    EXPECT_EQ(other->IIviFgenArbitraryWaveform_Clear(second), S_OK);
}

// Two objects draw from the shared handle counter at the same time. If taking a number and
// advancing the counter were not one indivisible step, both threads could receive the same value.
TEST_F(ArbitraryTest, DriverObjectsOnTwoThreadsNeverGetTheSameHandle)
{
    OpenSimulated();
    auto other = TestKorvanix::Create();
    ASSERT_EQ(other->Initialize(Bstr(OLESTR("PXI0::CARDS")), VARIANT_FALSE, VARIANT_FALSE,
                                Bstr(OLESTR("Simulate=true"))),
              S_OK);
    constexpr int kRounds = 500;
    // Clearing straight after creating keeps the store below its limit of four over the 500
    // rounds. A failure just ends the loop early; the size checks after the join turn that into a
    // test failure, so nothing is asserted on the second thread.
    auto createAndClear = [](Korvanix& object, std::vector<LONG>& handles) {
        for (int n = 0; n < kRounds; ++n) {
            auto array = DoubleArray(Level(0.5));
            LONG handle = 0;
            if (FAILED(object.IIviFgenArbitraryWaveform_Create(array->Address(), &handle)) ||
                FAILED(object.IIviFgenArbitraryWaveform_Clear(handle))) {
                return;
            }
            handles.push_back(handle);
        }
    };
    std::vector<LONG> mine;
    std::vector<LONG> theirs;
    // The two threads share no vector and no driver object, only the handle counter. `theirs` may
    // be read only after the join.
    std::thread thread([&] { createAndClear(*other, theirs); });
    createAndClear(*driver, mine);
    thread.join();
    ASSERT_EQ(mine.size(), static_cast<std::size_t>(kRounds));
    ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kRounds));
    // Sorted means that later handles are never smaller, but is_sorted also accepts equal
    // neighbours. The set below rules those out: 2 x 500 handles must leave 1000 distinct entries.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    EXPECT_TRUE(std::is_sorted(theirs.begin(), theirs.end()));
    std::set<LONG> all(mine.begin(), mine.end());
    all.insert(theirs.begin(), theirs.end());
    EXPECT_EQ(all.size(), 2u * kRounds);
}

TEST_F(ArbitraryTest, LastHandleIsHandedOutOnceThenTheCounterIsExhausted)
{
    OpenSimulated();
    // Moves the counter to its last value and keeps the old one. After the next Create the counter
    // has nothing left to give, so the second Create is refused although the store holds a single
    // waveform.
    const LONG before = ExchangeNextWaveformHandle(std::numeric_limits<LONG>::max());
    EXPECT_EQ(CreateWaveform(Level(0.0)), std::numeric_limits<LONG>::max());
    auto array = DoubleArray(Level(0.0));
    LONG handle = 0;
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(array->Address(), &handle), kNoWaveformsAvailable);
    EXPECT_EQ(handle, 0);
    // The counter is shared by the process, so leaving it exhausted would make Create fail in
    // later tests. The checks above use EXPECT, which does not return early and so cannot skip
    // this line.
    ExchangeNextWaveformHandle(before);
}

TEST_F(ArbitraryTest, CreateAnswersThatTheStoreIsFullBeforeItReadsTheArray)
{
    OpenSimulated();
    // An array that claims values whose data cannot be read.
    auto unreadable = DoubleArray(Level(0.1));
    // The data pointer is put back at the end of the test, so that the array has its own data
    // block again when it is destroyed.
    void* const values = unreadable->get()->pvData;
    unreadable->get()->pvData = nullptr;
    LONG handle = 0;

    // A counter of 0 stands for an exhausted one. The store is still empty here, so the refusal
    // comes from the counter alone and must come before the array is touched.
    const LONG before = ExchangeNextWaveformHandle(0);
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(unreadable->Address(), &handle), kNoWaveformsAvailable);
    EXPECT_EQ(Error(), "Korvanix: No Waveforms Available");
    ExchangeNextWaveformHandle(before);

    // With the counter restored, the same refusal now has to come from a full store.
    for (int i = 0; i < kNumberWaveformsMax; ++i) {
        CreateWaveform(Level(0.0));
    }
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(unreadable->Address(), &handle), kNoWaveformsAvailable);
    EXPECT_EQ(Error(), "Korvanix: No Waveforms Available");
    // No channel uses these waveforms, so ClearMemory empties the store. The next Create gets past
    // the capacity checks and reaches the array for the first time.
    ASSERT_EQ(driver->IIviFgenArbitrary_ClearMemory(), S_OK);

    // With room in the store the array is refused, not read.
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(unreadable->Address(), &handle), kInvalidValue);
    EXPECT_EQ(Error(), "Korvanix: Invalid value (array not accessible) for method Create, parameter Data.");
    EXPECT_EQ(handle, 0);
    unreadable->get()->pvData = values;
}

TEST_F(ArbitraryTest, CreateRefusesWhatIsNotAnArrayOfDoubles)
{
    OpenSimulated();
    LONG handle = 0;
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(nullptr, &handle), kNullPointer);
    EXPECT_EQ(Error(), "Korvanix: Null pointer passed for method Create, parameter Data.");
    // A valid address that holds a null SAFEARRAY pointer is a different case from a null address,
    // but it gets the same answer.
    SAFEARRAY* none = nullptr;
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(&none, &handle), kNullPointer);
    auto values = DoubleArray(Level(1.0));
    // A null out value is refused by the interface method's entry point.
    IIviFgenArbitraryWaveform* arbitraryWaveform = driver.get();
    EXPECT_EQ(arbitraryWaveform->Create(values->Address(), nullptr), kNullPointer);
    EXPECT_EQ(Error(), "Korvanix: Null pointer passed for method Create, parameter val.");

    // Each bound is a count followed by a lower index, so this is a 2 x 3 array. Its elements are
    // doubles, which leaves the number of dimensions as the only reason for refusal.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
    SafeArrayOwner square(SafeArrayCreate(VT_R8, 2, bounds));
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(square.Address(), &handle), kInvalidValue);
    EXPECT_EQ(Error(), "Korvanix: Invalid value (array of 2 dimensions) for method Create, parameter Data.");

    // VT_I4 has the value 3, the number that the error message reports as the element type.
    SafeArrayOwner longs(SafeArrayCreateVector(VT_I4, 0, 4));
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(longs.Address(), &handle), kInvalidValue);
    EXPECT_EQ(Error(), "Korvanix: Invalid value (array of element type 3) for method Create, parameter Data.");

    SafeArrayOwner empty(SafeArrayCreateVector(VT_R8, 0, 0));
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(empty.Address(), &handle), kInvalidValue);
    EXPECT_EQ(Error(), "Korvanix: Invalid value (empty array) for method Create, parameter Data.");
    EXPECT_EQ(handle, 0);

    // The lower bound does not matter.
    auto shifted = DoubleArray(Level(0.25), 7);
    // The array's indices run from 7 to 22. Create has to go by the element count and not assume
    // that the first index is 0.
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Create(shifted->Address(), &handle), S_OK);
    EXPECT_GT(handle, 0);
}

TEST_F(ArbitraryTest, ClearRefusesUnknownHandlesAndHandlesInUse)
{
    // The waveform sits on the second channel of the second card, whose first
    // channel has none: the card is left as it is, but the handle is in use.
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    const LONG handle = CreateWaveform(Ramp(64));
    const std::vector<std::int16_t> before = HostBuffer(1);
    // Channels are numbered on across the cards: 1 and 2 are on the first card, 3 and 4 on the
    // second.
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(4), handle, 1.0, 0.0), S_OK);
    EXPECT_EQ(HostBuffer(1), before);
    // Neither a 32-bit nor a 64-bit register was written, so the assignment is held in the driver
    // only. The Clear below must find it there, since nothing was downloaded that could show the
    // use.
    EXPECT_TRUE(CallLines({Op::SetParam32, Op::SetParam64}).empty());

    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(handle), kWaveformInUse);
    EXPECT_EQ(Error(), "Korvanix: Waveform In Use");
    // Clear and Configure report an unknown handle with the same code that Create uses for a full
    // store.
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(handle + 1000), kNoWaveformsAvailable);
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle + 1000, 1.0, 0.0), kNoWaveformsAvailable);
}

TEST_F(ArbitraryTest, ClearMemoryStopsAtTheFirstWaveformInUse)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    // An enabled channel without a waveform would keep the download from completing. Switching
    // channel 2 off lets channel 1 be downloaded alone; many tests below start this way.
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    // The waveform in use gets the lower handle. ClearMemory goes through the handles in rising
    // order and meets it first, which is why the unused one after it survives.
    const LONG used = CreateWaveform(Ramp(64));
    const LONG free = CreateWaveform(Ramp(32));
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), used, 1.0, 0.0), S_OK);
    EXPECT_EQ(driver->IIviFgenArbitrary_ClearMemory(), kWaveformInUse);
    // Both are still there.
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(free), S_OK);
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(used), kWaveformInUse);

    // The reset takes the waveform off channel 1 but leaves it in the store. ClearMemory can then
    // remove it together with the new one, and a further call on the empty store still succeeds.
    ASSERT_EQ(driver->ResetGeneratorState(), S_OK);
    CreateWaveform(Ramp(16));
    EXPECT_EQ(driver->IIviFgenArbitrary_ClearMemory(), S_OK);
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(used), kNoWaveformsAvailable);
    EXPECT_EQ(driver->IIviFgenArbitrary_ClearMemory(), S_OK);
}

TEST_F(ArbitraryTest, ClearMemoryClearsUpToTheFirstWaveformInUse)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    // The waveform in use lies between two unused ones, which shows both halves of the rule: what
    // comes before it is gone even though the call reports an error, and what comes after it
    // stays.
    const LONG first = CreateWaveform(Ramp(16));
    const LONG used = CreateWaveform(Ramp(32));
    const LONG last = CreateWaveform(Ramp(64));
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), used, 1.0, 0.0), S_OK);
    EXPECT_EQ(driver->IIviFgenArbitrary_ClearMemory(), kWaveformInUse);
    EXPECT_EQ(Error(), "Korvanix: Waveform In Use");
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(first), kNoWaveformsAvailable) << "cleared before the one in use";
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(used), kWaveformInUse);
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(last), S_OK) << "kept after the one in use";
}

TEST_F(ArbitraryTest, ConfigureStoresHandleGainAndOffsetBeforeItsOneRestart)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const LONG handle = CreateWaveform(Ramp(64));
    // Gives the offset a value other than the one Configure will set, so that reading 0.75 later
    // proves that Configure stored it.
    ASSERT_EQ(driver->IIviFgenArbitrary_put_Offset(Ch(1), 0.125), S_OK);
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    vcrd_sim::ClearCalls();
    // The restart cannot stop the card.
    FailOnce(Op::SetParam32, kCard0, 100, VCRD_ERR_INJECTED, "Stop refused.");
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.5, 0.75), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "Stop refused.");
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(handle), kWaveformInUse);
    double value = 0.0;
    ASSERT_EQ(driver->IIviFgenArbitrary_get_Gain(Ch(1), &value), S_OK);
    EXPECT_EQ(value, 0.5);
    ASSERT_EQ(driver->IIviFgenArbitrary_get_Offset(Ch(1), &value), S_OK);
    EXPECT_EQ(value, 0.75);
    // Gain and offset are written in thousandths, 0.5 as 500 and 0.75 as 750. Both registers
    // already hold the new values although the stop failed, so the download comes before the
    // restart.
    EXPECT_EQ(Reg(kCard0, 30010), 500);
    EXPECT_EQ(Reg(kCard0, 30000), 750);
    // Only the refused stop appears: after it fails, the rest of the restart is not tried and the
    // driver still counts the generation as running.
    EXPECT_EQ(WritesOf(100), (std::vector<std::string>{"set32 /dev/vcrd0 100=64 failed"}));
    EXPECT_TRUE(driver->GenerationRunning());
}

TEST_F(ArbitraryTest, ConfigureDownloadsOnceAndRestartsOnce)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    const LONG handle = CreateWaveform(Ramp(64));
    // Channel 1 has no waveform yet, so this only assigns the handle. Configuring channel 1 below
    // is what makes the card complete.
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(2), handle, 1.0, 0.0), S_OK);
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.5, 0.25), S_OK) << Error();
    // Configure changes three values, the handle, the gain and the offset. Downloading after each
    // of them would write the length and the levels several times.
    EXPECT_EQ(WritesOf(10000), (std::vector<std::string>{"set64 /dev/vcrd0 10000=64"}));
    EXPECT_EQ(WritesOf(30010), (std::vector<std::string>{"set32 /dev/vcrd0 30010=500"}));
    EXPECT_EQ(WritesOf(30000), (std::vector<std::string>{"set32 /dev/vcrd0 30000=250"}));
    // These three writes together are one restart, with the stop first. A second restart would
    // repeat the group.
    EXPECT_EQ(WritesOf(100), (std::vector<std::string>{"set32 /dev/vcrd0 100=64", "set32 /dev/vcrd0 100=196608",
                                                       "set32 /dev/vcrd0 100=12"}));
    EXPECT_EQ(CallLines({Op::DefTransfer}), (std::vector<std::string>{"vcrd_dwDefTransfer_i64 /dev/vcrd0"}));
}

TEST_F(ArbitraryTest, ConfigureWhoseDownloadFailsKeepsTheValuesAndReportsTheCardError)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const LONG handle = CreateWaveform(Ramp(64));
    // The error is injected into the first channel's amplitude write, in the middle of the
    // download. Configure does not roll back: handle, gain and offset stay stored, so a later
    // setter can download them again.
    FailOnce(Op::SetParam32, kCard0, 30010, VCRD_ERR_INJECTED, "Amplitude refused.");
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.5, 0.25), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "Amplitude refused.");
    double value = 0.0;
    ASSERT_EQ(driver->IIviFgenArbitrary_get_Gain(Ch(1), &value), S_OK);
    EXPECT_EQ(value, 0.5);
    ASSERT_EQ(driver->IIviFgenArbitrary_get_Offset(Ch(1), &value), S_OK);
    EXPECT_EQ(value, 0.25);
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(handle), kWaveformInUse);
    // An unknown handle is refused before anything is stored.
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle + 1, 2.0, 0.0), kNoWaveformsAvailable);
    ASSERT_EQ(driver->IIviFgenArbitrary_get_Gain(Ch(1), &value), S_OK);
    EXPECT_EQ(value, 0.5);
}

// ---- download ----------------------------------------------------------------------------------

TEST_F(ArbitraryTest, EnabledChannelWithoutWaveformLeavesTheCardPartlyProgrammed)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    const LONG handle = CreateWaveform(Ramp(1000));
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.5, 0.0), S_OK);
    // Channel 1 is programmed before the driver reaches channel 2 and finds no waveform there. It
    // stops at that point without an error, so the second channel's amplitude and the memory
    // length are not written.
    EXPECT_EQ(Reg(kCard0, 30010), 500);
    EXPECT_EQ(WritesOf(30110), std::vector<std::string>{});
    EXPECT_EQ(WritesOf(10000), std::vector<std::string>{});
    // The length left by the standard waveforms: 1024 samples per period, whose least common
    // multiple with 32 is 1024, times 8.
    EXPECT_EQ(Reg(kCard0, 10000), 8192);
    double gain = 0.0;
    ASSERT_EQ(driver->IIviFgenArbitrary_get_Gain(Ch(1), &gain), S_OK);
    EXPECT_EQ(gain, 0.5);
}

TEST_F(ArbitraryTest, WaveformOnTheFirstChannelBesideADisabledOne)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const std::vector<double> values = Ramp(1000);
    const LONG handle = CreateWaveform(values);
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 1.0, 0.0), S_OK);
    // In bytes: 2 channels x 1000 samples x 2 bytes each.
    EXPECT_EQ(Session().GetTransferBufferSize(Handle(0), 0), 2u * 1000u * 2u);
    const std::vector<std::int16_t> buffer = HostBuffer(0);
    EXPECT_EQ(Column(buffer, 2, 0), Scaled(values));
    EXPECT_EQ(Column(buffer, 2, 1), std::vector<std::int16_t>(1000, 0));
    // The second channel's registers lie 100 above the first one's. The disabled channel gets an
    // amplitude of 1000 and an offset of 0 as well, while its samples are 0.
    EXPECT_EQ(Reg(kCard0, 30010), 1000);
    EXPECT_EQ(Reg(kCard0, 30110), 1000);
    EXPECT_EQ(Reg(kCard0, 30000), 0);
    EXPECT_EQ(Reg(kCard0, 30100), 0);
    EXPECT_EQ(Reg(kCard0, 10000), 1000);
    // The rate stays what the standard waveforms left.
    EXPECT_EQ(Reg(kCard0, 20000), 1024000);

    // Gain and offset go to the card's registers; the samples stay x x scale.
    ASSERT_EQ(driver->IIviFgenArbitrary_put_Gain(Ch(1), 0.5), S_OK);
    ASSERT_EQ(driver->IIviFgenArbitrary_put_Offset(Ch(1), -0.25), S_OK);
    EXPECT_EQ(Reg(kCard0, 30010), 500);
    EXPECT_EQ(Reg(kCard0, 30000), -250);
    // If the gain also went into the samples it would apply twice, and 0.5 would come out as 0.25.
    EXPECT_EQ(Column(HostBuffer(0), 2, 0), Scaled(values));
    double offset = 0.0;
    ASSERT_EQ(driver->IIviFgenArbitrary_get_Offset(Ch(1), &offset), S_OK);
    EXPECT_EQ(offset, -0.25);
}

TEST_F(ArbitraryTest, EightChannelFamilyFoldsTheOffsetIntoTheSamples)
{
    OpenCards({Card(VCRD_FAMILY_QV4_X8, 8)});
    for (int n = 2; n <= 8; ++n) {
        ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(n), VARIANT_FALSE), S_OK);
    }
    const LONG handle = CreateWaveform(std::vector<double>(64, 0.5));
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.8, 0.2), S_OK);
    const std::vector<std::int16_t> buffer = HostBuffer(0);
    ASSERT_EQ(buffer.size(), 8u * 64u);
    // 0.5 x 0.8 + 0.2 is 0.6, and 0.6 x 32767 truncates to 19660. Since gain and offset are now
    // part of the samples, the registers below stay at 1000 and 0 whatever the channel's settings
    // are.
    EXPECT_EQ(Column(buffer, 8, 0), std::vector<std::int16_t>(64, Sample((0.5 * 0.8 + 0.2) / 1.0 * 32767.0)));
    EXPECT_EQ(Column(buffer, 8, 1), std::vector<std::int16_t>(64, 0));
    EXPECT_EQ(Reg(kCard0, 30010), 1000);
    EXPECT_EQ(Reg(kCard0, 30000), 0);
    EXPECT_EQ(Reg(kCard0, 30091), 1);
    EXPECT_EQ(Reg(kCard0, 30191), 0);
    EXPECT_EQ(Reg(kCard0, 30110), 1000);
    EXPECT_EQ(Reg(kCard0, 10000), 64);
}

TEST_F(ArbitraryTest, DownloadProgramsEachChannelThenTheLengthOfCardsWithAWaveformOnly)
{
    // Card 1's first channel has no waveform: the download leaves it alone.
    OpenCards({Card(VCRD_FAMILY_QV4_X8, 2), Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const LONG handle = CreateWaveform(std::vector<double>(48, 0.5));
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.8, 0.0), S_OK);
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenArbitrary_put_Offset(Ch(1), 0.2), S_OK);
    // The whole call sequence in order: levels channel by channel, and the length last. Amplitude
    // 1000 instead of 800 shows that the gain went into the samples. No transfer appears, because
    // nothing is running and the samples stay in the host buffer.
    EXPECT_EQ(CallLines(), (std::vector<std::string>{
                               "get32 /dev/vcrd0 1126",
                               "set32 /dev/vcrd0 30010=1000",
                               "set32 /dev/vcrd0 30000=0",
                               "set32 /dev/vcrd0 30091=1",
                               "set32 /dev/vcrd0 30110=1000",
                               "set32 /dev/vcrd0 30100=0",
                               "set32 /dev/vcrd0 30191=0",
                               "set64 /dev/vcrd0 10000=48",
                           }));
    EXPECT_EQ(Session().GetTransferBufferSize(Handle(0), 0), 2u * 48u * 2u);
    // The second card still has the buffer of its standard waveforms, 8192 samples for each of its
    // 2 channels.
    EXPECT_EQ(Session().GetTransferBufferSize(Handle(1), 0), 2u * 8192u * 2u);
}

TEST_F(ArbitraryTest, OtherChannelsAreCutOrPaddedToTheFirstOnesLength)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4)});
    const std::vector<double> head = Ramp(24);
    const std::vector<double> longer = Ramp(40);
    const std::vector<double> shorter = Ramp(16);
    const LONG headHandle = CreateWaveform(head);
    const LONG longHandle = CreateWaveform(longer);
    const LONG shortHandle = CreateWaveform(shorter);
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(4), VARIANT_FALSE), S_OK);
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(2), longHandle, 1.0, 0.0), S_OK);
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(3), shortHandle, 1.0, 0.0), S_OK);
    // The first channel comes last on purpose. Until it has a waveform the card is left alone, so
    // this call makes the one download, and its 24 values set the length for the other channels.
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), headHandle, 1.0, 0.0), S_OK);

    const std::vector<std::int16_t> buffer = HostBuffer(0);
    ASSERT_EQ(buffer.size(), 4u * 24u);
    // Frame positions of a 4-channel card: {0, 2, 1, 3}.
    EXPECT_EQ(Column(buffer, 4, 0), Scaled(head));
    // Channel 2 sits at frame position 2 and loses the last 16 of its 40 values. Channel 3 sits at
    // position 1 and gets 8 zeros after its 16.
    EXPECT_EQ(Column(buffer, 4, 2), Scaled(std::vector<double>(longer.begin(), longer.begin() + 24)));
    std::vector<double> padded = shorter;
    padded.resize(24, 0.0);
    EXPECT_EQ(Column(buffer, 4, 1), Scaled(padded));
    EXPECT_EQ(Column(buffer, 4, 3), std::vector<std::int16_t>(24, 0));
    EXPECT_EQ(Reg(kCard0, 10000), 24);
}

TEST_F(ArbitraryTest, ValuesBeyondFullScaleSaturate)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    std::vector<double> values = {2.0, -3.0, 1.5, -1.0, 0.0, 1e300, -1e300, 0.5};
    values.resize(16, 0.0);
    const LONG handle = CreateWaveform(values);
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 1.0, 0.0), S_OK);
    // -1.0 gives -32767, and only values below it reach -32768. The 1e300 entries need the clamp
    // to happen on the double, because converting an out-of-range double to an integer is
    // undefined in C++. 0.5 gives 16383.5, which is truncated.
    std::vector<std::int16_t> expected = {32767, -32768, 32767, -32767, 0, 32767, -32768, 16383};
    expected.resize(16, 0);
    EXPECT_EQ(Column(HostBuffer(0), 2, 0), expected);
    EXPECT_EQ(Reg(kCard0, 10000), 16);
}

TEST_F(ArbitraryTest, ZeroGainGivesZeroSamples)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const LONG handle = CreateWaveform(Ramp(64));
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.0, 0.0), S_OK);
    // Elsewhere on this family the gain leaves the samples as they are. A gain of 0 is the
    // exception: the samples become 0 along with the amplitude register.
    EXPECT_EQ(Column(HostBuffer(0), 2, 0), std::vector<std::int16_t>(64, 0));
    EXPECT_EQ(Reg(kCard0, 30010), 0);
}

TEST_F(ArbitraryTest, FamilyWithoutSampleLayoutGetsNothingWritten)
{
    OpenCards({Card(VCRD_FAMILY_QH, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const LONG handle = CreateWaveform(std::vector<double>(64, 0.5));
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 1.0, 0.5), S_OK);
    // The buffer still gets its full size of 2 x 64 samples and the length register is set.
    // Without a frame position for the channels the samples stay 0, and gain 1.0 and offset 0.5 do
    // not reach the level registers.
    EXPECT_EQ(HostBuffer(0), std::vector<std::int16_t>(128, 0));
    EXPECT_EQ(Reg(kCard0, 30010), 0);
    EXPECT_EQ(Reg(kCard0, 30000), 0);
    EXPECT_EQ(Reg(kCard0, 10000), 64);
}

TEST_F(ArbitraryTest, GainRestartsARunningGenerationUnlessTheUpdateFails)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    const LONG handle = CreateWaveform(Ramp(64));
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    vcrd_sim::ClearCalls();
    // Channel 2 is enabled without a waveform: no restart, S_OK.
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 1.0, 0.0), S_OK);
    EXPECT_TRUE(WritesOf(100).empty());

    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    // Clears the log after the channel was switched off, so that only the calls of the gain setter
    // are counted.
    vcrd_sim::ClearCalls();
    ASSERT_EQ(driver->IIviFgenArbitrary_put_Gain(Ch(1), 0.75), S_OK);
    EXPECT_EQ(WritesOf(100), (std::vector<std::string>{"set32 /dev/vcrd0 100=64", "set32 /dev/vcrd0 100=196608",
                                                       "set32 /dev/vcrd0 100=12"}));
    // This reads the card's own memory and not the host buffer, so it shows that the restart also
    // transferred the new samples. The memory may be longer than the waveform; its first 2 x 64
    // samples are compared.
    const std::vector<std::int16_t> memory = vcrd_sim::MemorySamples(kCard0);
    ASSERT_GE(memory.size(), 128u);
    EXPECT_EQ(Column(std::vector<std::int16_t>(memory.begin(), memory.begin() + 128), 2, 0), Scaled(Ramp(64)));

    // A card failure is reported, the error stays for ErrorQuery, nothing restarts.
    vcrd_sim::ClearCalls();
    // The length is the last register a download writes, so even a failure at its very end must
    // prevent the restart.
    FailOnce(Op::SetParam64, kCard0, 10000, VCRD_ERR_VALUE, "Length refused.");
    EXPECT_EQ(driver->IIviFgenArbitrary_put_Offset(Ch(1), 0.1), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "Length refused.");
    EXPECT_TRUE(WritesOf(100).empty());
}

TEST_F(ArbitraryTest, AGainTheCardRefusesIsReportedAndStaysStored)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const LONG handle = CreateWaveform(Ramp(64));
    // Puts a valid amplitude of 500 on the card, so that the refused -500 can be seen to change
    // nothing there.
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 0.5, 0.0), S_OK);
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK);
    vcrd_sim::ClearCalls();

    // The amplitude register takes 0 to 3000 mV: a negative gain is refused by the card.
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, -0.5, 0.0), kHrCardFailure);
    EXPECT_EQ(Error(), "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
    EXPECT_NE(ReadCardError().text.find("30010"), std::string::npos) << ReadCardError().text;
    EXPECT_EQ(Reg(kCard0, 30010), 500) << "the card keeps its amplitude";
    EXPECT_TRUE(WritesOf(100).empty()) << "nothing restarts";
    double value = 0.0;
    ASSERT_EQ(driver->IIviFgenArbitrary_get_Gain(Ch(1), &value), S_OK);
    EXPECT_EQ(value, -0.5);

    EXPECT_EQ(driver->IIviFgenArbitrary_put_Gain(Ch(1), -0.25), kHrCardFailure);
    // A refused gain does not block later ones: the next valid value is downloaded and reported as
    // a success, with 0.25 written as 250.
    EXPECT_EQ(driver->IIviFgenArbitrary_put_Gain(Ch(1), 0.25), S_OK);
    EXPECT_EQ(Reg(kCard0, 30010), 250);
}

TEST_F(ArbitraryTest, FailedAllocationIsReportedAndLeavesNoBuffer)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const LONG handle = CreateWaveform(Ramp(64));
    // Makes the next buffer allocation fail. By then the old buffer has been given up, so the card
    // is left without one and not with outdated samples.
    driver->failingAllocations = 1;
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 1.0, 0.0), kOutOfMemory);
    EXPECT_EQ(Error(), "Korvanix: Could not allocate necessary memory.");
    EXPECT_EQ(Session().GetTransferBufferPointer(Handle(0), 0), nullptr);

    // The channel kept its handle when the allocation failed. Setting the offset to the value it
    // already has still downloads, and that brings the buffer back with 2 x 64 x 2 = 256 bytes.
    ASSERT_EQ(driver->IIviFgenArbitrary_put_Offset(Ch(1), 0.0), S_OK);
    EXPECT_EQ(Session().GetTransferBufferSize(Handle(0), 0), 2u * 64u * 2u);
}

TEST_F(ArbitraryTest, StandardSetterReplacesTheArbitraryBuffer)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const LONG handle = CreateWaveform(Ramp(64));
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 1.0, 0.0), S_OK);
    ASSERT_EQ(HostBuffer(0).size(), 128u);
    // 1000 Hz is already the channel's frequency, so it is the call itself, not a changed value,
    // that brings the standard waveforms back. The buffer grows from 64 to 8192 samples per
    // channel.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(1), 1000.0), S_OK);
    EXPECT_EQ(HostBuffer(0).size(), 2u * 8192u);
    EXPECT_EQ(Reg(kCard0, 10000), 8192);
}

// ---- card-0 limits -------------------------------------------------------------------------------

TEST_F(ArbitraryTest, LimitsComeFromCardZero)
{
    struct Case {
        std::int64_t sizeMax;  // register 10202
        LONG expected;
    };
    // The register has 64 bits and the property 32, so larger sizes are clamped. Plain truncation
    // would turn 4294967296 into 0 and 2147483648 into a negative number. 2147483647 is the
    // largest size that passes unchanged.
    for (const Case& c : {Case{4294967296LL, 2147483647}, Case{2147483648LL, 2147483647},
                          Case{2147483647LL, 2147483647}, Case{10000, 10000}}) {
        SCOPED_TRACE(c.sizeMax);
        driver = TestKorvanix::Create();
        // Only the first card gets special limits. The second keeps its defaults, so an answer
        // taken from the wrong card would not match.
        OpenCards({WithRegisters(Card(VCRD_FAMILY_QV2, 2), {{10202, c.sizeMax}, {10201, 32}, {10203, 16}}),
                   Card(VCRD_FAMILY_QV2, 2)});
        LONG value = 0;
        ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_SizeMax(&value), S_OK);
        EXPECT_EQ(value, c.expected);
        ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_SizeMin(&value), S_OK);
        EXPECT_EQ(value, 32);
        ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_Quantum(&value), S_OK);
        EXPECT_EQ(value, 16);
    }
    // The quantum was read successfully just before, so this failure shows that the limit is read
    // from the card at each call and not remembered.
    FailOnce(Op::GetParam32, kCard0, 10203, VCRD_ERR_INJECTED, "No quantum.");
    LONG value = 0;
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_get_Quantum(&value), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "No quantum.");
}

TEST_F(ArbitraryTest, SimulationKeepsWaveformsAndAnswersTheLimitsEveryCardTakes)
{
    OpenSimulated();
    const LONG handle = CreateWaveform(Ramp(16));
    // No card is open, so nothing is downloaded, but the channel keeps its handle and gain. The
    // Clear below is therefore refused just as with real cards.
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(5), handle, 2.0, 0.5), S_OK);
    double gain = 0.0;
    ASSERT_EQ(driver->IIviFgenArbitrary_get_Gain(Ch(5), &gain), S_OK);
    EXPECT_EQ(gain, 2.0);
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(handle), kWaveformInUse);
    // Starts from a value that is none of the expected answers, so a getter that succeeds without
    // writing its result is caught.
    LONG value = 9;
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_SizeMax(&value), S_OK);
    EXPECT_EQ(value, 536870912);
    value = 9;
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_Quantum(&value), S_OK);
    EXPECT_EQ(value, 8);
    value = 9;
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_SizeMin(&value), S_OK);
    EXPECT_EQ(value, 16);
    // The simulated session must answer from the driver's own state: not a single card call was
    // made, not even to read a limit.
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

}  // namespace
}  // namespace kvx::testing
