// The sizes of arbitrary waveforms: Create takes a waveform only when its
// size is between SizeMin and SizeMax and a multiple of Quantum, as the
// driver answers them (card 0's registers; in simulation what every card
// family that plays arbitrary waveforms takes), and refuses any other before
// it reads the array.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "generator/tests/driver_fixture.h"
#include "testing/messages.h"
#include "vcrd/families.h"

namespace kvx::testing::waveform_size_test {
namespace {

using vcrd_sim::Op;

// Where the driver runs.
enum class Cards {
    Simulation,
    Qv2,     // a Qv2 card: the family's registers
    Qv4x8,   // a Qv4-x8 card, whose maximum is beyond a LONG
    Narrow,  // a Qv2 card with sizes 32 to 10000 in steps of 16
};

struct SizeCase {
    const char* name;
    Cards cards;
    std::uint64_t count;
    bool accepted;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

const SizeCase kSizeCases[] = {
    {"SimulationOne", Cards::Simulation, 1, false},
    {"SimulationSeven", Cards::Simulation, 7, false},
    {"SimulationEight", Cards::Simulation, 8, false},
    {"SimulationSixteen", Cards::Simulation, 16, true},
    {"SimulationSeventeen", Cards::Simulation, 17, false},
    {"SimulationThousand", Cards::Simulation, 1000, true},
    {"SimulationThousandAndOne", Cards::Simulation, 1001, false},
    {"SimulationAboveMaximum", Cards::Simulation, 536870912 + 8, false},
    {"Qv2One", Cards::Qv2, 1, false},
    {"Qv2Seven", Cards::Qv2, 7, false},
    {"Qv2Sixteen", Cards::Qv2, 16, true},
    {"Qv2Thousand", Cards::Qv2, 1000, true},
    {"Qv2ThousandAndOne", Cards::Qv2, 1001, false},
    {"Qv2AboveMaximum", Cards::Qv2, 536870912 + 8, false},
    {"Qv4x8TwentyFour", Cards::Qv4x8, 24, true},
    {"Qv4x8LargestLong", Cards::Qv4x8, 2147483647, false},
    {"Qv4x8BeyondLong", Cards::Qv4x8, 2147483648u, false},
    {"NarrowSixteen", Cards::Narrow, 16, false},
    {"NarrowForty", Cards::Narrow, 40, false},
    {"NarrowFortyEight", Cards::Narrow, 48, true},
    {"NarrowMaximum", Cards::Narrow, 10000, true},
    {"NarrowAboveMaximum", Cards::Narrow, 10016, false},
};

class WaveformSizeTest : public GeneratorTest, public ::testing::WithParamInterface<SizeCase> {
protected:
    void OpenCardsOf(Cards cards)
    {
        switch (cards) {
        case Cards::Simulation:
            OpenSimulated();
            break;
        case Cards::Qv2:
            OpenCards({Card(VCRD_FAMILY_QV2, 2)});
            break;
        case Cards::Qv4x8:
            OpenCards({Card(VCRD_FAMILY_QV4_X8, 8)});
            break;
        case Cards::Narrow:
            OpenCards({WithRegisters(Card(VCRD_FAMILY_QV2, 2), {{10201, 32}, {10202, 10000}, {10203, 16}})});
            break;
        }
    }

