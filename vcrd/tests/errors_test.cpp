/*
 * Checks the last-error record of the simulated driver through vcrd_dwGetErrorInfo_i32, which here
 * is either called directly or through ErrorOf. A failing call stores value, register and text
 * under its handle, where a later failure replaces them. A fetch with at least one output leaves
 * the record in place, while a fetch with three null outputs returns the code and clears it. Calls
 * without an open handle share one record, which handle 0 reads.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vcrd/tests/sim_test.h"

namespace {

using namespace vcrd_sim;
using vcrd_test::Card;
using vcrd_test::ErrorOf;
using vcrd_test::SimTest;

class ErrorInfoTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // The cards must be set before the opens: /dev/vcrd0 and /dev/vcrd1 exist through this
        // set.
        Use({{Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)}});
        h0 = vcrd_hOpen("/dev/vcrd0");
        h1 = vcrd_hOpen("/dev/vcrd1");
        ASSERT_NE(h0, 0u);
        ASSERT_NE(h1, 0u);
    }
    drv_handle h0 = 0, h1 = 0;
};

TEST_F(ErrorInfoTest, NoErrorAtFirst)
{
    const auto e = ErrorOf(h0);
    EXPECT_EQ(e.value, 0);
    EXPECT_EQ(e.reg, 0u);
    EXPECT_EQ(e.text, "");
}

TEST_F(ErrorInfoTest, StaysUntilCleared)
{
    ASSERT_EQ(vcrd_dwSetParam_i32(h0, 12345, 1), VCRD_ERR_REGISTER);
    ASSERT_EQ(vcrd_dwSetParam_i32(h0, 30010, 500), 0u);  // success does not clear it

    for (int fetch = 0; fetch < 2; ++fetch) {  // neither does fetching
        const auto e = ErrorOf(h0);
        EXPECT_EQ(e.value, VCRD_ERR_REGISTER);
        EXPECT_EQ(e.reg, 12345u);
        EXPECT_EQ(e.text, "Register 12345 is not available on this card.");
    }
    // With no output to fill, the call still returns the code, and this form is the one that
    // clears the record.
    EXPECT_EQ(vcrd_dwGetErrorInfo_i32(h0, nullptr, nullptr, nullptr), static_cast<uint32>(VCRD_ERR_REGISTER));
    EXPECT_EQ(ErrorOf(h0).value, 0);
    EXPECT_EQ(ErrorOf(h0).text, "");
}

TEST_F(ErrorInfoTest, LastErrorWins)
{
    ASSERT_NE(vcrd_dwSetParam_i32(h0, 12345, 1), 0u);
    ASSERT_NE(vcrd_dwSetParam_i32(h0, 2000, 1), 0u);
    EXPECT_EQ(ErrorOf(h0).text, "Register 2000 is read-only.");
}

TEST_F(ErrorInfoTest, EachHandleKeepsItsOwn)
{
    ASSERT_NE(vcrd_dwSetParam_i32(h1, 12345, 1), 0u);
    EXPECT_EQ(ErrorOf(h0).value, 0);
    EXPECT_EQ(ErrorOf(h1).value, VCRD_ERR_REGISTER);

    // Also two handles of one card.
    const drv_handle again = vcrd_hOpen("/dev/vcrd1");
    EXPECT_EQ(ErrorOf(again).value, 0);
}

TEST_F(ErrorInfoTest, SingleOutputs)
{
    ASSERT_NE(vcrd_dwSetParam_i32(h0, 12345, 1), 0u);
    int32 value = 0;
    EXPECT_EQ(vcrd_dwGetErrorInfo_i32(h0, nullptr, &value, nullptr), static_cast<uint32>(VCRD_ERR_REGISTER));
    EXPECT_EQ(value, VCRD_ERR_REGISTER);
    char text[VCRD_ERROR_TEXT_SIZE] = {};
    vcrd_dwGetErrorInfo_i32(h0, nullptr, nullptr, text);
    EXPECT_STREQ(text, "Register 12345 is not available on this card.");
    EXPECT_EQ(ErrorOf(h0).value, VCRD_ERR_REGISTER);  // not cleared by partial fetches
}

TEST_F(ErrorInfoTest, LongTextIsCutToTheBuffer)
{
    Fault fault;
    fault.text = std::string(400, 'x');
    // The fault names no operation, device or register, so the very next counted call, the write
    // below, takes it.
    fault.nth = 1;
    InjectFault(fault);
    ASSERT_NE(vcrd_dwSetParam_i32(h0, 30010, 1), 0u);
    // Eight guard bytes follow the allowed size; a '#' still standing at index
    // VCRD_ERROR_TEXT_SIZE shows that the cut text and its terminator stayed inside.
    char text[VCRD_ERROR_TEXT_SIZE + 8];
    std::memset(text, '#', sizeof text);
    vcrd_dwGetErrorInfo_i32(h0, nullptr, nullptr, text);
    EXPECT_EQ(std::strlen(text), VCRD_ERROR_TEXT_SIZE - 1u);
    EXPECT_EQ(text[VCRD_ERROR_TEXT_SIZE], '#');
}

TEST_F(ErrorInfoTest, CallsWithoutAValidHandle)
{
    EXPECT_EQ(vcrd_hOpen("/dev/vcrd9"), 0u);
    auto e = ErrorOf(0);
    EXPECT_EQ(e.value, VCRD_ERR_NODEVICE);
    EXPECT_EQ(e.text, "Device /dev/vcrd9 does not exist.");

    EXPECT_EQ(vcrd_hOpen(nullptr), 0u);
    EXPECT_EQ(ErrorOf(0).value, VCRD_ERR_NULLPOINTER);

    vcrd_vClose(h1);
    int32 value = 3;
    EXPECT_EQ(vcrd_dwGetParam_i32(h1, 2000, &value), VCRD_ERR_INVALIDHANDLE);
    EXPECT_EQ(value, 3);
    e = ErrorOf(h1);
    EXPECT_EQ(e.value, VCRD_ERR_INVALIDHANDLE);
    EXPECT_EQ(e.text, "Handle " + std::to_string(h1) + " is not open.");
    // Clearing through the closed h1 also empties what handle 0 reads, since both lead to the same
    // record.
    vcrd_dwGetErrorInfo_i32(h1, nullptr, nullptr, nullptr);
    EXPECT_EQ(ErrorOf(0).value, 0);
    EXPECT_EQ(ErrorOf(h0).value, 0);  // open handles are not touched
}

}  // namespace
