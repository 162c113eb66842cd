// Shared helpers of the card library tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vcrd/vcrd.h"
#include "vcrd/vcrd_sim.h"

namespace vcrd_test {

struct CardError {
    uint32 reg = 0;
    int32 value = 0;
    std::string text;
};

// The handle's last error as the driver fetches it.
inline CardError ErrorOf(drv_handle h)
{
    CardError e;
    char text[VCRD_ERROR_TEXT_SIZE] = "unchanged";
    vcrd_dwGetErrorInfo_i32(h, &e.reg, &e.value, text);
    e.text = text;
    return e;
}

inline vcrd_sim::CardSpec Card(std::uint32_t family, std::uint32_t channels, std::uint32_t serial = 0)
{
    vcrd_sim::CardSpec card;
    card.family = family;
    card.channels = channels;
    card.serial = serial;
    return card;
}

// Starts and ends every test with an empty simulation.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override { vcrd_sim::Reset(); }
    void TearDown() override { vcrd_sim::Reset(); }

    static void Use(const vcrd_sim::CardSet& set) { ASSERT_EQ(vcrd_sim::Configure(set), ""); }

    // Configures the cards and opens the first one.
    drv_handle OpenFirst(const vcrd_sim::CardSet& set)
    {
        EXPECT_EQ(vcrd_sim::Configure(set), "");
        const drv_handle h = vcrd_hOpen("/dev/vcrd0");
        EXPECT_NE(h, 0u);
        return h;
    }

    static int64 Get64(drv_handle h, int32 reg)
    {
        int64 value = -12345;
        EXPECT_EQ(vcrd_dwGetParam_i64(h, reg, &value), 0u) << "register " << reg;
        return value;
    }
};

}  // namespace vcrd_test
