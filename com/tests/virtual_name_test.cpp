// Virtual channel names of the configuration store, used through the COM
// interfaces: they reach the channel they map to, and the trace records and
// the error texts keep the name the caller passed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "com/tests/trace_xml.h"
#include "generator/korvanix.h"
#include "generator/tests/virtual_names.h"
#include "testing/messages.h"
#include "testing/test_support.h"

namespace kvx::testing {
namespace {

// Runs one traced driver object on simulated cards, opened under a session name whose channels
// have virtual names. SetUp configures the cards, fetches three interfaces of the object and
// initializes it with a trace file in the test's own folder. One test compares the switch writes
// that reach the cards and reads settings back by physical name; the other closes the driver and
// then parses the trace.
class VirtualNameComTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcrd_sim::Reset();
        VirtualNameStore::ConfigureCards();
        // The error object belongs to the thread, so one left by an earlier test would otherwise
        // be read as this test's.
        TakeThreadError();
        CComObject<Korvanix>* object = nullptr;
        ASSERT_EQ(CComObject<Korvanix>::CreateInstance(&object), S_OK);
        ASSERT_EQ(object->QueryInterface(IID_IIviDriver, driver.OutVoid()), S_OK);
        ASSERT_EQ(driver->QueryInterface(IID_IIviFgenOutput, output.OutVoid()), S_OK);
        ASSERT_EQ(driver->QueryInterface(IID_IIviFgenStandardWaveform, standard.OutVoid()), S_OK);
        const Bstr options(ToWide("DriverSetup=Trace=true,TraceName=" + dir.file("trace.xml")));
        ASSERT_EQ(driver->Initialize(Bstr(ToWide(kVirtualSession)), VARIANT_FALSE, VARIANT_FALSE, options), S_OK)
            << TakeThreadError().description;
        // Drops the calls Initialize made, leaving a test only its own.
        vcrd_sim::ClearCalls();
    }
    void TearDown() override
    {
        // The setter test never calls Close, so releasing the last interface has to close the
        // cards before the handles are counted.
        standard = {};
        output = {};
        driver = {};
        EXPECT_TRUE(vcrd_sim::OpenHandles().empty());
        vcrd_sim::Reset();
        TakeThreadError();
    }

    // "Name: ChannelName value" of every traced call that has a channel name.
    std::vector<std::string> TracedChannelNames()
    {
        std::vector<std::string> found;
        const std::optional<XmlElement> root = ParseXmlFile(dir.file("trace.xml"));
        EXPECT_TRUE(root.has_value());
        // EXPECT_TRUE does not end the function, so an unparsed file must not be dereferenced
        // here.
        if (root) {
            for (const XmlElement* method : root->Children("Method")) {
                for (const XmlElement* p : method->Children("Parameter")) {
                    if ((*p)["Name"] == "ChannelName") {
                        found.push_back((*method)["Name"] + ": " + (*p)["Value"]);
                    }
                }
            }
        }
        return found;
    }

    TempDir dir;
    VirtualNameStore store;
    ComPtr<IIviDriver> driver;
    ComPtr<IIviFgenOutput> output;
    ComPtr<IIviFgenStandardWaveform> standard;
};

TEST_F(VirtualNameComTest, SettersReachTheChannelTheVirtualNameMapsTo)
{
    for (const VirtualNameCase& c : kVirtualNameCases) {
        SCOPED_TRACE(c.name);
        const Bstr name(ToWide(c.name));
        vcrd_sim::ClearCalls();
        ASSERT_EQ(output->put_Enabled(name.get(), VARIANT_FALSE), S_OK) << TakeThreadError().description;
        // Compared before the output is enabled again, which would add a write of its own.
        EXPECT_EQ(OutputSwitchWrites(), SwitchedOff(c));
        ASSERT_EQ(output->put_Enabled(name.get(), VARIANT_TRUE), S_OK);

        ASSERT_EQ(standard->put_Amplitude(name.get(), 1.5), S_OK) << TakeThreadError().description;
        double amplitude = 0.0;
        // Reading through the physical name proves the mapping: a physical number of 3 gives
        // "Channel3".
        const Bstr physical(ToWide("Channel" + std::to_string(c.physical)));
        EXPECT_EQ(standard->get_Amplitude(physical.get(), &amplitude), S_OK);
        EXPECT_EQ(amplitude, 1.5);
        // Moves the channel off 1.5, so a later case on the same channel cannot pass on a leftover
        // value.
        ASSERT_EQ(standard->put_Amplitude(name.get(), 2.0), S_OK);
    }
}

TEST_F(VirtualNameComTest, TraceAndErrorNameWhatTheCallerPassed)
{
    ASSERT_EQ(output->put_Enabled(Bstr(OLESTR("oUT1")).get(), VARIANT_TRUE), S_OK);
    EXPECT_EQ(output->put_Enabled(Bstr(OLESTR("Aux")).get(), VARIANT_TRUE), kUnknownChannelName);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: Unknown channel name.");
    // Closing comes first so that the trace file is finished when it is parsed.
    ASSERT_EQ(driver->Close(), S_OK);
    // The refused call is traced too, while Initialize and Close add nothing, having no
    // ChannelName parameter.
    EXPECT_EQ(TracedChannelNames(), (std::vector<std::string>{"put_Enabled: oUT1", "put_Enabled: Aux"}));
}

}  // namespace
}  // namespace kvx::testing
