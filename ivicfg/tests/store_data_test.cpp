/*
 * Checks the store as plain data and as XML text, without COM objects: writing, reading, defaults,
 * lookup by name and the refusal of bad input. RichStore supplies the hard values, and Format
 * turns a store into text so that two stores can be compared as strings. Bad input must give a
 * failure result and a text that names the cause, and a failed parse must leave the caller's data
 * as it was. The later tests go through files, including the example store in the source tree.
 */
#include "ivicfg/store_data.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ivicfg/ivicfg.h"
#include "testing/test_support.h"

namespace kvx::ivicfg {
namespace {

using kvx::testing::TempDir;

// A store with one of everything, values at their edges and text that needs
// escaping.
StoreData RichStore()
{
    StoreData data;
    data.hardwareAssets.push_back({OLESTR("Rack"), OLESTR("PXI0::CARDS"), {}});
    // The quotes, the ampersand and the angle bracket cannot all stand as they are in an XML
    // attribute. The round trip looks this asset up by the same name, so escaping and unescaping
    // must match exactly.
    data.hardwareAssets.push_back({OLESTR("Box \"7\" <&>"), OLESTR("TCPIP::10.0.0.1::INSTR"), {}});
    SoftwareModule module;
    module.name = OLESTR("Korvanix");
    module.physicalNames.push_back({OLESTR("Channel1"), OLESTR("Channel"), {}});
    // The inner braces fill the failures map: member name, then result and text.
    module.physicalNames.push_back({OLESTR("Out!!2"), OLESTR("Output"), {{"RCName", {E_ACCESSDENIED, OLESTR("no")}}}});
    // The round trip reads these settings by index, from 0 for Model to 7 for Nested, and checks
    // that there are eight, so a change here needs one there. Low and High are the ends of the
    // 32-bit range, where a parser that negates after reading the digits would overflow.
    module.dataComponents.push_back(DataComponent::InitialSettings({
        DataComponent::String(OLESTR("Model"), OLESTR("Rk2.57x")),
        DataComponent::Integer(OLESTR("Low"), INT32_MIN),
        DataComponent::Integer(OLESTR("High"), INT32_MAX),
        DataComponent::Real(OLESTR("Gain"), 0.1),
        DataComponent::Real(OLESTR("Tiny"), -1.5e-300),
        DataComponent::Boolean(OLESTR("On"), true),
        DataComponent::APIReference(OLESTR("Api"), OLESTR("IviFgen")),
        DataComponent::Structure(OLESTR("Nested"), {DataComponent::Boolean(OLESTR("Off"), false)}),
    }));
    // A type outside the known kinds. Its value has no typed field to go to and is carried as
    // text.
    DataComponent other;
    other.name = OLESTR("Custom");
    other.type = OLESTR("Vendor.Type");
    // An XML reader turns a raw line break or tab inside an attribute into a blank, so there they
    // survive only if written as character references.
    other.text = OLESTR("line one\nline two\ttabbed \u00b5s");
    module.dataComponents.push_back(other);
    // Changing the spelling of the type leaves the kind Integer, but the file must bring back
    // "integer" as written and not a tidied form.
    DataComponent lowerCase = DataComponent::Integer(OLESTR("Count"), -7);
    lowerCase.type = OLESTR("integer");
    module.dataComponents.push_back(lowerCase);
    data.softwareModules.push_back(module);

    DriverSession session;
    session.name = OLESTR("MyFgen");
    session.hardwareAsset = OLESTR("Rack");
    session.softwareModule = OLESTR("Korvanix");
    // All six flags are set against their defaults, so a flag that is not written or not read
    // comes back with the other value.
    session.cache = false;
    session.interchangeCheck = true;
    session.queryInstrStatus = true;
    session.rangeCheck = false;
    session.recordCoercions = true;
    session.simulate = true;
    session.driverSetup = OLESTR("Model=Rk6.57x, Trace=true");
    // The second range has negative bounds, min -3 and max -1, and a failure of its own, which
    // shows that failures are kept down to the innermost objects.
    session.virtualNames.push_back(
        {OLESTR("Ch"), OLESTR("Channel"), {{1, 2, 5, {}}, {-3, -1, 0, {{"Max", {E_FAIL, OLESTR("")}}}}}, {}});
    // A virtual name with no ranges but with a failure for their collection: the failure must be
    // kept although there is no range to attach it to.
    session.virtualNames.push_back(
        {OLESTR("Main"), OLESTR("Channel1"), {}, {{"VirtualRanges.Item", {DISP_E_BADINDEX, OLESTR("")}}}});
    session.failures["Simulate"] = {E_UNEXPECTED, OLESTR("simulate fails")};
    data.driverSessions.push_back(session);
    DriverSession bare;
    bare.name = OLESTR("Bare");
    data.driverSessions.push_back(bare);
    // This failure belongs to the store itself, not to an object inside it.
    data.failures["GetDriverSession"] = {E_OUTOFMEMORY, OLESTR("")};
    return data;
}

// Stands in for a comparison of two stores: equal text is taken as equal contents. A refused store
// is recorded as a failure but does not stop the test.
std::string Format(const StoreData& data)
{
    std::string xml;
    WString error;
    EXPECT_EQ(FormatStore(data, xml, error), S_OK) << ToNarrow(error);
    return xml;
}

TEST(StoreData, FileFormRoundTripsEveryField)
{
    const StoreData original = RichStore();
    const std::string xml = Format(original);
    StoreData parsed;
    WString error;
    ASSERT_EQ(ParseStore(xml, parsed, error), S_OK) << ToNarrow(error);
    EXPECT_EQ(Format(parsed), xml);

    // A field that the writer leaves out would be missing from both texts and pass the comparison
    // above, so the fields are also checked one by one.
    const DriverSession* session = parsed.FindDriverSession(OLESTR("MyFgen"));
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->cache);
    EXPECT_TRUE(session->interchangeCheck);
    EXPECT_TRUE(session->queryInstrStatus);
    EXPECT_FALSE(session->rangeCheck);
    EXPECT_TRUE(session->recordCoercions);
    EXPECT_TRUE(session->simulate);
    EXPECT_EQ(session->driverSetup, OLESTR("Model=Rk6.57x, Trace=true"));
    ASSERT_EQ(session->virtualNames.size(), 2u);
    ASSERT_EQ(session->virtualNames[0].ranges.size(), 2u);
    EXPECT_EQ(session->virtualNames[0].ranges[1].min, -3);
    EXPECT_EQ(session->virtualNames[0].ranges[1].failures.at("Max").hr, E_FAIL);
    EXPECT_EQ(session->failures.at("Simulate").text, OLESTR("simulate fails"));
    EXPECT_EQ(parsed.FindHardwareAsset(OLESTR("Box \"7\" <&>"))->ioResourceDescriptor,
              OLESTR("TCPIP::10.0.0.1::INSTR"));

