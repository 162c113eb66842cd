// Channel names that the configuration store's driver session defines as
// virtual names: they reach the channel they map to.
#include <gtest/gtest.h>

#include <string>

#include "generator/tests/driver_fixture.h"
#include "generator/tests/virtual_names.h"
#include "testing/messages.h"

namespace kvx::testing {
namespace {

// Fixture for the tests of virtual channel names. Each test calls OpenVirtualSession first, then
// passes names to the driver's setters and checks the effect through the physical channel, the
// recorded card writes or the error text.
class VirtualChannelTest : public GeneratorTest {
protected:
    // Sets up the simulated cards before Initialize, which opens the session by its name. Returns
    // void because ASSERT_EQ needs that; options goes to the driver unchanged, such as
    // "Simulate=true".
    void OpenVirtualSession(const OLECHAR* options = OLESTR(""))
    {
        VirtualNameStore::ConfigureCards();
        ASSERT_EQ(driver->Initialize(Bstr(ToWide(kVirtualSession)), VARIANT_FALSE, VARIANT_FALSE, Bstr(options)), S_OK)
            << Error();
    }
    // Constructed after the GeneratorTest base and destroyed before it, so it is in place for the
    // whole test body.
    VirtualNameStore store;
};

TEST_F(VirtualChannelTest, SettersReachTheChannelTheVirtualNameMapsTo)
{
    OpenVirtualSession();
    for (const VirtualNameCase& c : kVirtualNameCases) {
        SCOPED_TRACE(c.name);
        const Bstr name(ToWide(c.name));
        // Drops the calls recorded so far, so that the switch writes compared below come from this
        // one put_Enabled.
        vcrd_sim::ClearCalls();
        ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(name.get(), VARIANT_FALSE), S_OK) << Error();
        EXPECT_EQ(OutputSwitchWrites(), SwitchedOff(c));
        // Starts as the opposite of the expected value, so a getter that leaves it untouched fails
        // the check.
        VARIANT_BOOL enabled = VARIANT_TRUE;
        EXPECT_EQ(driver->IIviFgenOutput_get_Enabled(Ch(c.physical).get(), &enabled), S_OK);
        EXPECT_EQ(enabled, VARIANT_FALSE);
        ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(name.get(), VARIANT_TRUE), S_OK) << Error();

        // Written by virtual name, then read by physical and by virtual name: both must reach the
        // same channel.
        ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(name.get(), 2500.0), S_OK) << Error();
        double frequency = 0.0;
        EXPECT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Ch(c.physical).get(), &frequency), S_OK);
        EXPECT_EQ(frequency, 2500.0);
        EXPECT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(name.get(), &frequency), S_OK);
        EXPECT_EQ(frequency, 2500.0);
        // Back to 1000.0, so that a later name for the same channel finds 2500.0 only through its
        // own write.
        ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(name.get(), 1000.0), S_OK) << Error();
    }
    double frequency = 0.0;
    EXPECT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Ch(1).get(), &frequency), S_OK);
    EXPECT_EQ(frequency, 1000.0) << "Out1 and Main leave Channel1 alone";
}

TEST_F(VirtualChannelTest, NamesOutsideTheMapKeepTheDriversOwnRule)
{
    OpenVirtualSession();
    // Out3 lies beyond the range: its number names Channel3.
    vcrd_sim::ClearCalls();
    // Channel names count from 1 and the card's outputs from 0: Out3 becomes output 2, and ":= 0"
    // is the switch going off.
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Bstr(OLESTR("Out3")).get(), VARIANT_FALSE), S_OK) << Error();
    EXPECT_EQ(OutputSwitchWrites(), (std::vector<std::string>{kVirtualCard0 + " 2 := 0"}));
    // Aux is neither mapped nor carries a number, so the call fails and sets the error text.
    EXPECT_EQ(driver->IIviFgenOutput_put_Enabled(Bstr(OLESTR("Aux")).get(), VARIANT_FALSE), kUnknownChannelName);
    EXPECT_EQ(Error(), "Korvanix: Unknown channel name.");
}

TEST_F(VirtualChannelTest, InSimulationVirtualNamesAddressTheRecordsOfTheirChannel)
{
    OpenVirtualSession(OLESTR("Simulate=true"));
    for (const VirtualNameCase& c : kVirtualNameCases) {
        SCOPED_TRACE(c.name);
        const Bstr name(ToWide(c.name));
        ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(name.get(), 2500.0), S_OK) << Error();
        double frequency = 0.0;
        EXPECT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Ch(c.physical).get(), &frequency), S_OK);
        EXPECT_EQ(frequency, 2500.0);
        ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(name.get(), 1000.0), S_OK);
    }
    // The helper configures cards here too, so an empty list shows that the driver left them
    // unopened.
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << "no card is opened";
}

}  // namespace
}  // namespace kvx::testing
