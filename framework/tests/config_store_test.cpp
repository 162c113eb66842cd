/*
 * Checks how a driver fills itself from an IVI configuration store: virtual names, initial
 * settings, flags, model, descriptor and physical names. A test builds a StoreData in memory,
 * Install writes it to a file and makes that the process-default location, and the driver then
 * reads it back through the registered server. Load runs the configuration step by itself, while
 * Init goes through Initialize; afterwards the tests look into the driver's own maps and flags.
 * The server has to be registered and a store location set before the driver is called, and
 * failures are planted in the StoreData or in the ServerOptions before that. Some tests run
 * several rounds on the fixture's driver, others create a new one per round so that half-loaded
 * state cannot carry over.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/driver.h"
#include "framework/tests/test_driver.h"
#include "ivicfg/server.h"
#include "testing/messages.h"
#include "testing/test_support.h"

namespace {

using kvx::testing::kInvalidValue;
using kvx::testing::kUnrecoverableFailure;

using kvx::Bstr;
using kvx::ComPtr;
using kvx::Variant;
using kvx::WString;
using kvx::ivicfg::DataComponent;
using kvx::ivicfg::DriverSession;
using kvx::ivicfg::IIviConfigStore;
using kvx::ivicfg::IIviDriverSession;
using kvx::ivicfg::IIviSoftwareModule;
using kvx::ivicfg::IIviStructure;
using kvx::ivicfg::ServerOptions;
using kvx::ivicfg::SoftwareModule;
using kvx::ivicfg::StoreData;
using kvx::ivicfg::VirtualName;
using kvx::ivicfg::VirtualRange;
using kvx::testing::DriverTest;
using kvx::testing::TakeThreadError;
using kvx::testing::TestDriver;

// Compared as a whole, line break included, where the store opens but has neither the requested
// session nor the driver's module.
constexpr char kModuleNotLoaded[] =
    "Korvanix: Unrecoverable failure.\r\nSoftware module could not be loaded from the IVI Configuration Store.";

// Lets expectations compare wide strings with plain char literals.
std::string Narrow(WString s) { return kvx::ToNarrow(s); }

// A driver session as the tests start from: simulation, no asset.
DriverSession Session(const OLECHAR* name)
{
    DriverSession s;
    s.name = name;
    s.simulate = true;
    return s;
}

// A module under the name the driver looks up, since a module named "Other" is not found. It has
// two physical names, one with a "!!" qualifier and one plain, so tests that load it expect a
// count of 2. The settings component is added even when the list is empty.
SoftwareModule Module(std::vector<DataComponent> settings = {})
{
    SoftwareModule m;
    m.name = OLESTR("Korvanix");
    m.physicalNames = {{OLESTR("Out!!1"), OLESTR("Output"), {}}, {OLESTR("Channel1"), OLESTR("Channel"), {}}};
    m.dataComponents.push_back(DataComponent::InitialSettings(std::move(settings)));
    return m;
}

class ConfigStoreTest : public DriverTest {
protected:
    // The base is set up first and torn down last, so the server is registered only while the base
    // fixture is ready.
    void SetUp() override
    {
        DriverTest::SetUp();
        kvx::ivicfg::RegisterServer();
    }
    void TearDown() override
    {
        kvx::ivicfg::UnregisterServer();
        DriverTest::TearDown();
    }

    // Writes the store as the process-default store.
    void Install(const StoreData& data)
    {
        // The file name is the same on each call, so a second Install replaces the store, which
        // the loops over cases rely on. Failures planted in the data travel with it, so they must
        // be added before this call. A failing ASSERT here leaves Install but not the calling
        // test.
        WString error;
        ASSERT_EQ(kvx::ivicfg::WriteStoreFile(data, dir.file("store.xml"), error), S_OK) << Narrow(error);
        ASSERT_EQ(kvx::ivicfg::SetProcessDefaultLocation(kvx::ToWide(dir.file("store.xml"))), ERROR_SUCCESS);
    }

    // Runs LoadConfiguration directly, without the rest of Initialize, so a test can load several
    // sessions one after another on one driver without closing it.
    HRESULT Load(const OLECHAR* resource, const OLECHAR* options = OLESTR(""))
    {
        return driver->LoadConfiguration(resource, options);
    }

    // Goes through the full Initialize. Both VARIANT_BOOL arguments stay false, so a test varies
    // just the resource and the option string.
    HRESULT Init(const OLECHAR* resource, const OLECHAR* options = OLESTR(""))
    {
        return driver->Initialize(Bstr(resource), VARIANT_FALSE, VARIANT_FALSE, Bstr(options));
    }

    // Uses EXPECT because ASSERT needs a function returning void. After a failure the pointer may
    // be null and the test goes on, so callers must be ready for that.
    ComPtr<IIviConfigStore> OpenStore()
    {
        ComPtr<IIviConfigStore> store;
        EXPECT_EQ(driver->OpenConfigStore(store), S_OK);
        return store;
    }

    // Like OpenStore, this can hand back a null session after a recorded failure; the caller
    // asserts on the pointer before using it.
    ComPtr<IIviDriverSession> FindSession(IIviConfigStore* store, const OLECHAR* name)
    {
        ComPtr<IIviDriverSession> session;
        EXPECT_EQ(driver->GetDriverSession(store, Bstr(name), session), S_OK);
        return session;
    }

    // Both directions return the given name when the map has no entry for it, so a miss shows up
    // as an unchanged name and not as an error.
    std::string Physical(const OLECHAR* name) { return Narrow(driver->VirtualToPhysicalName(name)); }
    std::string Virtual(const OLECHAR* name) { return Narrow(driver->PhysicalToVirtualName(name)); }
    std::string ErrorText() { return TakeThreadError().description; }

    // As members, these exist before SetUp runs and are destroyed after TearDown, so the store
    // files outlast the server's registration.
    kvx::testing::ScopedRegistry registry;
    kvx::testing::TempDir dir;
};

// ---- virtual names -----------------------------------------------------------------------

TEST_F(ConfigStoreTest, VirtualNameRangesExpandToNumberedNamesBothWays)
{
    DriverSession s = Session(OLESTR("S"));
    // A range holds minimum, maximum and the first physical number, and index i maps to start + (i
    // - minimum). For {1, 2, 5}, Ch1 becomes Channel5 and Ch2 becomes Channel6. A name without
    // ranges maps as it stands. "Empty" runs from 3 down to 2 and so yields no names.
    s.virtualNames = {
        {OLESTR("Ch"), OLESTR("Channel"), {{1, 2, 5, {}}}, {}},
        {OLESTR("Main"), OLESTR("Channel1"), {}, {}},
        {OLESTR("Empty"), OLESTR("Channel"), {{3, 2, 1, {}}}, {}},
        {OLESTR("Neg"), OLESTR("Out"), {{-2, -1, 0, {}}}, {}},
        {OLESTR("Two"), OLESTR("Pin"), {{1, 1, 10, {}}, {7, 8, 20, {}}}, {}},
        {OLESTR("Top"), OLESTR("High"), {{INT_MAX - 1, INT_MAX, INT_MAX, {}}}, {}},
        {OLESTR("Low"), OLESTR("Deep"), {{INT_MIN, INT_MIN, INT_MIN, {}}}, {}},
    };
    StoreData data;
    data.driverSessions.push_back(s);
    Install(data);
    // Opens the store and finds the session by hand so that LoadVirtualNames is tested apart from
    // the rest of the configuration step.
    ComPtr<IIviConfigStore> store = OpenStore();
    ComPtr<IIviDriverSession> session = FindSession(store.get(), OLESTR("S"));
    ASSERT_TRUE(session);
    ASSERT_EQ(driver->LoadVirtualNames(session.get()), S_OK);

    // Look-ups ignore case, while the result keeps the case of the store. The last index of "Top"
    // gives 2147483647 + 1 = 2147483648, which no longer fits a 32-bit int, so the physical number
    // has to be computed in a wider type. "Low" does the same check at the negative end, where the
    // sign becomes part of the name.
    const struct {
        const OLECHAR* virtualName;
        const char* physical;
    } forward[] = {
        {OLESTR("ch1"), "Channel5"},
        {OLESTR("CH2"), "Channel6"},
        {OLESTR("main"), "Channel1"},
        {OLESTR("Neg-2"), "Out0"},
        {OLESTR("neg-1"), "Out1"},
        {OLESTR("two1"), "Pin10"},
        {OLESTR("two7"), "Pin20"},
        {OLESTR("two8"), "Pin21"},
        {OLESTR("top2147483646"), "High2147483647"},
        {OLESTR("top2147483647"), "High2147483648"},
        {OLESTR("low-2147483648"), "Deep-2147483648"},
        // Not in the map: the name itself.
        {OLESTR("ch3"), "ch3"},
        {OLESTR("empty3"), "empty3"},
        {OLESTR("two2"), "two2"},
    };
    for (const auto& f : forward) {
        EXPECT_EQ(Physical(f.virtualName), f.physical) << Narrow(f.virtualName);
    }
    // The reverse direction also ignores case and gives back the virtual name as the store spells
    // it, with the index appended: out0 is the first number of the range starting at -2, hence
    // "Neg-2".
    const struct {
        const OLECHAR* physical;
        const char* virtualName;
    } backward[] = {
        {OLESTR("channel5"), "Ch1"},    {OLESTR("Channel6"), "Ch2"}, {OLESTR("CHANNEL1"), "Main"},
        {OLESTR("out0"), "Neg-2"},      {OLESTR("pin21"), "Two8"},   {OLESTR("high2147483648"), "Top2147483647"},
        {OLESTR("nothing"), "nothing"},
    };
    for (const auto& b : backward) {
        EXPECT_EQ(Virtual(b.physical), b.virtualName) << Narrow(b.physical);
    }
    // Ch gives 2 names, Main 1, Empty 0, Neg 2, Two 1 + 2, Top 2 and Low 1, which makes 11.
    EXPECT_EQ(driver->virtualToPhysical_.Count(), 11u);
    // A name with a range is not entered under its bare form either, even if the range turns out
    // empty.
    EXPECT_EQ(driver->virtualToPhysical_.Lookup(OLESTR("empty")), nullptr);
}

TEST_F(ConfigStoreTest, DoubleBangNamesKeepThePartAfterTheFirstMark)
{
    DriverSession s = Session(OLESTR("S"));
    // The cut is made at the first "!!", so "A!!B!!C" gives "B!!C" and not "C". It applies to
    // names missing from the map as well, as "Unknown!!Name" shows. The reverse map is still keyed
    // by the full physical name, so the way back needs "card1!!channel2".
    s.virtualNames = {{OLESTR("Q"), OLESTR("Card1!!Channel2"), {}, {}}, {OLESTR("R"), OLESTR("A!!B!!C"), {}, {}}};
    StoreData data;
    data.driverSessions.push_back(s);
    Install(data);
    ASSERT_EQ(Load(OLESTR("S")), S_OK);
    EXPECT_EQ(Physical(OLESTR("q")), "Channel2");
    EXPECT_EQ(Physical(OLESTR("R")), "B!!C");
    EXPECT_EQ(Physical(OLESTR("Unknown!!Name")), "Name");
    EXPECT_EQ(Virtual(OLESTR("card1!!channel2")), "Q");
}

TEST_F(ConfigStoreTest, RangesTooLargeToHoldAreRefused)
{
    // The first range covers 4294967296 names, a count that overflows 32 bits, so the size must be
    // computed in a wider type and refused before expansion. In the second case each range has
    // 40000 names and would pass alone; together they make 80000, which shows that the limit
    // applies to the sum, and the message names the range that went over it.
    const struct {
        std::vector<VirtualRange> ranges;
        const char* detail;
    } cases[] = {
        {{{INT_MIN, INT_MAX, 0, {}}},
         "The virtual name \"Ch\" of the IVI Configuration Store has a range from -2147483648 to 2147483647; a "
         "session's virtual names may expand to 65536 names at most."},
        {{{1, 40000, 1, {}}, {40001, 80000, 1, {}}}, "has a range from 40001 to 80000"},
    };
    for (const auto& c : cases) {
        DriverSession s = Session(OLESTR("S"));
        s.virtualNames = {{OLESTR("Ch"), OLESTR("Channel"), c.ranges, {}}};
        StoreData data;
        data.driverSessions.push_back(s);
        Install(data);
        EXPECT_EQ(Load(OLESTR("S")), kUnrecoverableFailure);
        const std::string text = ErrorText();
        // rfind with position 0 is a prefix test: it can match only at the start of the text.
        EXPECT_EQ(text.rfind("Korvanix: Unrecoverable failure.\r\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    }
    // The largest range allowed loads.
    DriverSession s = Session(OLESTR("S"));
    // Exactly 65536 names still load, so the limit is inclusive. This also runs on the driver that
    // has just refused two stores, which shows that a refusal does not block a later load.
    s.virtualNames = {{OLESTR("Ch"), OLESTR("Channel"), {{1, 65536, 1, {}}}, {}}};
    StoreData data;
    data.driverSessions.push_back(s);
    Install(data);
    EXPECT_EQ(Load(OLESTR("S")), S_OK);
    EXPECT_EQ(driver->virtualToPhysical_.Count(), 65536u);
    EXPECT_EQ(Physical(OLESTR("ch65536")), "Channel65536");
}

TEST_F(ConfigStoreTest, EachLoadStartsFromEmptyMaps)
{
    StoreData data;
    DriverSession a = Session(OLESTR("A"));
    a.virtualNames = {{OLESTR("Old"), OLESTR("Channel1"), {}, {}}};
    data.driverSessions.push_back(a);
    DriverSession b = Session(OLESTR("B"));
    b.virtualNames = {{OLESTR("New"), OLESTR("Channel2"), {}, {}}};
    data.driverSessions.push_back(b);
    Install(data);
    // Both loads use the same driver. If the second did not clear the maps first, "old" would
    // still give Channel1 and "channel1" would still give "Old".
    ASSERT_EQ(Load(OLESTR("A")), S_OK);
    ASSERT_EQ(Load(OLESTR("B")), S_OK);
    EXPECT_EQ(Physical(OLESTR("old")), "old");
    EXPECT_EQ(Physical(OLESTR("new")), "Channel2");
    EXPECT_EQ(Virtual(OLESTR("channel1")), "channel1");
}

// ---- configurable initial settings ---------------------------------------------------

TEST_F(ConfigStoreTest, InitialSettingsAreStoredByTheirTypeTable)
{
    // Only the type text differs from what the helper made. "Count" is expected as VT_I4 below, so
    // the type is matched without regard to case.
    DataComponent lowerCaseType = DataComponent::Integer(OLESTR("Count"), 7);
    lowerCaseType.type = OLESTR("INTEGER");
    // A type the driver has no entry for. The component is passed over without an error, and the
    // load still returns S_OK.
    DataComponent other;
    other.name = OLESTR("Vendor");
    other.type = OLESTR("Double");
    other.text = OLESTR("1.5");
    DriverSession s = Session(OLESTR("S"));
    // The spaces around "Label" are trimmed, since it is found as "label" below. Structures are
    // not descended into: neither "Group" nor its "Inner" becomes a setting.
    s.dataComponents.push_back(DataComponent::InitialSettings({
        DataComponent::String(OLESTR("  Label "), OLESTR("front")), DataComponent::Integer(OLESTR("Taps"), -3),
        DataComponent::Real(OLESTR("Gain"), 2.25), DataComponent::Boolean(OLESTR("Armed"), true),
        DataComponent::Boolean(OLESTR("Muted"), false), DataComponent::String(OLESTR("Digits"), OLESTR("12")),
        DataComponent::Structure(OLESTR("Group"), {DataComponent::String(OLESTR("Inner"), OLESTR("x"))}),
        DataComponent::APIReference(OLESTR("Api"), OLESTR("IviFgen")), other, lowerCaseType,
        DataComponent::Integer(OLESTR("taps"), 9),  // a later component of the same key wins
    }));
    StoreData data;
    data.driverSessions.push_back(s);
    Install(data);
    ASSERT_EQ(Load(OLESTR("S")), S_OK);

    // Booleans are stored as VT_I2 and not as VT_BOOL. "Digits" stays a string although it looks
    // like a number, because the declared type decides.
    const struct {
        const OLECHAR* name;
        VARTYPE vt;
    } stored[] = {
        {OLESTR("label"), VT_BSTR}, {OLESTR("TAPS"), VT_I4},     {OLESTR("gain"), VT_R8},  {OLESTR("armed"), VT_I2},
        {OLESTR("muted"), VT_I2},   {OLESTR("digits"), VT_BSTR}, {OLESTR("count"), VT_I4},
    };
    for (const auto& e : stored) {
        Variant v;
        ASSERT_TRUE(driver->GetInitialSetting(e.name, v.get())) << Narrow(e.name);
        EXPECT_EQ(v.vt(), e.vt) << Narrow(e.name);
    }
    for (const OLECHAR* skipped : {OLESTR("group"), OLESTR("inner"), OLESTR("api"), OLESTR("vendor")}) {
        Variant v;
        EXPECT_FALSE(driver->GetInitialSetting(skipped, v.get())) << Narrow(skipped);
    }
    // Of eleven components, Group, Api and Vendor are skipped and the second "taps" replaces the
    // first: 11 - 3 - 1 = 7.
    EXPECT_EQ(driver->initialSettings_.Count(), 7u);

    Variant armed;
    ASSERT_TRUE(driver->GetInitialSetting(OLESTR("Armed"), armed.get()));
    // True is stored as -1, the value of VARIANT_TRUE, so code reading this setting must test for
    // non-zero and not for 1.
    EXPECT_EQ(armed.get().iVal, -1);
    Variant muted;
    ASSERT_TRUE(driver->GetInitialSetting(OLESTR("muted"), muted.get()));
    EXPECT_EQ(muted.get().iVal, 0);

    // The flag goes from false to true and back to false, which proves that the getter writes its
    // output both times and does not merely leave it alone.
    bool flag = false;
    EXPECT_TRUE(driver->GetInitialSettingBool(OLESTR("armed"), flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(driver->GetInitialSettingBool(OLESTR("muted"), flag));
    EXPECT_FALSE(flag);
    // The number getter converts: the string "12" gives 12, while "front" cannot be converted and
    // gives false. The value 9 comes from the later "taps", which replaced -3.
    LONG number = 0;
    EXPECT_TRUE(driver->GetInitialSettingLong(OLESTR("taps"), number));
    EXPECT_EQ(number, 9);
    EXPECT_TRUE(driver->GetInitialSettingLong(OLESTR("digits"), number));
    EXPECT_EQ(number, 12);
    EXPECT_FALSE(driver->GetInitialSettingLong(OLESTR("label"), number));
    double real = 0;
    EXPECT_TRUE(driver->GetInitialSettingDouble(OLESTR("Gain"), real));
    EXPECT_EQ(real, 2.25);
    WString text;
    EXPECT_TRUE(driver->GetInitialSettingString(OLESTR("label"), text));
    EXPECT_EQ(text, OLESTR("front"));
    // The string getter does not convert in the other direction: an integer setting is refused and
    // not turned into text.
    EXPECT_FALSE(driver->GetInitialSettingString(OLESTR("taps"), text));
}

TEST_F(ConfigStoreTest, ModelSettingOfTheSessionBecomesTheModel)
{
    // The sessions here simulate, so without a usable Model setting the driver falls back to its
    // default simulation model. A Model of the wrong type is treated like a missing one and does
    // not fail the load.
    const struct {
        std::vector<DataComponent> settings;
        const char* model;
    } cases[] = {
        {{DataComponent::String(OLESTR("Model"), OLESTR("Rk2.57x")), DataComponent::Real(OLESTR("Gain"), 1.0)},
         "Rk2.57x"},
        {{DataComponent::Integer(OLESTR("Model"), 5)}, "Qv2.52xx Series"},  // not a string: ignored
        {{}, "Qv2.52xx Series"},
    };
    for (const auto& c : cases) {
        DriverSession s = Session(OLESTR("S"));
        s.dataComponents.push_back(DataComponent::InitialSettings(c.settings));
        StoreData data;
        data.driverSessions.push_back(s);
        Install(data);
        // The driver is reused, so the model from the round before must be removed; otherwise it
        // could pass for the result of this round.
        driver->instrumentModel_.clear();
        ASSERT_EQ(Load(OLESTR("S")), S_OK);
        EXPECT_EQ(Narrow(driver->instrumentModel_), c.model);
    }
    // Taking over the model must not use up the other settings: a Real stored beside Model is
    // still there after the load.
    Variant gain;
    driver->instrumentModel_.clear();
    DriverSession s = Session(OLESTR("S"));
    s.dataComponents.push_back(DataComponent::InitialSettings(
        {DataComponent::String(OLESTR("Model"), OLESTR("Rk2.57x")), DataComponent::Real(OLESTR("Gain"), 1.0)}));
    StoreData data;
    data.driverSessions.push_back(s);
    Install(data);
    ASSERT_EQ(Load(OLESTR("S")), S_OK);
    ASSERT_TRUE(driver->GetInitialSetting(OLESTR("gain"), gain.get()));
    EXPECT_EQ(gain.vt(), VT_R8);
}

TEST_F(ConfigStoreTest, MissingOrNonStructureSettingsAreNoFailure)
{
    StoreData data;
    // Two ways of having no settings: "None" has no such component at all, and "Flat" has one
    // under the expected name that is a string instead of a structure. Both load with S_OK and
    // leave the settings empty.
    data.driverSessions.push_back(Session(OLESTR("None")));
    DriverSession flat = Session(OLESTR("Flat"));
    flat.dataComponents.push_back(DataComponent::String(OLESTR("Configurable Initial Settings"), OLESTR("x")));
    data.driverSessions.push_back(flat);
    Install(data);
    EXPECT_EQ(Load(OLESTR("None")), S_OK);
    EXPECT_EQ(Load(OLESTR("Flat")), S_OK);
    EXPECT_TRUE(driver->initialSettings_.Empty());
}

TEST_F(ConfigStoreTest, NullArgumentsAreInvalidValues)
{
    // The casts choose the overload of LoadConfigurableInitialSettings, as a bare nullptr would be
    // ambiguous between the three. The messages differ in the parameter name, so they also prove
    // which overload ran.
    const struct {
        std::function<HRESULT(TestDriver&)> call;
        const char* text;
    } cases[] = {
        {[](TestDriver& d) { return d.LoadDriverConfiguration(nullptr); },
         "Korvanix: Invalid value (0) for method LoadDriverConfiguration, parameter pDriverSession."},
        {[](TestDriver& d) { return d.LoadConfigurableInitialSettings(static_cast<IIviDriverSession*>(nullptr)); },
         "Korvanix: Invalid value (0) for method LoadConfigurableInitialSettings, parameter spDriverSession."},
        {[](TestDriver& d) { return d.LoadConfigurableInitialSettings(static_cast<IIviSoftwareModule*>(nullptr)); },
         "Korvanix: Invalid value (0) for method LoadConfigurableInitialSettings, parameter spSoftwareModule."},
        {[](TestDriver& d) { return d.LoadConfigurableInitialSettings(static_cast<IIviStructure*>(nullptr)); },
         "Korvanix: Invalid value (0) for method LoadConfigurableInitialSettings, parameter spConfigSettings."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(*driver), kInvalidValue);
        EXPECT_EQ(ErrorText(), c.text);
    }
    // GetDriverSession is expected to answer a null argument with the plain E_INVALIDARG, for the
    // store as well as for the name.
    ComPtr<IIviDriverSession> session;
    EXPECT_EQ(driver->GetDriverSession(nullptr, Bstr(OLESTR("S")), session), E_INVALIDARG);
    // An empty store is enough here: it provides a real store pointer, so that the name is the one
    // null argument.
    Install(StoreData{});
    ComPtr<IIviConfigStore> store = OpenStore();
    EXPECT_EQ(driver->GetDriverSession(store.get(), nullptr, session), E_INVALIDARG);
}

// ---- session, module, message 2 ------------------------------------------------------------

TEST_F(ConfigStoreTest, SessionGivesDescriptorFlagsSetupSettingsAndModuleNames)
{
    StoreData data;
    // The session refers to this asset by its name, "Rack", and the driver's descriptor has to
    // come from the asset, not from the resource name passed to Initialize.
    data.hardwareAssets.push_back({OLESTR("Rack"), OLESTR("PXI0::CARDS"), {}});
    // This setting must not reach the driver, since the session brings settings of its own. The
    // module's physical names are still loaded, as the count of 2 at the end shows.
    data.softwareModules.push_back(Module({DataComponent::String(OLESTR("FromModule"), OLESTR("m"))}));
    DriverSession s = Session(OLESTR("MyFgen"));
    s.hardwareAsset = OLESTR("Rack");
    s.softwareModule = OLESTR("Korvanix");
    s.cache = false;
    s.interchangeCheck = false;
    s.queryInstrStatus = true;
    s.rangeCheck = false;
    s.recordCoercions = true;
    // The two options use "=" and ":" between name and value, and both must be understood; names
    // are looked up without regard to case. The model comes from here because the session has no
    // Model setting.
    s.driverSetup = OLESTR("Model=Rk6.57x, NumPhases:4");
    s.dataComponents.push_back(DataComponent::InitialSettings({DataComponent::Integer(OLESTR("FromSession"), 1)}));
    data.driverSessions.push_back(s);
    Install(data);

    ASSERT_EQ(Init(OLESTR("MyFgen")), S_OK);
    EXPECT_EQ(Narrow(driver->logicalName_), "MyFgen");
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "PXI0::CARDS");
    Bstr descriptor;
    ASSERT_EQ(driver->get_IoResourceDescriptor(descriptor.Out()), S_OK);
    EXPECT_EQ(descriptor.Str(), OLESTR("PXI0::CARDS"));
    EXPECT_FALSE(driver->flags_.cache);
    EXPECT_FALSE(driver->flags_.interchangeCheck);
    EXPECT_TRUE(driver->flags_.queryInstrumentStatus);
    EXPECT_FALSE(driver->flags_.rangeCheck);
    EXPECT_TRUE(driver->flags_.recordCoercions);
    EXPECT_TRUE(driver->flags_.simulate);
    // Initialize went through, so the captured flags now hold the session's simulation state.
    EXPECT_TRUE(driver->capturedFlags_.simulate);
    EXPECT_EQ(Narrow(driver->driverSetup_), "Model=Rk6.57x, NumPhases:4");
    EXPECT_EQ(Narrow(driver->GetDriverSetupOption(OLESTR("numphases"))), "4");
    EXPECT_EQ(Narrow(driver->instrumentModel_), "Rk6.57x");
    Variant v;
    EXPECT_TRUE(driver->GetInitialSetting(OLESTR("fromsession"), v.get()));
    EXPECT_FALSE(driver->GetInitialSetting(OLESTR("frommodule"), v.get()));
    EXPECT_EQ(driver->modulePhysicalNames_.Count(), 2u);
}

TEST_F(ConfigStoreTest, SessionWithoutAssetHasAnEmptyDescriptor)
{
    StoreData data;
    data.driverSessions.push_back(Session(OLESTR("S")));
    Install(data);
    ASSERT_EQ(Load(OLESTR("S")), S_OK);
    // Without an asset the descriptor stays empty; the session name is not used in its place.
    // Having no module is no failure either once the session has been found.
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "");
    EXPECT_EQ(Narrow(driver->logicalName_), "S");
    EXPECT_TRUE(driver->modulePhysicalNames_.Empty());
}

TEST_F(ConfigStoreTest, WithoutSessionTheDriversModuleGivesTheSettings)
{
    StoreData data;
    data.softwareModules.push_back(Module({DataComponent::String(OLESTR("Model"), OLESTR("Rk2.52x"))}));
    // A session is in the store but not under the requested name, so the resource string itself
    // becomes the descriptor, the logical name stays empty and the settings come from the driver's
    // module.
    data.driverSessions.push_back(Session(OLESTR("Other")));
    Install(data);
    ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR("Simulate=true")), S_OK);
    EXPECT_EQ(Narrow(driver->logicalName_), "");
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "PXI0::CARDS");
    EXPECT_EQ(Narrow(driver->instrumentModel_), "Rk2.52x");
    EXPECT_EQ(Narrow(driver->GetInitOption(OLESTR("simulate"))), "true");
    EXPECT_EQ(driver->modulePhysicalNames_.Count(), 2u);
}

TEST_F(ConfigStoreTest, NeitherSessionNorModuleIsMessageTwoEvenWhenSimulating)
{
    StoreData data;
    // The store opens and has a module, but under a name that is not the driver's, so the look-up
    // has to go by name and must not take whichever module it finds.
    SoftwareModule stranger = Module();
    stranger.name = OLESTR("Other");
    data.softwareModules.push_back(stranger);
    data.driverSessions.push_back(Session(OLESTR("S")));
    Install(data);
    EXPECT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR("Simulate=true")), kUnrecoverableFailure);
    EXPECT_EQ(ErrorText(), kModuleNotLoaded);
    EXPECT_FALSE(driver->IsInitialized());
    // The descriptor is set before the module is looked for, so it remains after the failure.
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "PXI0::CARDS");
    // The option string was not reached.
    EXPECT_FALSE(driver->flags_.simulate);
    EXPECT_EQ(Narrow(driver->GetInitOption(OLESTR("simulate"))), "");
}

TEST_F(ConfigStoreTest, ModulePhysicalNamesServeQualifyPhysicalNameAndAreKept)
{
    StoreData data;
    data.softwareModules.push_back(Module());
    Install(data);
    // No session "R" exists, so the names come by way of the driver's module.
    ASSERT_EQ(Load(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
    // The keys are the full physical names, and the value is the repeated capability the name
    // belongs to.
    EXPECT_EQ(Narrow(*driver->modulePhysicalNames_.Lookup(OLESTR("Out!!1"))), "Output");
    // Joins the two parts with "!!" and returns the result if the module lists it: "Out" and "1"
    // give "Out!!1". "Out!!2" is not listed, so the bare "2" comes back.
    EXPECT_EQ(Narrow(driver->QualifyPhysicalName(OLESTR("Out"), OLESTR("1"))), "Out!!1");
    EXPECT_EQ(Narrow(driver->QualifyPhysicalName(OLESTR("Out"), OLESTR("2"))), "2");
    EXPECT_EQ(Narrow(driver->QualifyPhysicalName(OLESTR("out"), OLESTR("1"))), "1");  // exact keys

    // Another module adds its names; the earlier ones stay.
    data.softwareModules[0].physicalNames = {{OLESTR("In!!3"), OLESTR("Input"), {}}};
    Install(data);
    ASSERT_EQ(Load(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
    EXPECT_EQ(Narrow(driver->QualifyPhysicalName(OLESTR("In"), OLESTR("3"))), "In!!3");
    EXPECT_EQ(Narrow(driver->QualifyPhysicalName(OLESTR("Out"), OLESTR("1"))), "Out!!1");
}

// ---- precedence ---------------------------------------------------------------------------

TEST_F(ConfigStoreTest, OptionStringOverridesTheSessionsFlags)
{
    // The session's range check is off in each row, so the true in the last row can come only from
    // the option string. An option that is not named leaves the session's value in place: the
    // second row switches simulation off and keeps the range check as it was.
    const struct {
        bool sessionSimulate;
        const OLECHAR* options;
        bool simulate;
        bool rangeCheck;
    } cases[] = {
        {true, OLESTR(""), true, false},
        {true, OLESTR("Simulate=false"), false, false},
        {false, OLESTR("Simulate=true,RangeCheck=true"), true, true},
    };
    for (const auto& c : cases) {
        DriverSession s = Session(OLESTR("S"));
        s.simulate = c.sessionSimulate;
        s.rangeCheck = false;
        StoreData data;
        data.driverSessions.push_back(s);
        Install(data);
        ASSERT_EQ(Load(OLESTR("S"), c.options), S_OK);
        EXPECT_EQ(driver->flags_.simulate, c.simulate) << Narrow(c.options);
        EXPECT_EQ(driver->flags_.rangeCheck, c.rangeCheck) << Narrow(c.options);
    }
}

TEST_F(ConfigStoreTest, ModelPrecedenceSessionSetupThenSettingThenOptionString)
{
    // Each row adds a stronger source: the session's setup, then the Model setting, then
    // DriverSetup in the option string, whose value is everything after its first "=", here
    // "Model=Rk6.52x". An option string without a setup, as in the fourth row, leaves the
    // setting's model alone. With no source at all the default simulation model is used.
    const struct {
        const OLECHAR* sessionSetup;
        const OLECHAR* settingModel;  // null: no setting
        const OLECHAR* options;
        const char* model;
    } cases[] = {
        {OLESTR("Model=Rk6.57x"), nullptr, OLESTR(""), "Rk6.57x"},
        {OLESTR("Model=Rk6.57x"), OLESTR("Rk2.57x"), OLESTR(""), "Rk2.57x"},
        {OLESTR("Model=Rk6.57x"), OLESTR("Rk2.57x"), OLESTR("DriverSetup=Model=Rk6.52x"), "Rk6.52x"},
        {OLESTR(""), OLESTR("Rk2.57x"), OLESTR("Simulate=false"), "Rk2.57x"},
        {OLESTR(""), nullptr, OLESTR(""), "Qv2.52xx Series"},
    };
    for (const auto& c : cases) {
        DriverSession s = Session(OLESTR("S"));
        s.driverSetup = c.sessionSetup;
        // Null leaves the component out altogether, which is a different case from a setting with
        // an empty value.
        if (c.settingModel) {
            s.dataComponents.push_back(DataComponent::InitialSettings({DataComponent::String(OLESTR("Model"),
                                                                                             c.settingModel)}));
        }
        StoreData data;
        data.driverSessions.push_back(s);
        Install(data);
        driver->instrumentModel_.clear();
        ASSERT_EQ(Load(OLESTR("S"), c.options), S_OK);
        EXPECT_EQ(Narrow(driver->instrumentModel_), c.model) << Narrow(c.options);
    }
}

// ---- failures --------------------------------------------------------------------------------

// A failure of a store call on an object that was found passes through with
// the store's HRESULT and error object; what was loaded before it stays.
TEST_F(ConfigStoreTest, InjectedFailuresPassThroughWithTheirResult)
{
    using Edit = std::function<void(StoreData&)>;
    // The failure keys name the store property or call that is to fail, and the indexes refer to
    // the store built in the loop below. Changing the order of its names or settings would move a
    // failure to another item. A null check means that only the result and the error object are
    // compared.
    const struct {
        const char* what;
        Edit inject;
        HRESULT hr;
        std::function<void(TestDriver&)> check;
    } cases[] = {
        {"virtual names item",
         [](StoreData& d) {
             d.driverSessions[0].failures["VirtualNames.Item"] = {DISP_E_BADINDEX, OLESTR("vn")};
         },
         DISP_E_BADINDEX, nullptr},
        {"second virtual name's map-to",
         [](StoreData& d) {
             // The first name, "A", has the range 1 to 2 and has already given A1 and A2 when the
             // map-to of "B" fails, hence the two entries expected below.
             d.driverSessions[0].virtualNames[1].failures["MapTo"] = {E_ACCESSDENIED, OLESTR("mt")};
         },
         E_ACCESSDENIED,
         [](TestDriver& t) {
             EXPECT_EQ(t.VirtualToPhysicalName(OLESTR("a2")), OLESTR("P2"));  // the entries made so far stay
             EXPECT_EQ(t.virtualToPhysical_.Count(), 2u);
         }},
        {"range maximum",
         [](StoreData& d) {
             d.driverSessions[0].virtualNames[0].ranges[0].failures["Max"] = {E_UNEXPECTED, OLESTR("mx")};
         },
         E_UNEXPECTED, nullptr},
        {"hardware asset",
         [](StoreData& d) {
             d.driverSessions[0].failures["HardwareAsset"] = {E_OUTOFMEMORY, OLESTR("ha")};
         },
         E_OUTOFMEMORY, nullptr},
        {"resource descriptor",
         [](StoreData& d) {
             d.hardwareAssets[0].failures["IOResourceDescriptor"] = {E_FAIL, OLESTR("rd")};
         },
         E_FAIL, nullptr},
        {"simulate flag",
         [](StoreData& d) {
             d.driverSessions[0].failures["Simulate"] = {E_ABORT, OLESTR("sim")};
         },
         E_ABORT,
         [](TestDriver& t) {
             EXPECT_TRUE(t.flags_.recordCoercions);  // the flags before it are set
             EXPECT_FALSE(t.flags_.simulate);
         }},
        {"driver setup",
         [](StoreData& d) {
             d.driverSessions[0].failures["DriverSetup"] = {E_HANDLE, OLESTR("ds")};
         },
         E_HANDLE, nullptr},
        {"setting value",
         [](StoreData& d) {
             // Index 1 is "Second". "First" has been stored by then, while "Model" comes third and
             // is not reached.
             d.driverSessions[0].dataComponents[0].components[1].failures["Value"] = {DISP_E_OVERFLOW, OLESTR("val")};
         },
         DISP_E_OVERFLOW,
         [](TestDriver& t) {
             Variant v;
             EXPECT_TRUE(t.GetInitialSetting(OLESTR("first"), v.get()));  // stored before the failure
             EXPECT_NE(t.instrumentModel_, OLESTR("Rk2.57x"));            // no model applied
         }},
        {"settings count",
         [](StoreData& d) {
             d.driverSessions[0].dataComponents[0].failures["DataComponents.Count"] = {E_FAIL, OLESTR("cnt")};
         },
         E_FAIL, nullptr},
        {"session's module",
         [](StoreData& d) {
             d.driverSessions[0].failures["SoftwareModule"] = {E_ACCESSDENIED, OLESTR("sm")};
         },
         E_ACCESSDENIED, nullptr},
        {"physical names item",
         [](StoreData& d) {
             d.softwareModules[0].failures["PhysicalNames.Item"] = {DISP_E_BADINDEX, OLESTR("pn")};
         },
         DISP_E_BADINDEX, nullptr},
        {"physical name's repeated capability",
         [](StoreData& d) {
             // Index 1 is "Channel1", so "Out!!1" before it has been entered and can still be
             // qualified after the failure.
             d.softwareModules[0].physicalNames[1].failures["RCName"] = {E_FAIL, OLESTR("rc")};
         },
         E_FAIL, [](TestDriver& t) { EXPECT_EQ(t.QualifyPhysicalName(OLESTR("Out"), OLESTR("1")), OLESTR("Out!!1")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fills every part that a case can break: the asset, the module, two virtual names and
        // three settings. The session must refer to both the asset and the module, or their
        // failures would not be met.
        StoreData data;
        data.hardwareAssets.push_back({OLESTR("Rack"), OLESTR("PXI0::CARDS"), {}});
        data.softwareModules.push_back(Module());
        DriverSession s = Session(OLESTR("S"));
        s.simulate = false;
        s.recordCoercions = true;
        s.hardwareAsset = OLESTR("Rack");
        s.softwareModule = OLESTR("Korvanix");
        s.virtualNames = {{OLESTR("A"), OLESTR("P"), {{1, 2, 1, {}}}, {}}, {OLESTR("B"), OLESTR("Q"), {}, {}}};
        s.dataComponents.push_back(DataComponent::InitialSettings(
            {DataComponent::Real(OLESTR("First"), 1.0), DataComponent::Integer(OLESTR("Second"), 2),
             DataComponent::String(OLESTR("Model"), OLESTR("Rk2.57x"))}));
        data.driverSessions.push_back(s);
        // Has to come before Install, since the failures reach the server through the written
        // store file.
        c.inject(data);
        Install(data);
        // A new driver for each case, because a failed load leaves behind what it had read, which
        // would spoil the checks of the next case.
        auto fresh = TestDriver::Create();
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->Initialize(Bstr(OLESTR("S")), VARIANT_FALSE, VARIANT_FALSE, Bstr(OLESTR(""))), c.hr);
        // The error object is the store's own, not a message of the driver.
        const auto error = TakeThreadError();
        EXPECT_EQ(error.source, "IviConfigServer");
        EXPECT_FALSE(fresh->IsInitialized());
        if (c.check) {
            c.check(*fresh);
        }
    }
}

// A failure of the configuration store ends the configuration step at once:
// after the failed Initialize no default simulation model is set and the
// captured flags are not those of the session, so simulation can still be
// switched off. A refusal of the option string is no store failure: the step
// runs to its end.
struct StoreEndCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing. It gets both objects
    // because some failures belong to the server and others to an object in the store.
    void (*inject)(StoreData& data, ServerOptions& options);
    const OLECHAR* options;
    // Chooses which outcome the test expects after the failed Initialize: step cut short, or step
    // run to its end.
    bool storeFailure;
};

// GoogleTest finds this by argument-dependent look-up and prints the case name instead of the
// bytes of the struct.
void PrintTo(const StoreEndCase& c, std::ostream* os) { *os << c.name; }

// The cases follow the configuration step from reading the store to the physical names, so
// stopping is checked at early and late points. The last one injects nothing: its failure comes
// from the option string, and it serves as the counter-example.
const StoreEndCase kStoreEndCases[] = {
    {"Deserialize",
     [](StoreData&, ServerOptions& o) {
         o.failures["Deserialize"] = {E_ACCESSDENIED, OLESTR("x")};
     },
     OLESTR(""), true},
    {"SessionLookUp",
     [](StoreData&, ServerOptions& o) {
         o.failures["GetDriverSession"] = {E_OUTOFMEMORY, OLESTR("x")};
     },
     OLESTR(""), true},
    {"DriverSetup",
     [](StoreData& d, ServerOptions&) {
         d.driverSessions[0].failures["DriverSetup"] = {E_HANDLE, OLESTR("x")};
     },
     OLESTR(""), true},
    {"SettingsLookUp",
     [](StoreData& d, ServerOptions&) {
         d.driverSessions[0].failures["DataComponents"] = {E_FAIL, OLESTR("x")};
     },
     OLESTR(""), true},
    {"SessionsModule",
     [](StoreData& d, ServerOptions&) {
         d.driverSessions[0].failures["SoftwareModule"] = {E_ABORT, OLESTR("x")};
     },
     OLESTR(""), true},
    {"PhysicalNames",
     [](StoreData& d, ServerOptions&) {
         d.softwareModules[0].failures["PhysicalNames.Item"] = {E_FAIL, OLESTR("x")};
     },
     OLESTR(""), true},
    {"OptionString", [](StoreData&, ServerOptions&) {}, OLESTR("Cache=maybe"), false},
};

class StoreEndTest : public ConfigStoreTest, public ::testing::WithParamInterface<StoreEndCase> {};

TEST_P(StoreEndTest, AStoreFailureSkipsTheDefaultModelAndTheCapture)
{
    const StoreEndCase& c = GetParam();
    StoreData data;
    data.softwareModules.push_back(Module());
    DriverSession s = Session(OLESTR("S"));  // simulation, no model anywhere
    s.softwareModule = OLESTR("Korvanix");
    data.driverSessions.push_back(s);
    ServerOptions options;
    c.inject(data, options);
    // SetUp has already registered the server without failures; registering again puts the options
    // of this case in force before the driver opens the store.
    kvx::ivicfg::RegisterServer(options);
    Install(data);

    // Checks for failure alone, because the result code differs from case to case; the exact codes
    // and texts are compared in other tests.
    EXPECT_TRUE(FAILED(Init(OLESTR("S"), c.options)));
    TakeThreadError();
    EXPECT_FALSE(driver->IsInitialized());
    // The session asks for simulation, yet a store failure ends the step before the capture. The
    // captured flag stays false, and so put_Simulate may still switch simulation off.
    if (c.storeFailure) {
        EXPECT_EQ(Narrow(driver->instrumentModel_), "");
        EXPECT_FALSE(driver->capturedFlags_.simulate);
        EXPECT_EQ(driver->put_Simulate(VARIANT_FALSE), S_OK);
    } else {
        // Here the step ran to its end: the default model is set and simulation is captured, so
        // switching it off is refused.
        EXPECT_EQ(Narrow(driver->instrumentModel_), "Qv2.52xx Series");
        EXPECT_TRUE(driver->capturedFlags_.simulate);
        EXPECT_EQ(driver->put_Simulate(VARIANT_FALSE), kvx::testing::kSimulationCannotChange);
        TakeThreadError();
    }
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores and needs them unique. This is why the names in the table have no spaces.
INSTANTIATE_TEST_SUITE_P(ConfigStore, StoreEndTest, ::testing::ValuesIn(kStoreEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a server that is not installed means "no store".
TEST_F(ConfigStoreTest, NotInstalledMeansNoStore)
{
    // Undoes the registration made in SetUp. TearDown will unregister a second time.
    kvx::ivicfg::UnregisterServer();
    ComPtr<IIviConfigStore> store;
    // S_FALSE is a success code, so FAILED() does not catch this case; a caller has to compare the
    // result or test the pointer, which stays null.
    EXPECT_EQ(driver->OpenConfigStore(store), S_FALSE);
    EXPECT_FALSE(store);
    // With no server the driver goes on without a module: the resource string is the descriptor
    // and the model comes from the option string. An installed store that lacks the module is a
    // failure instead.
    ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR("Simulate=true,DriverSetup=Model=Rk2.52x")), S_OK);
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "PXI0::CARDS");
    EXPECT_EQ(Narrow(driver->logicalName_), "");
    EXPECT_EQ(Narrow(driver->instrumentModel_), "Rk2.52x");
    EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(ConfigStoreTest, AnInstalledStoreThatCannotBeReadFailsWithItsText)
{
    StoreData data;
    data.driverSessions.push_back(Session(OLESTR("S")));
    // arrange sets the store location for the case, options carries the failures of the server,
    // and detail is a part of the expected message.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        ServerOptions options;
        std::string detail;
    };
    const std::string bad = dir.file("bad.xml");
    std::ofstream(bad) << "<IviConfigStore>\n<DriverSession name=\"S\" simulate=\"maybe\"/>\n</IviConfigStore>\n";
    // Captures the path by value, because the argument may be a temporary that is gone when the
    // case runs.
    const auto useFile = [](const std::string& path) {
        return [path]() { ASSERT_EQ(kvx::ivicfg::SetProcessDefaultLocation(kvx::ToWide(path)), ERROR_SUCCESS); };
    };
    const auto installed = [this, data]() { Install(data); };
    // The "store interface" row injects E_FAIL, but the expected text has 0x80004002, which is
    // E_NOINTERFACE: the driver reports that the interface is unavailable and not the injected
    // code. The "no location" row arranges nothing and counts on no location being set.
    const std::vector<Case> cases = {
        {"malformed store",
         useFile(bad),
         {},
         "The configuration store cannot be read: " + bad +
             ", line 2: \"simulate\" is not true, false, 1 or 0: \"maybe\""},
        {"missing file",
         useFile(dir.file("gone.xml")),
         {},
         "The configuration store cannot be read: " + dir.file("gone.xml") + ": cannot open the file"},
        {"no location", []() {}, {}, "The master location of the IVI Configuration Store is not set."},
        {"creation", installed, {{{"Create", {E_OUTOFMEMORY, OLESTR("cannot create")}}}}, "cannot create"},
        {"run", installed, {{{"Run", {E_ACCESSDENIED, OLESTR("cannot run")}}}}, "cannot run"},
        {"store interface",
         installed,
         {{{"StoreInterface", {E_FAIL, OLESTR("")}}}},
         "The IVI Configuration Store failed with 0x80004002."},
        {"process-default location", installed, {{{"ProcessDefaultLocation", {E_FAIL, OLESTR("pdl")}}}}, "pdl"},
        {"deserialize", installed, {{{"Deserialize", {E_ACCESSDENIED, OLESTR("locked")}}}}, "locked"},
        {"session look-up",
         installed,
         {{{"GetDriverSession", {E_OUTOFMEMORY, OLESTR("lookup broke")}}}},
         "lookup broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::ivicfg::RegisterServer(c.options);
        // Comes before arrange, because the "no location" row expects the location to be missing
        // although the rows before it have set one.
        kvx::ivicfg::SetProcessDefaultLocation(OLESTR(""));
        c.arrange();
        auto fresh = TestDriver::Create();
        ASSERT_NE(fresh, nullptr);
        // The session asks for simulation; the store's failure must stop
        // Initialize before anything is opened.
        EXPECT_EQ(fresh->Initialize(Bstr(OLESTR("S")), VARIANT_FALSE, VARIANT_FALSE, Bstr(OLESTR("Simulate=true"))),
                  kUnrecoverableFailure);
        const std::string text = ErrorText();
        EXPECT_EQ(text.rfind("Korvanix: Unrecoverable failure.\r\n", 0), 0u) << text;
        // Whatever the store's own result was, the caller gets the driver's unrecoverable failure
        // with the store's text inside it. This differs from failures on objects already found,
        // which pass through unchanged.
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
        EXPECT_FALSE(fresh->IsInitialized());
        // The option string asked for simulation, so a false here shows that it was not applied
        // after the store failed.
        EXPECT_FALSE(fresh->flags_.simulate);
    }
}

TEST_F(ConfigStoreTest, LookUpsThatFailForOtherReasonsThanNotFoundAreMessageTwo)
{
    // The resource decides which path is taken: no session is called "Nobody", so that name leads
    // to the look-up of the driver's module, while "S" leads to the settings of the session.
    const struct {
        const char* what;
        std::function<void(StoreData&)> inject;
        const char* resource;
        const char* detail;
    } cases[] = {
        {"software modules",
         [](StoreData& d) {
             d.failures["SoftwareModules"] = {E_FAIL, OLESTR("no list")};
         },
         "Nobody", "no list"},
        {"software module item",
         [](StoreData& d) {
             d.failures["SoftwareModules.Item"] = {E_FAIL, OLESTR("no item")};
         },
         "Nobody", "no item"},
        {"session components",
         [](StoreData& d) {
             d.driverSessions[0].failures["DataComponents"] = {E_FAIL, OLESTR("dc")};
         },
         "S", "dc"},
        {"session settings item",
         [](StoreData& d) {
             d.driverSessions[0].failures["DataComponents.Item"] = {E_FAIL, OLESTR("dci")};
         },
         "S", "dci"},
        {"module settings item",
         [](StoreData& d) {
             d.softwareModules[0].failures["DataComponents.Item"] = {E_FAIL, OLESTR("mdci")};
         },
         "Nobody", "mdci"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreData data;
        data.softwareModules.push_back(Module());
        data.driverSessions.push_back(Session(OLESTR("S")));
        c.inject(data);
        Install(data);
        // Each injected E_FAIL must come out as the driver's unrecoverable failure, with the
        // store's text as the second line. Treating it as "not found" would hide a broken store
        // behind missing settings. The temporary wide string lives until the call has returned.
        EXPECT_EQ(Load(kvx::ToWide(c.resource).c_str(), OLESTR("Simulate=true")), kUnrecoverableFailure);
        EXPECT_EQ(ErrorText(), std::string("Korvanix: Unrecoverable failure.\r\n") + c.detail);
    }
}

TEST_F(ConfigStoreTest, MasterLocationServesWhenNoProcessDefaultIsSet)
{
    StoreData data;
    data.driverSessions.push_back(Session(OLESTR("S")));
    WString error;
    // Written without Install, which would set the process-default location and so keep the master
    // from being used.
    ASSERT_EQ(kvx::ivicfg::WriteStoreFile(data, dir.file("master.xml"), error), S_OK);
    ASSERT_EQ(kvx::ivicfg::SetMasterLocation(kvx::ToWide(dir.file("master.xml"))), ERROR_SUCCESS);
    ASSERT_EQ(Load(OLESTR("S")), S_OK);
    EXPECT_EQ(Narrow(driver->logicalName_), "S");
    EXPECT_TRUE(driver->flags_.simulate);

    // A process-default location wins over the master.
    StoreData other;
    other.driverSessions.push_back(Session(OLESTR("T")));
    Install(other);
    // Session "S" exists only in the master store. The failure shows that the master is not
    // searched as well once a process-default location is set, even when the session is missing
    // there.
    EXPECT_EQ(Load(OLESTR("S"), OLESTR("Simulate=true")), kUnrecoverableFailure);
    EXPECT_EQ(ErrorText(), kModuleNotLoaded);
    EXPECT_EQ(Load(OLESTR("T")), S_OK);
}

TEST_F(ConfigStoreTest, TheExampleStoreInitializesItsSimulationSession)
{
    // The environment variable names the source root if it is set. Otherwise the root is found by
    // going up from this file, past its name, then "tests", then "framework"; that needs __FILE__
    // to be a path that is valid where the test runs.
    const char* source = std::getenv("KVX_TEST_SOURCE_DIR");
    const std::string root = source
                                 ? std::string(source)
                                 : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
    // Reads the real example file, so the session names and values expected below must be changed
    // together with it.
    ASSERT_EQ(kvx::ivicfg::SetProcessDefaultLocation(kvx::ToWide(root + "/ivicfg/example-store.xml")), ERROR_SUCCESS);
    ASSERT_EQ(Init(OLESTR("KorvanixSim")), S_OK);
    EXPECT_TRUE(driver->flags_.simulate);
    EXPECT_EQ(Narrow(driver->instrumentModel_), "Rk2.57x");
    EXPECT_EQ(Physical(OLESTR("out2")), "Channel2");
    // The driver is initialized at this point, so it is closed before the second session is loaded
    // on it.
    ASSERT_EQ(driver->Close(), S_OK);

    // This session does not simulate. Load stops after the configuration step, so its descriptor
    // and names can be checked without initializing the driver for it.
    ASSERT_EQ(Load(OLESTR("KorvanixCards")), S_OK);
    EXPECT_FALSE(driver->flags_.simulate);
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "PXI0::CARDS");
    EXPECT_EQ(Physical(OLESTR("Main")), "Channel1");
}

}  // namespace
