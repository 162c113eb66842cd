/*
 * Checks which sample rate a simulated card settles on when register 20000 is written. In Exact
 * mode the card keeps the asked rate; in Divider mode it runs at its clock divided by a whole
 * number and reads back the nearest such rate within its limits. A table drives the single-rate
 * cases through RateTest, while the plain tests cover the limits, a clock too slow for the card
 * and a sweep over neighbouring rates.
 */
#include <gtest/gtest.h>

#include "vcrd/tests/sim_test.h"

namespace {

using namespace vcrd_sim;
using vcrd_test::Card;
using vcrd_test::SimTest;

struct RateRow {
    Rounding rounding;
    std::int64_t clock;  // 0: the maximum rate
    std::int64_t asked;
    // Whole samples per second, cut off and not rounded up: 500000000 / 489 is 1022494.89 and
    // reads back as 1022494.
    std::int64_t got;
};

// A Qv2 card: 1000 to 500000000 samples per second.
const RateRow kRateRows[] = {
    {Rounding::Exact, 0, 1024000, 1024000},
    {Rounding::Exact, 0, 1234567, 1234567},
    {Rounding::Exact, 0, 1000, 1000},
    {Rounding::Divider, 0, 1000000, 1000000},               // 500 MHz / 500
    {Rounding::Divider, 0, 1024000, 1024590},               // / 488, nearer than / 489 (1022494)
    {Rounding::Divider, 0, 1023000, 1022494},               // / 489
    {Rounding::Divider, 0, 500000000, 500000000},           // / 1
    {Rounding::Divider, 0, 333000000, 250000000},           // / 2 is nearer than / 1
    {Rounding::Divider, 0, 1000, 1000},                     // / 500000
    {Rounding::Divider, 0, 1001, 1001},                     // / 499500 gives 1001.001
    {Rounding::Divider, 1000000000, 499000000, 500000000},  // / 2: / 1 would pass the maximum
    {Rounding::Divider, 1000000000, 1000, 1000},
    {Rounding::Divider, 30000000, 7000000, 7500000},  // / 4
};

// GoogleTest finds this through the namespace of RateRow and describes a failing row with it;
// otherwise it would print the raw bytes.
void PrintTo(const RateRow& row, std::ostream* os)
{
    *os << (row.rounding == Rounding::Exact ? "exact " : "divider ") << row.asked << " at clock " << row.clock;
}

class RateTest : public SimTest, public ::testing::WithParamInterface<RateRow> {};

TEST_P(RateTest, WriteAndReadBack)
{
    const RateRow& row = GetParam();
    CardSpec card = Card(VCRD_FAMILY_QV2, 2);
    card.rounding = row.rounding;
    card.clock = row.clock;
    const drv_handle h = OpenFirst({{card}});
    ASSERT_EQ(vcrd_dwSetParam_i64(h, 20000, row.asked), 0u);
    EXPECT_EQ(Get64(h, 20000), row.got);
}

INSTANTIATE_TEST_SUITE_P(Rounding, RateTest, ::testing::ValuesIn(kRateRows));

TEST_F(SimTest, RatesOutsideTheLimitsAreRefusedInEveryMode)
{
    for (Rounding rounding : {Rounding::Exact, Rounding::Divider}) {
        CardSpec card = Card(VCRD_FAMILY_QV2, 2);
        card.rounding = rounding;
        const drv_handle h = OpenFirst({{card}});
        EXPECT_EQ(vcrd_dwSetParam_i64(h, 20000, 999), VCRD_ERR_VALUE);
        // Divider 1 would give exactly 500000000, yet Divider mode refuses this too: the limits
        // apply to the asked rate, not to the rounded one.
        EXPECT_EQ(vcrd_dwSetParam_i64(h, 20000, 500000001), VCRD_ERR_VALUE);
        EXPECT_EQ(Get64(h, 20000), 1000000);
    }
}

TEST_F(SimTest, ClockBelowTheMinimumRateFitsNoDivider)
{
    CardSpec card = Card(VCRD_FAMILY_QV2, 2);
    card.rounding = Rounding::Divider;
    // Even divider 1 gives only 500, below the minimum of 1000, so a rate within the limits still
    // fails.
    card.clock = 500;
    const drv_handle h = OpenFirst({{card}});
    EXPECT_EQ(vcrd_dwSetParam_i64(h, 20000, 1000), VCRD_ERR_VALUE);
    EXPECT_EQ(vcrd_test::ErrorOf(h).text,
              "Value 1000 is not valid for register 20000 (no divider of the clock 500 fits).");
}

// The driver's rate search asks candidate after candidate and reads back what
// the card made of each; a card that takes rates as they are ends it at the
// first one, a rounding card gives the nearest divider.
TEST_F(SimTest, CandidateSearchReadsBackEachCandidate)
{
    CardSpec exact = Card(VCRD_FAMILY_QV2, 2);
    CardSpec divider = exact;
    divider.rounding = Rounding::Divider;
    Use({{exact, divider}});
    const drv_handle a = vcrd_hOpen("/dev/vcrd0");
    const drv_handle b = vcrd_hOpen("/dev/vcrd1");
    int misses = 0;
    for (int64 n = 1024; n < 1100; ++n) {
        ASSERT_EQ(vcrd_dwSetParam_i64(a, 20000, n * 1000), 0u);
        ASSERT_EQ(vcrd_dwSetParam_i64(b, 20000, n * 1000), 0u);
        EXPECT_EQ(Get64(a, 20000), n * 1000);
        const int64 got = Get64(b, 20000);
        // With 1024000 asked, got is 1024590 and d is 488; 500000000 / 488 cuts off to 1024590
        // again.
        const int64 d = 500000000 / got;  // got is 500 MHz / d or / (d + 1)
        EXPECT_TRUE(got == 500000000 / d || got == 500000000 / (d + 1)) << got;
        // Rates of neighbouring dividers lie about 2 kHz apart here, so candidates 1 kHz apart
        // cannot all be met.
        misses += got != n * 1000;
    }
    EXPECT_GT(misses, 0);
}

}  // namespace