    const SoftwareModule* module = parsed.FindSoftwareModule(OLESTR("Korvanix"));
    ASSERT_NE(module, nullptr);
    const auto& settings = module->dataComponents[0].components;
    // Stops the test on a wrong count, since the indexes below run up to 7.
    ASSERT_EQ(settings.size(), 8u);
    EXPECT_EQ(settings[1].integer, INT32_MIN);
    EXPECT_EQ(settings[2].integer, INT32_MAX);
    // The comparison is exact. 0.1 has no exact binary form, so the file must hold enough digits,
    // up to 17 for a double, to give back the same value.
    EXPECT_EQ(settings[3].real, 0.1);
    EXPECT_EQ(settings[4].real, -1.5e-300);
    EXPECT_TRUE(settings[5].boolean);
    EXPECT_EQ(settings[6].text, OLESTR("IviFgen"));
    EXPECT_FALSE(settings[7].components[0].boolean);
    EXPECT_EQ(module->dataComponents[1].text, OLESTR("line one\nline two\ttabbed \u00b5s"));
    EXPECT_EQ(module->dataComponents[2].type, OLESTR("integer"));
    EXPECT_EQ(module->dataComponents[2].integer, -7);
}

// The whole type name is compared without regard to case and without trimming: "bOOLEAN" is
// Boolean, but "String " with a blank at its end is Other. The kind follows from the type text, so
// setting type is enough to change it.
TEST(StoreData, KindFollowsTheTypeNameWithoutRegardToCase)
{
    const struct {
        const OLECHAR* type;
        ComponentKind kind;
    } cases[] = {
        {OLESTR("String"), ComponentKind::String},
        {OLESTR("STRING"), ComponentKind::String},
        {OLESTR("integer"), ComponentKind::Integer},
        {OLESTR("Real"), ComponentKind::Real},
        {OLESTR("bOOLEAN"), ComponentKind::Boolean},
        {OLESTR("structure"), ComponentKind::Structure},
        {OLESTR("ApiReference"), ComponentKind::APIReference},
        {OLESTR("Double"), ComponentKind::Other},
        {OLESTR(""), ComponentKind::Other},
        {OLESTR("String "), ComponentKind::Other},
    };
    for (const auto& c : cases) {
        DataComponent component;
        component.type = c.type;
        EXPECT_EQ(component.Kind(), c.kind) << ToNarrow(c.type);
    }
}

TEST(StoreData, SessionFlagsDefaultAsTheServerDoes)
{
    StoreData data;
    WString error;
    // The session has only its required name, so everything checked below is a default: cache and
    // range check on, the other four flags off, and no link to an asset or module.
    ASSERT_EQ(ParseStore(R"(<IviConfigStore><DriverSession name="S"/></IviConfigStore>)", data, error), S_OK);
    const DriverSession& s = data.driverSessions.at(0);
    EXPECT_TRUE(s.cache);
    EXPECT_FALSE(s.interchangeCheck);
    EXPECT_FALSE(s.queryInstrStatus);
    EXPECT_TRUE(s.rangeCheck);
    EXPECT_FALSE(s.recordCoercions);
    EXPECT_FALSE(s.simulate);
    EXPECT_TRUE(s.hardwareAsset.empty());
    EXPECT_TRUE(s.softwareModule.empty());
}

// Blanks around numbers and flags are ignored, a leading plus is allowed, and flags can be given
// as 1 or 0 as well as in words. " +2.5e3 " therefore reads as 2500. The String component shows
// that its value may be left out, which a Boolean does not allow.
TEST(StoreData, ValuesAcceptBlanksSignsAndBooleanWords)
{
    StoreData data;
    WString error;
    ASSERT_EQ(ParseStore(R"(<IviConfigStore>
        <DriverSession name="S" simulate=" TRUE " cache="0">
          <VirtualName name="V"><VirtualRange min="+1" max=" -2 " startingPhysicalIndex="0"/></VirtualName>
          <DataComponent name="b" type="boolean" value="1"/>
          <DataComponent name="r" type="Real" value=" +2.5e3 "/>
          <DataComponent name="s" type="String"/>
        </DriverSession></IviConfigStore>)",
                         data, error),
              S_OK)
        << ToNarrow(error);
    const DriverSession& s = data.driverSessions.at(0);
    EXPECT_TRUE(s.simulate);
    EXPECT_FALSE(s.cache);
    // The range has min 1 above max -2 and is still accepted: the parser checks each bound as a
    // number but not their order.
    EXPECT_EQ(s.virtualNames[0].ranges[0].min, 1);
    EXPECT_EQ(s.virtualNames[0].ranges[0].max, -2);
    EXPECT_TRUE(s.dataComponents[0].boolean);
    EXPECT_EQ(s.dataComponents[1].real, 2500.0);
    EXPECT_EQ(s.dataComponents[2].text, OLESTR(""));
}

