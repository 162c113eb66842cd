// Virtual channel names of the configuration store, used through the IVI-C
// functions and attributes: they reach the channel they map to.
#include <string>
#include <vector>

#include "generator/tests/virtual_names.h"
#include "ivic/tests/ivic_fixture.h"

namespace kvx::testing {
namespace {

class IvicVirtualNameTest : public IvicTest {
protected:
    void SetUp() override
    {
        IvicTest::SetUp();
        // This comes before init, which opens the session by a name from the store.
        VirtualNameStore::ConfigureCards();
        ASSERT_EQ(Korvanix_init(const_cast<ViChar*>(kVirtualSession), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS)
            << TakeError(VI_NULL).text;
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT in SetUp, when no session may be open.
        if (vi != VI_NULL) {
            EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
        }
        IvicTest::TearDown();
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it is there for the
    // session's whole life.
    VirtualNameStore store;
    ViSession vi = VI_NULL;
};

TEST_F(IvicVirtualNameTest, FunctionsAndAttributesReachTheChannelTheVirtualNameMapsTo)
{
    for (const VirtualNameCase& c : kVirtualNameCases) {
        SCOPED_TRACE(c.name);
        // Drops earlier calls, so that the writes compared below come from this case's switch-off
        // alone.
        vcrd_sim::ClearCalls();
        ASSERT_EQ(Korvanix_ConfigureOutputEnabled(vi, c.name, VI_FALSE), VI_SUCCESS) << TakeError(vi).text;
        EXPECT_EQ(OutputSwitchWrites(), SwitchedOff(c));
        ASSERT_EQ(Korvanix_ConfigureOutputEnabled(vi, c.name, VI_TRUE), VI_SUCCESS);

        ASSERT_EQ(Korvanix_SetAttributeViReal64(vi, c.name, KORVANIX_ATTR_FUNC_FREQUENCY, 2500.0), VI_SUCCESS)
            << TakeError(vi).text;
        // The write goes by the virtual name and the read by the physical one; a case with
        // physical 2 reads "Channel2".
        const std::string physical = "Channel" + std::to_string(c.physical);
        ViReal64 frequency = 0;
        EXPECT_EQ(Korvanix_GetAttributeViReal64(vi, physical.c_str(), KORVANIX_ATTR_FUNC_FREQUENCY, &frequency),
                  VI_SUCCESS);
        EXPECT_EQ(frequency, 2500.0);
        // Moves the value away from 2500, so that a later case on the same channel cannot pass on
        // what this one left.
        ASSERT_EQ(Korvanix_SetAttributeViReal64(vi, c.name, KORVANIX_ATTR_FUNC_FREQUENCY, 1000.0), VI_SUCCESS);
    }
    EXPECT_EQ(Korvanix_ConfigureOutputEnabled(vi, "Aux", VI_FALSE), static_cast<ViStatus>(0xBFFA0020));
    EXPECT_NE(TakeError(vi).text.find("Unknown channel name"), std::string::npos);
}

}  // namespace
}  // namespace kvx::testing