    // "Waveforms have <SizeMin> to <SizeMax> values, in steps of <Quantum>.",
    // as the driver answers them.
    std::string SizesText()
    {
        LONG sizeMin = 0;
        LONG sizeMax = 0;
        LONG quantum = 0;
        EXPECT_EQ(driver->IIviFgenArbitraryWaveform_get_SizeMin(&sizeMin), S_OK);
        EXPECT_EQ(driver->IIviFgenArbitraryWaveform_get_SizeMax(&sizeMax), S_OK);
        EXPECT_EQ(driver->IIviFgenArbitraryWaveform_get_Quantum(&quantum), S_OK);
        return "Waveforms have " + std::to_string(sizeMin) + " to " + std::to_string(sizeMax) +
               " values, in steps of " + std::to_string(quantum) + ".";
    }
};

TEST_P(WaveformSizeTest, CreateTakesOnlySizesTheDriverAnswers)
{
    const SizeCase& c = GetParam();
    OpenCardsOf(c.cards);
    // Sizes beyond a million are claimed by an array that holds 16 values
    // and no readable data: only a refusal before the copy passes.
    const bool claimed = c.count > 1000000;
    auto array = DoubleArray(std::vector<double>(claimed ? 16 : static_cast<std::size_t>(c.count), 0.25));
    SAFEARRAY* const data = array->get();
    void* const values = data->pvData;
    if (claimed) {
        data->rgsabound[0].cElements = static_cast<ULONG>(c.count);
        data->pvData = nullptr;
    }
    LONG handle = 0;
    const HRESULT hr = driver->IIviFgenArbitraryWaveform_Create(array->Address(), &handle);
    if (claimed) {
        data->rgsabound[0].cElements = 16;
        data->pvData = values;
    }
    if (c.accepted) {
        EXPECT_EQ(hr, S_OK) << Error();
        EXPECT_GT(handle, 0);
        return;
    }
    EXPECT_EQ(hr, kInvalidValue);
    EXPECT_EQ(Error(), "Korvanix: Invalid value (array of size " + std::to_string(c.count) +
                           ") for method Create, parameter Data.\r\n" + SizesText());
    EXPECT_EQ(handle, 0);
    // Nothing was stored: the store still takes four of the smallest size.
    LONG sizeMin = 0;
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_SizeMin(&sizeMin), S_OK);
    for (int i = 0; i < kNumberWaveformsMax; ++i) {
        EXPECT_GT(CreateWaveform(std::vector<double>(static_cast<std::size_t>(sizeMin), 0.5)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WaveformSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

using WaveformSizeLimitsTest = GeneratorTest;

// Simulation answers the sizes every family with a sample layout takes:
// those of families.h's rows.
TEST_F(WaveformSizeLimitsTest, SimulationAnswersWhatEveryCardThatPlaysWaveformsTakes)
{
    OpenSimulated();
    LONG sizeMin = 0;
    LONG sizeMax = 0;
    LONG quantum = 0;
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_SizeMin(&sizeMin), S_OK);
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_SizeMax(&sizeMax), S_OK);
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_get_Quantum(&quantum), S_OK);
    EXPECT_EQ(sizeMin, 16);
    EXPECT_EQ(sizeMax, 536870912);
    EXPECT_EQ(quantum, 8);
    for (const vcrd::CardFamily& family : vcrd::kCardFamilies) {
        if (family.layout == vcrd::SampleLayout::None) {
            continue;
        }
        SCOPED_TRACE(family.name);
        EXPECT_GE(sizeMin, family.registers.memoryMin);
        EXPECT_LE(sizeMax, family.registers.memoryMax);
        EXPECT_EQ(quantum % family.registers.memoryQuantum, 0);
    }
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

// A card that cannot be asked for its sizes: message 3, nothing stored.
TEST_F(WaveformSizeLimitsTest, SizesThatCannotBeReadAreACardFailure)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    for (const std::int32_t reg : {10201, 10203}) {
        SCOPED_TRACE(reg);
        FailOnce(Op::GetParam32, kCard0, reg, VCRD_ERR_INJECTED, "No size.");
        auto array = DoubleArray(std::vector<double>(16, 0.5));
        LONG handle = 0;
        EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(array->Address(), &handle), kHrCardFailure);
        EXPECT_EQ(Error(), "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
        EXPECT_EQ(ReadCardError().text, "No size.");
        EXPECT_EQ(handle, 0);
    }
    FailOnce(Op::GetParam64, kCard0, 10202, VCRD_ERR_INJECTED, "No maximum.");
    auto array = DoubleArray(std::vector<double>(16, 0.5));
    LONG handle = 0;
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Create(array->Address(), &handle), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "No maximum.");
}

// A waveform of a size the card takes is downloaded: the card's memory
// length is its size, and a setter on another channel of the card succeeds.
TEST_F(WaveformSizeLimitsTest, AWaveformThatIsTakenPlaysAndLeavesTheOtherChannelsAlone)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(2), VARIANT_FALSE), S_OK);
    const LONG handle = CreateWaveform(std::vector<double>(1000, 0.5));
    ASSERT_EQ(driver->IIviFgenArbitraryWaveform_Configure(Ch(1), handle, 1.0, 0.0), S_OK) << Error();
    EXPECT_EQ(Reg(kCard0, 10000), 1000);
    EXPECT_EQ(driver->IIviFgenArbitrary_put_Gain(Ch(2), 0.5), S_OK) << Error();
}

}  // namespace
}  // namespace kvx::testing::waveform_size_test