// Covers faults of the XML itself, of elements and attributes, of single values, and of the store
// as a whole, such as two sessions with the same name or a link to an asset that is not there.
TEST(StoreData, FaultsOfTheFileAreRefusedWithTheirPlace)
{
    // fault is only a part of the expected message, so the rest of the wording can change. Two
    // numbers are chosen for their edge: 2147483648 is one more than the largest 32-bit integer,
    // and an hresult of 0 is S_OK, which is no failure and so cannot be injected.
    const struct {
        const char* xml;
        const char* fault;
    } cases[] = {
        {"<IviConfigStore>", "store text, line 1"},
        {"", "store text"},
        {"<Store/>", "the root element is not <IviConfigStore>"},
        {"<IviConfigStore version=\"2\"/>", "unknown store version \"2\""},
        {"<IviConfigStore>\n<Session name=\"x\"/></IviConfigStore>", "line 2: unknown element <Session>"},
        {"<IviConfigStore><DriverSession name=\"x\" simulated=\"true\"/></IviConfigStore>",
         "unknown attribute \"simulated\" of <DriverSession>"},
        {"<IviConfigStore><DriverSession/></IviConfigStore>", "<DriverSession> needs the attribute \"name\""},
        {"<IviConfigStore><DriverSession name=\"x\" simulate=\"yes\"/></IviConfigStore>",
         "\"simulate\" is not true, false, 1 or 0: \"yes\""},
        {"<IviConfigStore>text</IviConfigStore>", "unexpected text in <IviConfigStore>"},
        {"<IviConfigStore><DriverSession name=\"x\"><VirtualName name=\"v\"><VirtualRange min=\"1\" "
         "max=\"2147483648\" startingPhysicalIndex=\"0\"/></VirtualName></DriverSession></IviConfigStore>",
         "\"max\" is not a 32-bit integer: \"2147483648\""},
        {"<IviConfigStore><DriverSession name=\"x\"><VirtualName name=\"v\"><VirtualRange min=\"1\" "
         "max=\"2\"/></VirtualName></DriverSession></IviConfigStore>",
         "needs the attribute \"startingPhysicalIndex\""},
        {"<IviConfigStore><SoftwareModule name=\"m\"><DataComponent name=\"i\" type=\"Integer\" value=\"1.5\"/>"
         "</SoftwareModule></IviConfigStore>",
         "an Integer component needs a 32-bit integer \"value\""},
        {"<IviConfigStore><SoftwareModule name=\"m\"><DataComponent name=\"r\" type=\"Real\" value=\"abc\"/>"
         "</SoftwareModule></IviConfigStore>",
         "a Real component needs a number \"value\""},
        {"<IviConfigStore><SoftwareModule name=\"m\"><DataComponent name=\"b\" type=\"Boolean\"/>"
         "</SoftwareModule></IviConfigStore>",
         "a Boolean component needs a \"value\""},
        {"<IviConfigStore><SoftwareModule name=\"m\"><DataComponent name=\"s\" type=\"Structure\" value=\"1\"/>"
         "</SoftwareModule></IviConfigStore>",
         "a Structure component has no \"value\""},
        {"<IviConfigStore><SoftwareModule name=\"m\"><DataComponent name=\"s\" type=\"String\" value=\"1\">"
         "<DataComponent name=\"t\" type=\"String\"/></DataComponent></SoftwareModule></IviConfigStore>",
         "unknown element <DataComponent>"},
        {"<IviConfigStore><DriverSession name=\"x\"/><DriverSession name=\"x\"/></IviConfigStore>",
         "Two of the store's driver sessions are named \"x\""},
        {"<IviConfigStore><HardwareAsset name=\"\"/></IviConfigStore>", "A hardware asset has no name"},
        {"<IviConfigStore><DriverSession name=\"x\" hardwareAsset=\"Rack\"/></IviConfigStore>",
         "names the hardware asset \"Rack\", which the store lacks"},
        {"<IviConfigStore><DriverSession name=\"x\" softwareModule=\"M\"/></IviConfigStore>",
         "names the software module \"M\", which the store lacks"},
        {"<IviConfigStore><Fail member=\"Run\" hresult=\"0\"/></IviConfigStore>",
         "\"hresult\" is not a failure result: \"0\""},
        {"<IviConfigStore><Fail member=\"Run\" hresult=\"0xZZ\"/></IviConfigStore>",
         "\"hresult\" is not a failure result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        StoreData data;
        // Puts a session into the data beforehand. A parser that cleared its output before it met
        // the fault would leave none.
        data.driverSessions.push_back({});
        WString error;
        EXPECT_EQ(ParseStore(c.xml, data, error), IVICFG_E_UNREADABLE);
        EXPECT_NE(ToNarrow(error).find(c.fault), std::string::npos) << ToNarrow(error);
        EXPECT_EQ(data.driverSessions.size(), 1u) << "a failed parse must leave the data alone";
    }
}

// Results can be written as the unsigned hexadecimal form or as the signed decimal one. 0x80004005
// does not fit a signed 32-bit integer as a positive number, so it must be taken by its bits.
// -2147024809 is 0x80070057, which is E_INVALIDARG.
TEST(StoreData, FailElementsTakeHexadecimalOrDecimalResults)
{
    StoreData data;
    WString error;
    ASSERT_EQ(ParseStore(R"(<IviConfigStore><Fail member="A" hresult="0x80004005" text="t"/>
                            <Fail member="B" hresult="-2147024809"/></IviConfigStore>)",
                         data, error),
              S_OK)
        << ToNarrow(error);
    EXPECT_EQ(data.failures.at("A").hr, E_FAIL);
    EXPECT_EQ(data.failures.at("A").text, OLESTR("t"));
    EXPECT_EQ(data.failures.at("B").hr, E_INVALIDARG);
}

