/*
 * Checks the registers of simulated cards through the calls a driver would use: what each family
 * reports about itself, which writes are accepted, and what the handle's error holds after a
 * refusal. Two tables, one of families and one of single writes, feed parameterised tests that
 * configure a new card for each row. The remaining tests change the card behind the driver's back,
 * through the card set or SetRegister, and then watch limits, reset and the Tri-Link module from
 * the driver's side.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vcrd/tests/sim_test.h"

namespace {

using namespace vcrd_sim;
using vcrd_test::Card;
using vcrd_test::ErrorOf;
using vcrd_test::SimTest;

// ---- identification per family ----------------------------------------------------

struct FamilyRow {
    std::uint32_t family;
    std::uint32_t channels;  // asked for; 0 = the family's
    // Family, model and channel count in one number: 0x35202 is family 0x30000, model 0x52 in bits
    // 8 to 15 and 2 channels.
    std::int64_t cardType;   // register 2000
    // What the card must report; it differs from the channels asked for when those are 0, as in
    // the first Qv2 row, which gets 4.
    std::int64_t channelCount;
    // Full scale is in millivolts and the sizes are in samples per channel, so both Qv2 rows have
    // the same sizeMax despite 4 and 2 channels.
    std::int64_t dacCodes, fullScale, minRate, maxRate, sizeMin, sizeMax, quantum;
};

// Must be 64 bits wide: 4096 * kMi is 4294967296, which a 32-bit product could not hold.
constexpr std::int64_t kMi = 1024 * 1024;

const FamilyRow kFamilyRows[] = {
    {VCRD_FAMILY_QH, 0, 0x03102, 2, 8192, 3000, 1000, 125000000, 32, 64 * kMi, 16},
    {VCRD_FAMILY_QJ, 1, 0x14401, 1, 8192, 3000, 1000, 250000000, 32, 256 * kMi, 16},
    {VCRD_FAMILY_QK, 2, 0x24602, 2, 32768, 6000, 1000, 60000000, 32, 64 * kMi, 16},
    {VCRD_FAMILY_QV2, 0, 0x35204, 4, 32768, 3000, 1000, 500000000, 16, 512 * kMi, 8},
    {VCRD_FAMILY_QV2, 2, 0x35202, 2, 32768, 3000, 1000, 500000000, 16, 512 * kMi, 8},
    {VCRD_FAMILY_QV2_EXT, 4, 0x45204, 4, 32768, 6000, 1000, 500000000, 16, 512 * kMi, 8},
    {VCRD_FAMILY_QV3, 3, 0x55503, 3, 32768, 3000, 1000, 1250000000, 16, 1024 * kMi, 8},
    {VCRD_FAMILY_QV3_EXT, 4, 0x65504, 4, 32768, 6000, 1000, 1250000000, 16, 1024 * kMi, 8},
    {VCRD_FAMILY_QV4_X8, 0, 0x75708, 8, 32768, 2500, 1000, 1250000000, 16, 4096 * kMi, 8},
    {VCRD_FAMILY_QW4_X4, 0, 0x85704, 4, 32768, 2500, 1000, 1250000000, 16, 2048 * kMi, 8},
};

// The stream keeps std::hex until told otherwise, so std::dec has to come back before the channel
// count.
void PrintTo(const FamilyRow& row, std::ostream* os)
{
    *os << "family 0x" << std::hex << row.family << std::dec << ", " << row.channelCount << " channels";
}

class FamilyTest : public SimTest, public ::testing::WithParamInterface<FamilyRow> {};

TEST_P(FamilyTest, IdentificationAndLimits)
{
    const FamilyRow& row = GetParam();
    const drv_handle h = OpenFirst({{Card(row.family, row.channels, 4711)}});

    EXPECT_EQ(Get64(h, 2000), row.cardType);
    EXPECT_EQ(Get64(h, 2000) & 0xFF0000, row.family);
    // Only the product is checked, channels per module times modules, so the test does not depend
    // on how a card splits its channels.
    EXPECT_EQ(Get64(h, 1100) * Get64(h, 1110), row.channelCount);
    EXPECT_EQ(Get64(h, 2030), 4711);
    // 0x60 covers both Tri-Link feature bits, 0x20 and 0x40; a card carries no module unless its
    // spec says so.
    EXPECT_EQ(Get64(h, 2120) & 0x60, 0);
    EXPECT_EQ(Get64(h, 400000), 0);  // a local card
    EXPECT_EQ(Get64(h, 1126), row.dacCodes);
    EXPECT_EQ(Get64(h, 9110), row.fullScale);
    EXPECT_EQ(Get64(h, 1130), row.minRate);
    EXPECT_EQ(Get64(h, 1140), row.maxRate);
    EXPECT_EQ(Get64(h, 10201), row.sizeMin);
    EXPECT_EQ(Get64(h, 10202), row.sizeMax);
    EXPECT_EQ(Get64(h, 10203), row.quantum);
    EXPECT_EQ(Get64(h, 20200), 1);  // internal clock
    // The channel mask starts with bit 0 alone, whatever the number of channels.
    EXPECT_EQ(Get64(h, 11000), 1);
    // Channel registers lie 100 apart: channel 2 has its offset at 30200, its amplitude at 30210
    // and its output switch at 30291. Offset and switch start at 0, the amplitude at 1000 mV.
    for (int32 j = 0; j < row.channelCount; ++j) {
        EXPECT_EQ(Get64(h, 30000 + 100 * j), 0);
        EXPECT_EQ(Get64(h, 30010 + 100 * j), 1000);
        EXPECT_EQ(Get64(h, 30091 + 100 * j), 0);
    }
    int64 none = 0;
    // The first channel past the end must be missing, 30200 on a two-channel card. Get64 expects
    // success, so the call is made directly.
    EXPECT_EQ(vcrd_dwGetParam_i64(h, 30000 + 100 * static_cast<int32>(row.channelCount), &none), VCRD_ERR_REGISTER);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest, ::testing::ValuesIn(kFamilyRows));

TEST_F(SimTest, ModelNumberAndCarrierCanBeChosen)
{
    CardSpec card = Card(VCRD_FAMILY_QV2, 2);
    // Replaces the family's own model digits: 0x30000 | 0x61 << 8 | 2 gives the 0x36102 expected
    // below.
    card.model = 0x61;
    card.triLinkCarrier = true;
    const drv_handle h = OpenFirst({{card}});
    EXPECT_EQ(Get64(h, 2000), 0x36102);
    EXPECT_EQ(Get64(h, 2120) & 0x60, 0x20);
}

TEST_F(SimTest, StartValuesCanBeReplaced)
{
    CardSpec card = Card(VCRD_FAMILY_QV2, 2);
    // The spec may set a register that the driver cannot write, such as 1126, as well as an
    // ordinary setting.
    card.registers = {{1126, 16384}, {20000, 2000000}};
    const drv_handle h = OpenFirst({{card}});
    EXPECT_EQ(Get64(h, 1126), 16384);
    EXPECT_EQ(Get64(h, 20000), 2000000);
    EXPECT_EQ(vcrd_dwSetParam_i32(h, 100, 1), 0u);  // a reset returns to the replaced value
    EXPECT_EQ(Get64(h, 20000), 2000000);

    card.registers = {{12345, 1}};
    EXPECT_EQ(Configure({{card}}), "/dev/vcrd0: register 12345 is not a register of this card");
}

TEST_F(SimTest, RefusedCardSets)
{
    // The braces fill a CardSet in order: cards, boxes, whether there is a Tri-Link module, and
    // its serial number. Most numbers sit just past their limit: 0x80000000 is 2147483648, one
    // more than a signed 32-bit register value can hold. The hosts h and H count as the same, so
    // host names are compared without regard to case.
    const struct {
        CardSet set;
        const char* error;
    } rows[] = {
        {{{Card(0x90000, 2)}}, "/dev/vcrd0: 0x90000 is not a card family"},
        {{{Card(VCRD_FAMILY_QV2, 17)}}, "/dev/vcrd0: a card has 1 to 16 channels, not 17"},
        {{{}, {{"", 2}}}, "a box needs a host name"},
        {{{}, {{"h", 2}, {"H", 2}}}, "the host H is given twice"},
        {{{}, {{"h", 0x80}}}, "h: the box model must be 0x00 to 0x7F"},
        {{{}, {{"h", 2, 0x80000000u}}}, "h: serial and firmware numbers must be 0 to 2147483647"},
        {{{Card(VCRD_FAMILY_QV2, 2, 0x80000000u)}}, "/dev/vcrd0: the serial number must be 0 to 2147483647"},
        {{{}, {}, true, 0x80000000u}, "sync0: the serial number must be 0 to 2147483647"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Configure(row.set), row.error);
        // One bad entry refuses the whole set, and no device of it may appear.
        EXPECT_TRUE(Devices().empty());
    }
}

// ---- access rules ------------------------------------------------------------------

struct RuleRow {
    int32 reg;
    int64 value;
    uint32 result;   // of the 64-bit write
    // Not looked at when result is an error; those rows leave it 0.
    int64 readBack;  // after a successful write
};

// Rows for a Qv2 card with four channels, mostly at the edges of what a register takes. The memory
// length 10000 starts at 16 and goes in steps of 8, so 1000 = 125 x 8 passes, 1001 is off the step
// and 8 is too small. An offset may be negative down to the full scale, as -3000 in 30100, but an
// amplitude may not.
const RuleRow kRuleRows[] = {
    {20000, 1024000, 0, 1024000},
    {20000, 1000, 0, 1000},
    {20000, 500000000, 0, 500000000},
    {20000, 999, VCRD_ERR_VALUE, 0},
    {20000, 500000001, VCRD_ERR_VALUE, 0},
    {10000, 8192, 0, 8192},
    {10000, 1000, 0, 1000},
    {10000, 16, 0, 16},
    {10000, 1001, VCRD_ERR_VALUE, 0},
    {10000, 8, VCRD_ERR_VALUE, 0},
    {10000, 512 * kMi + 8, VCRD_ERR_VALUE, 0},
    {11000, 15, 0, 15},
    {11000, 16, VCRD_ERR_VALUE, 0},
    {11000, 0, VCRD_ERR_VALUE, 0},
    {9500, 0x4000, 0, 0x4000},
    {9500, 3, VCRD_ERR_VALUE, 0},
    {20200, 32, 0, 32},
    {20200, 2, VCRD_ERR_VALUE, 0},
    {40410, 1, 0, 1},
    {40410, 8, VCRD_ERR_VALUE, 0},
    {295130, 5000, 0, 5000},
    {295130, -1, VCRD_ERR_VALUE, 0},
    {30010, 0, 0, 0},
    {30310, 3000, 0, 3000},
    {30010, 3001, VCRD_ERR_VALUE, 0},
    {30010, -1, VCRD_ERR_VALUE, 0},
    {30100, -3000, 0, -3000},
    {30000, 3001, VCRD_ERR_VALUE, 0},
    {30391, 1, 0, 1},
    {30091, 2, VCRD_ERR_VALUE, 0},
    {30491, 1, VCRD_ERR_REGISTER, 0},  // the card has channels 0 to 3
    {2000, 0, VCRD_ERR_READONLY, 0},
    {1126, 1, VCRD_ERR_READONLY, 0},
    {400000, 0, VCRD_ERR_READONLY, 0},
    {100, 5, VCRD_ERR_COMMAND, 0},
    {12345, 1, VCRD_ERR_REGISTER, 0},
};

void PrintTo(const RuleRow& row, std::ostream* os) { *os << "register " << row.reg << " := " << row.value; }

class RuleTest : public SimTest, public ::testing::WithParamInterface<RuleRow> {};

TEST_P(RuleTest, WriteOnQv2WithFourChannels)
{
    const RuleRow& row = GetParam();
    const drv_handle h = OpenFirst({{Card(VCRD_FAMILY_QV2, 4)}});
    // Register looks into the simulation without a handle. Get64 would fail the test for rows such
    // as 100, which is write-only, or 12345, which the card lacks.
    const auto before = Register("/dev/vcrd0", row.reg);

    EXPECT_EQ(vcrd_dwSetParam_i64(h, row.reg, row.value), row.result);
    if (row.result == 0) {
        EXPECT_EQ(Get64(h, row.reg), row.readBack);
        // Neither the write nor the read may leave an error on the handle.
        EXPECT_EQ(ErrorOf(h).value, 0);
    } else {
        EXPECT_EQ(Register("/dev/vcrd0", row.reg), before);  // unchanged
        // Looking into the simulation and fetching the error must not clear it, since the next
        // line fetches it again.
        EXPECT_EQ(ErrorOf(h).value, static_cast<int32>(row.result));
        EXPECT_EQ(ErrorOf(h).reg, static_cast<uint32>(row.reg));
    }
}

INSTANTIATE_TEST_SUITE_P(Registers, RuleTest, ::testing::ValuesIn(kRuleRows));

TEST_F(SimTest, FailuresCarryValueAndText)
{
    const drv_handle h = OpenFirst({{Card(VCRD_FAMILY_QV2, 4)}});
    // The texts quote the limits of this very card, so they change with family and channel count:
    // four channels give the mask 0xF, and 512 Mi samples give 536870912.
    const struct {
        int32 reg;
        int32 value;
        uint32 result;
        const char* text;
    } rows[] = {
        {12345, 1, VCRD_ERR_REGISTER, "Register 12345 is not available on this card."},
        {2000, 1, VCRD_ERR_READONLY, "Register 2000 is read-only."},
        {20200, 7, VCRD_ERR_VALUE, "Value 7 is not valid for register 20200 (one of 1, 32)."},
        {20000, 5, VCRD_ERR_VALUE, "Value 5 is not valid for register 20000 (1000 to 500000000)."},
        {10000, 20, VCRD_ERR_VALUE, "Value 20 is not valid for register 10000 (16 to 536870912 in steps of 8)."},
        {11000, 16, VCRD_ERR_VALUE, "Value 16 is not valid for register 11000 (a mask of channels within 0xF)."},
        {100, 2, VCRD_ERR_COMMAND, "Command 2 is not supported."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vcrd_dwSetParam_i32(h, row.reg, row.value), row.result);
        const auto error = ErrorOf(h);
        EXPECT_EQ(error.value, static_cast<int32>(row.result));
        EXPECT_EQ(error.reg, static_cast<uint32>(row.reg));
        EXPECT_EQ(error.text, row.text);
    }
    // Reads fail the same way and leave the result alone.
    int32 value = 77;
    EXPECT_EQ(vcrd_dwGetParam_i32(h, 54321, &value), VCRD_ERR_REGISTER);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(ErrorOf(h).text, "Register 54321 is not available on this card.");
    EXPECT_EQ(vcrd_dwGetParam_i32(h, 100, &value), VCRD_ERR_WRITEONLY);
    EXPECT_EQ(ErrorOf(h).text, "Register 100 is write-only.");
    EXPECT_EQ(vcrd_dwGetParam_i32(h, 400001, &value), VCRD_ERR_REGISTER);  // box registers
    // Register 2000 is readable, so it is the null pointer alone that makes this call fail.
    EXPECT_EQ(vcrd_dwGetParam_i32(h, 2000, nullptr), VCRD_ERR_NULLPOINTER);
    EXPECT_EQ(value, 77);
}

TEST_F(SimTest, ThirtyTwoBitReadRefusesWideValues)
{
    const drv_handle h = OpenFirst({{Card(VCRD_FAMILY_QV4_X8, 8)}});
    int32 narrow = 5;
    // The memory limit of this family is 2^32 samples, one more than even an unsigned 32-bit value
    // holds.
    EXPECT_EQ(vcrd_dwGetParam_i32(h, 10202, &narrow), VCRD_ERR_WIDTH);
    EXPECT_EQ(narrow, 5);
    EXPECT_EQ(ErrorOf(h).text, "Register 10202 holds 4294967296, which needs the 64-bit read.");
    EXPECT_EQ(Get64(h, 10202), 4294967296);
    // The value decides, not the register: the maximum rate 1250000000 is below 2147483647, so the
    // narrow read works.
    EXPECT_EQ(vcrd_dwGetParam_i32(h, 1140, &narrow), 0u);
    EXPECT_EQ(narrow, 1250000000);

    // A 32-bit write is sign-extended.
    EXPECT_EQ(vcrd_dwSetParam_i32(h, 30000, -500), 0u);
    // Without the sign extension this would be 4294966796, far beyond the full scale.
    EXPECT_EQ(Get64(h, 30000), -500);
}

TEST_F(SimTest, LimitsFollowTheirRegisters)
{
    const drv_handle h = OpenFirst({{Card(VCRD_FAMILY_QV2, 2)}});
    // SetRegister changes values that the driver itself may not write. The later checks show that
    // limits are taken from the registers at each write and not fixed when the card is configured.
    ASSERT_TRUE(SetRegister("/dev/vcrd0", 9110, 1000));
    ASSERT_TRUE(SetRegister("/dev/vcrd0", 10203, 32));
    ASSERT_TRUE(SetRegister("/dev/vcrd0", 1140, 2000000));
    EXPECT_EQ(vcrd_dwSetParam_i32(h, 30010, 1001), VCRD_ERR_VALUE);
    EXPECT_EQ(vcrd_dwSetParam_i32(h, 30010, 1000), 0u);
    // 1000 / 32 is 31.25, so the new step refuses a length that the family's step of 8 allows;
    // 1024 is 32 x 32.
    EXPECT_EQ(vcrd_dwSetParam_i32(h, 10000, 1000), VCRD_ERR_VALUE);
    EXPECT_EQ(vcrd_dwSetParam_i32(h, 10000, 1024), 0u);
    EXPECT_EQ(vcrd_dwSetParam_i64(h, 20000, 2000001), VCRD_ERR_VALUE);
    EXPECT_FALSE(SetRegister("/dev/vcrd0", 4242, 1));
    EXPECT_FALSE(SetRegister("/dev/vcrd7", 9110, 1));
    EXPECT_EQ(Register("/dev/vcrd7", 9110), std::nullopt);
}

TEST_F(SimTest, ResetCommandRestoresSettings)
{
    const drv_handle h = OpenFirst({{Card(VCRD_FAMILY_QV2, 2)}});
    ASSERT_EQ(vcrd_dwSetParam_i64(h, 20000, 2000000), 0u);
    ASSERT_EQ(vcrd_dwSetParam_i32(h, 30110, 500), 0u);
    ASSERT_EQ(vcrd_dwSetParam_i32(h, 20200, 32), 0u);
    // The start comes last so that the reset meets a running card and has to stop it as well.
    ASSERT_EQ(vcrd_dwSetParam_i32(h, 100, 12), 0u);
    ASSERT_TRUE(IsRunning("/dev/vcrd0"));

    EXPECT_EQ(vcrd_dwSetParam_i32(h, 100, 1), 0u);
    EXPECT_EQ(Get64(h, 20000), 1000000);
    EXPECT_EQ(Get64(h, 30110), 1000);
    EXPECT_EQ(Get64(h, 20200), 1);
    // The serial number is what the spec gave, 0 by default in Card, and the reset leaves it so.
    EXPECT_EQ(Get64(h, 2030), 0);
    EXPECT_FALSE(IsRunning("/dev/vcrd0"));
}

TEST_F(SimTest, TriLink)
{
    CardSet set{{Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)}};
    // The carrier bit belongs to one card, while triLink below adds the module itself as the
    // device sync0.
    set.cards[1].triLinkCarrier = true;
    set.triLink = true;
    set.triLinkSerial = 3021;
    Use(set);
    const drv_handle card0 = vcrd_hOpen("/dev/vcrd0");
    const drv_handle card1 = vcrd_hOpen("/dev/vcrd1");
    const drv_handle sync = vcrd_hOpen("sync0");
    ASSERT_NE(sync, 0u);
    EXPECT_EQ(Get64(card0, 2120) & 0x60, 0);
    EXPECT_EQ(Get64(card1, 2120) & 0x60, 0x20);
    EXPECT_EQ(Get64(sync, 2030), 3021);
    int64 value = 0;
    // The module answers for its serial number but has no card type, so a driver cannot identify
    // it as a card.
    EXPECT_EQ(vcrd_dwGetParam_i64(sync, 2000, &value), VCRD_ERR_REGISTER);

    // A new set replaces the old one completely, so sync0 must be gone.
    Use({{Card(VCRD_FAMILY_QV2, 4)}});
    EXPECT_EQ(vcrd_hOpen("sync0"), 0u);
}

}  // namespace