TEST(StoreData, FilesAreReadAndWritten)
{
    TempDir dir;
    const StoreData original = RichStore();
    WString error;
    ASSERT_EQ(WriteStoreFile(original, dir.file("store.xml"), error), S_OK) << ToNarrow(error);
    StoreData read;
    ASSERT_EQ(ReadStoreFile(dir.file("store.xml"), read, error), S_OK) << ToNarrow(error);
    EXPECT_EQ(Format(read), Format(original));

    // A file error names the path before the cause, so a user can tell which store is meant.
    EXPECT_EQ(ReadStoreFile(dir.file("missing.xml"), read, error), IVICFG_E_UNREADABLE);
    EXPECT_NE(ToNarrow(error).find(dir.file("missing.xml") + ": cannot open the file"), std::string::npos);
    // The writer does not create missing folders, and the failure has a result code of its own,
    // apart from the one for reading.
    EXPECT_EQ(WriteStoreFile(original, dir.file("no/such/folder.xml"), error), IVICFG_E_UNWRITABLE);

    std::ofstream(dir.file("bad.xml")) << "<IviConfigStore>\n  <DriverSession name=\"x\">\n</IviConfigStore>\n";
    EXPECT_EQ(ReadStoreFile(dir.file("bad.xml"), read, error), IVICFG_E_UNREADABLE);
    EXPECT_NE(ToNarrow(error).find(dir.file("bad.xml") + ", line 3"), std::string::npos) << ToNarrow(error);
}

// The session names a module that the store lacks. The writer refuses what the parser would
// refuse, so such a store never becomes a file that cannot be read back. The result is
// E_INVALIDARG because the fault lies in the caller's data, not in a file.
TEST(StoreData, InvalidDataIsNotWritten)
{
    StoreData data;
    data.driverSessions.push_back({});
    data.driverSessions[0].name = OLESTR("S");
    data.driverSessions[0].softwareModule = OLESTR("Missing");
    std::string xml;
    WString error;
    EXPECT_EQ(FormatStore(data, xml, error), E_INVALIDARG);
    EXPECT_NE(ToNarrow(error).find("Missing"), std::string::npos);
}

TEST(StoreData, TheExampleStoreIsValid)
{
    // The variable names the source root when set. Otherwise the root is found from this source
    // file by going up three times: from ivicfg/tests/store_data_test.cpp to ivicfg/tests, to
    // ivicfg, to the root. __FILE__ may be a relative path, which works only from a matching
    // working directory, and moving this file changes the number of steps.
    const char* source = std::getenv("KVX_TEST_SOURCE_DIR");
    const std::string root = source
                                 ? std::string(source)
                                 : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
    StoreData data;
    WString error;
    ASSERT_EQ(ReadStoreFile(root + "/ivicfg/example-store.xml", data, error), S_OK) << ToNarrow(error);
    // These names are fixed by the example file, so renaming a session there means changing it
    // here.
    const DriverSession* cards = data.FindDriverSession(OLESTR("KorvanixCards"));
    const DriverSession* sim = data.FindDriverSession(OLESTR("KorvanixSim"));
    ASSERT_NE(cards, nullptr);
    ASSERT_NE(sim, nullptr);
    // The example must keep one session for real hardware, linked to an asset with a resource
    // descriptor, and one that simulates.
    EXPECT_FALSE(cards->simulate);
    EXPECT_EQ(data.FindHardwareAsset(cards->hardwareAsset)->ioResourceDescriptor, OLESTR("PXI0::CARDS"));
    EXPECT_TRUE(sim->simulate);
    EXPECT_NE(data.FindSoftwareModule(OLESTR("Korvanix")), nullptr);
}

}  // namespace
}  // namespace kvx::ivicfg
