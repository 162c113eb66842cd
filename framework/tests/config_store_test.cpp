#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/driver.h"
#include "framework/tests/test_driver.h"
#include "ivicfg/server.h"
#include "testing/test_support.h"

namespace {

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

constexpr HRESULT kUnrecoverable = static_cast<HRESULT>(0x80047000);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);
constexpr char kModuleNotLoaded[] =
    "Korvanix: Unrecoverable failure.\r\nSoftware module could not be loaded from the IVI Configuration Store.";

std::string Narrow(WString s) { return kvx::ToNarrow(s); }

// A driver session as the tests start from: simulation, no asset.
DriverSession Session(const char16_t* name)
{
    DriverSession s;
    s.name = name;
    s.simulate = true;
    return s;
}

SoftwareModule Module(std::vector<DataComponent> settings = {})
{
    SoftwareModule m;
    m.name = u"Korvanix";
    m.physicalNames = {{u"Out!!1", u"Output", {}}, {u"Channel1", u"Channel", {}}};
    m.dataComponents.push_back(DataComponent::InitialSettings(std::move(settings)));
    return m;
}

class ConfigStoreTest : public DriverTest {
protected:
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
        WString error;
        ASSERT_EQ(kvx::ivicfg::WriteStoreFile(data, dir.file("store.xml"), error), S_OK) << Narrow(error);
        ASSERT_EQ(kvx::ivicfg::SetProcessDefaultLocation(kvx::ToWide(dir.file("store.xml"))), ERROR_SUCCESS);
    }

    HRESULT Load(const char16_t* resource, const char16_t* options = u"")
    {
        return driver->LoadConfiguration(resource, options);
    }

    HRESULT Init(const char16_t* resource, const char16_t* options = u"")
    {
        return driver->Initialize(Bstr(resource), VARIANT_FALSE, VARIANT_FALSE, Bstr(options));
    }

    ComPtr<IIviConfigStore> OpenStore()
    {
        ComPtr<IIviConfigStore> store;
        EXPECT_EQ(driver->OpenConfigStore(store), S_OK);
        return store;
    }

    ComPtr<IIviDriverSession> FindSession(IIviConfigStore* store, const char16_t* name)
    {
        ComPtr<IIviDriverSession> session;
        EXPECT_EQ(driver->GetDriverSession(store, Bstr(name), session), S_OK);
        return session;
    }

    std::string Physical(const char16_t* name) { return Narrow(driver->VirtualToPhysicalName(name)); }
    std::string Virtual(const char16_t* name) { return Narrow(driver->PhysicalToVirtualName(name)); }
    std::string ErrorText() { return TakeThreadError().description; }

    kvx::testing::ScopedRegistry registry;
    kvx::testing::TempDir dir;
};

// ---- virtual names -----------------------------------------------------------------------

TEST_F(ConfigStoreTest, VirtualNameRangesExpandToNumberedNamesBothWays)
{
    DriverSession s = Session(u"S");
    s.virtualNames = {
        {u"Ch", u"Channel", {{1, 2, 5, {}}}, {}},
        {u"Main", u"Channel1", {}, {}},
        {u"Empty", u"Channel", {{3, 2, 1, {}}}, {}},
        {u"Neg", u"Out", {{-2, -1, 0, {}}}, {}},
        {u"Two", u"Pin", {{1, 1, 10, {}}, {7, 8, 20, {}}}, {}},
        {u"Top", u"High", {{INT_MAX - 1, INT_MAX, INT_MAX, {}}}, {}},
        {u"Low", u"Deep", {{INT_MIN, INT_MIN, INT_MIN, {}}}, {}},
    };
    StoreData data;
    data.driverSessions.push_back(s);
    Install(data);
    ComPtr<IIviConfigStore> store = OpenStore();
    ComPtr<IIviDriverSession> session = FindSession(store.get(), u"S");
    ASSERT_TRUE(session);
    ASSERT_EQ(driver->LoadVirtualNames(session.get()), S_OK);

    const struct {
        const char16_t* virtualName;
        const char* physical;
    } forward[] = {
        {u"ch1", "Channel5"},    {u"CH2", "Channel6"},  {u"main", "Channel1"},
        {u"Neg-2", "Out0"},      {u"neg-1", "Out1"},    {u"two1", "Pin10"},
        {u"two7", "Pin20"},      {u"two8", "Pin21"},    {u"top2147483646", "High2147483647"},
        {u"top2147483647", "High2147483648"},           {u"low-2147483648", "Deep-2147483648"},
        // Not in the map: the name itself.
        {u"ch3", "ch3"},         {u"empty3", "empty3"}, {u"two2", "two2"},
    };
    for (const auto& f : forward) {
        EXPECT_EQ(Physical(f.virtualName), f.physical) << Narrow(f.virtualName);
    }
    const struct {
        const char16_t* physical;
        const char* virtualName;
    } backward[] = {
        {u"channel5", "Ch1"}, {u"Channel6", "Ch2"}, {u"CHANNEL1", "Main"}, {u"out0", "Neg-2"},
        {u"pin21", "Two8"},   {u"high2147483648", "Top2147483647"},      {u"nothing", "nothing"},
    };
    for (const auto& b : backward) {
        EXPECT_EQ(Virtual(b.physical), b.virtualName) << Narrow(b.physical);
    }
    EXPECT_EQ(driver->virtualToPhysical_.Count(), 11u);
    EXPECT_EQ(driver->virtualToPhysical_.Lookup(u"empty"), nullptr);
}

TEST_F(ConfigStoreTest, DoubleBangNamesKeepThePartAfterTheFirstMark)
{
    DriverSession s = Session(u"S");
    s.virtualNames = {{u"Q", u"Card1!!Channel2", {}, {}}, {u"R", u"A!!B!!C", {}, {}}};
    StoreData data;
    data.driverSessions.push_back(s);
    Install(data);
    ASSERT_EQ(Load(u"S"), S_OK);
    EXPECT_EQ(Physical(u"q"), "Channel2");
    EXPECT_EQ(Physical(u"R"), "B!!C");
    EXPECT_EQ(Physical(u"Unknown!!Name"), "Name");
    EXPECT_EQ(Virtual(u"card1!!channel2"), "Q");
}

TEST_F(ConfigStoreTest, RangesTooLargeToHoldAreRefused)
{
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
        DriverSession s = Session(u"S");
        s.virtualNames = {{u"Ch", u"Channel", c.ranges, {}}};
        StoreData data;
        data.driverSessions.push_back(s);
        Install(data);
        EXPECT_EQ(Load(u"S"), kUnrecoverable);
        const std::string text = ErrorText();
        EXPECT_EQ(text.rfind("Korvanix: Unrecoverable failure.\r\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    }
    // The largest range allowed loads.
    DriverSession s = Session(u"S");
    s.virtualNames = {{u"Ch", u"Channel", {{1, 65536, 1, {}}}, {}}};
    StoreData data;
    data.driverSessions.push_back(s);
    Install(data);
    EXPECT_EQ(Load(u"S"), S_OK);
    EXPECT_EQ(driver->virtualToPhysical_.Count(), 65536u);
    EXPECT_EQ(Physical(u"ch65536"), "Channel65536");
}

TEST_F(ConfigStoreTest, EachLoadStartsFromEmptyMaps)
{
    StoreData data;
    DriverSession a = Session(u"A");
    a.virtualNames = {{u"Old", u"Channel1", {}, {}}};
    data.driverSessions.push_back(a);
    DriverSession b = Session(u"B");
    b.virtualNames = {{u"New", u"Channel2", {}, {}}};
    data.driverSessions.push_back(b);
    Install(data);
    ASSERT_EQ(Load(u"A"), S_OK);
    ASSERT_EQ(Load(u"B"), S_OK);
    EXPECT_EQ(Physical(u"old"), "old");
    EXPECT_EQ(Physical(u"new"), "Channel2");
    EXPECT_EQ(Virtual(u"channel1"), "channel1");
}

// ---- configurable initial settings ---------------------------------------------------

TEST_F(ConfigStoreTest, InitialSettingsAreStoredByTheirTypeTable)
{
    DataComponent lowerCaseType = DataComponent::Integer(u"Count", 7);
    lowerCaseType.type = u"INTEGER";
    DataComponent other;
    other.name = u"Vendor";
    other.type = u"Double";
    other.text = u"1.5";
    DriverSession s = Session(u"S");
    s.dataComponents.push_back(DataComponent::InitialSettings({
        DataComponent::String(u"  Label ", u"front"),
        DataComponent::Integer(u"Taps", -3),
        DataComponent::Real(u"Gain", 2.25),
        DataComponent::Boolean(u"Armed", true),
        DataComponent::Boolean(u"Muted", false),
        DataComponent::String(u"Digits", u"12"),
        DataComponent::Structure(u"Group", {DataComponent::String(u"Inner", u"x")}),
        DataComponent::APIReference(u"Api", u"IviFgen"),
        other,
        lowerCaseType,
        DataComponent::Integer(u"taps", 9),  // a later component of the same key wins
    }));
    StoreData data;
    data.driverSessions.push_back(s);
    Install(data);
    ASSERT_EQ(Load(u"S"), S_OK);

    const struct {
        const char16_t* name;
        VARTYPE vt;
    } stored[] = {
        {u"label", VT_BSTR}, {u"TAPS", VT_I4},   {u"gain", VT_R8},   {u"armed", VT_I2},
        {u"muted", VT_I2},   {u"digits", VT_BSTR}, {u"count", VT_I4},
    };
    for (const auto& e : stored) {
        Variant v;
        ASSERT_TRUE(driver->GetInitialSetting(e.name, v.get())) << Narrow(e.name);
        EXPECT_EQ(v.vt(), e.vt) << Narrow(e.name);
    }
    for (const char16_t* skipped : {u"group", u"inner", u"api", u"vendor"}) {
        Variant v;
        EXPECT_FALSE(driver->GetInitialSetting(skipped, v.get())) << Narrow(skipped);
    }
    EXPECT_EQ(driver->initialSettings_.Count(), 7u);

    Variant armed;
    ASSERT_TRUE(driver->GetInitialSetting(u"Armed", armed.get()));
    EXPECT_EQ(armed.get().iVal, -1);
    Variant muted;
    ASSERT_TRUE(driver->GetInitialSetting(u"muted", muted.get()));
    EXPECT_EQ(muted.get().iVal, 0);

    bool flag = false;
    EXPECT_TRUE(driver->GetInitialSettingBool(u"armed", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(driver->GetInitialSettingBool(u"muted", flag));
    EXPECT_FALSE(flag);
    LONG number = 0;
    EXPECT_TRUE(driver->GetInitialSettingLong(u"taps", number));
    EXPECT_EQ(number, 9);
    EXPECT_TRUE(driver->GetInitialSettingLong(u"digits", number));
    EXPECT_EQ(number, 12);
    EXPECT_FALSE(driver->GetInitialSettingLong(u"label", number));
    double real = 0;
    EXPECT_TRUE(driver->GetInitialSettingDouble(u"Gain", real));
    EXPECT_EQ(real, 2.25);
    WString text;
    EXPECT_TRUE(driver->GetInitialSettingString(u"label", text));
    EXPECT_EQ(text, u"front");
    EXPECT_FALSE(driver->GetInitialSettingString(u"taps", text));
}

TEST_F(ConfigStoreTest, ModelSettingOfTheSessionBecomesTheModel)
{
    const struct {
        std::vector<DataComponent> settings;
        const char* model;
    } cases[] = {
        {{DataComponent::String(u"Model", u"Rk2.57x"), DataComponent::Real(u"Gain", 1.0)}, "Rk2.57x"},
        {{DataComponent::Integer(u"Model", 5)}, "Qv2.52xx Series"},  // not a string: ignored
        {{}, "Qv2.52xx Series"},
    };
    for (const auto& c : cases) {
        DriverSession s = Session(u"S");
        s.dataComponents.push_back(DataComponent::InitialSettings(c.settings));
        StoreData data;
        data.driverSessions.push_back(s);
        Install(data);
        driver->instrumentModel_.clear();
        ASSERT_EQ(Load(u"S"), S_OK);
        EXPECT_EQ(Narrow(driver->instrumentModel_), c.model);
    }
    Variant gain;
    driver->instrumentModel_.clear();
    DriverSession s = Session(u"S");
    s.dataComponents.push_back(DataComponent::InitialSettings({DataComponent::String(u"Model", u"Rk2.57x"),
                                                                DataComponent::Real(u"Gain", 1.0)}));
    StoreData data;
    data.driverSessions.push_back(s);
    Install(data);
    ASSERT_EQ(Load(u"S"), S_OK);
    ASSERT_TRUE(driver->GetInitialSetting(u"gain", gain.get()));
    EXPECT_EQ(gain.vt(), VT_R8);
}

TEST_F(ConfigStoreTest, MissingOrNonStructureSettingsAreNoFailure)
{
    StoreData data;
    data.driverSessions.push_back(Session(u"None"));
    DriverSession flat = Session(u"Flat");
    flat.dataComponents.push_back(DataComponent::String(u"Configurable Initial Settings", u"x"));
    data.driverSessions.push_back(flat);
    Install(data);
    EXPECT_EQ(Load(u"None"), S_OK);
    EXPECT_EQ(Load(u"Flat"), S_OK);
    EXPECT_TRUE(driver->initialSettings_.Empty());
}

TEST_F(ConfigStoreTest, NullArgumentsAreInvalidValues)
{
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
    ComPtr<IIviDriverSession> session;
    EXPECT_EQ(driver->GetDriverSession(nullptr, Bstr(u"S"), session), E_INVALIDARG);
    Install(StoreData{});
    ComPtr<IIviConfigStore> store = OpenStore();
    EXPECT_EQ(driver->GetDriverSession(store.get(), nullptr, session), E_INVALIDARG);
}

// ---- session, module, message 2 ------------------------------------------------------------

TEST_F(ConfigStoreTest, SessionGivesDescriptorFlagsSetupSettingsAndModuleNames)
{
    StoreData data;
    data.hardwareAssets.push_back({u"Rack", u"PXI0::CARDS", {}});
    data.softwareModules.push_back(Module({DataComponent::String(u"FromModule", u"m")}));
    DriverSession s = Session(u"MyFgen");
    s.hardwareAsset = u"Rack";
    s.softwareModule = u"Korvanix";
    s.cache = false;
    s.interchangeCheck = false;
    s.queryInstrStatus = true;
    s.rangeCheck = false;
    s.recordCoercions = true;
    s.driverSetup = u"Model=Rk6.57x, NumPhases:4";
    s.dataComponents.push_back(DataComponent::InitialSettings({DataComponent::Integer(u"FromSession", 1)}));
    data.driverSessions.push_back(s);
    Install(data);

    ASSERT_EQ(Init(u"MyFgen"), S_OK);
    EXPECT_EQ(Narrow(driver->logicalName_), "MyFgen");
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "PXI0::CARDS");
    Bstr descriptor;
    ASSERT_EQ(driver->get_IoResourceDescriptor(descriptor.Out()), S_OK);
    EXPECT_EQ(descriptor.Str(), u"PXI0::CARDS");
    EXPECT_FALSE(driver->flags_.cache);
    EXPECT_FALSE(driver->flags_.interchangeCheck);
    EXPECT_TRUE(driver->flags_.queryInstrumentStatus);
    EXPECT_FALSE(driver->flags_.rangeCheck);
    EXPECT_TRUE(driver->flags_.recordCoercions);
    EXPECT_TRUE(driver->flags_.simulate);
    EXPECT_TRUE(driver->capturedFlags_.simulate);
    EXPECT_EQ(Narrow(driver->driverSetup_), "Model=Rk6.57x, NumPhases:4");
    EXPECT_EQ(Narrow(driver->GetDriverSetupOption(u"numphases")), "4");
    EXPECT_EQ(Narrow(driver->instrumentModel_), "Rk6.57x");
    Variant v;
    EXPECT_TRUE(driver->GetInitialSetting(u"fromsession", v.get()));
    EXPECT_FALSE(driver->GetInitialSetting(u"frommodule", v.get()));
    EXPECT_EQ(driver->modulePhysicalNames_.Count(), 2u);
}

TEST_F(ConfigStoreTest, SessionWithoutAssetHasAnEmptyDescriptor)
{
    StoreData data;
    data.driverSessions.push_back(Session(u"S"));
    Install(data);
    ASSERT_EQ(Load(u"S"), S_OK);
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "");
    EXPECT_EQ(Narrow(driver->logicalName_), "S");
    EXPECT_TRUE(driver->modulePhysicalNames_.Empty());
}

TEST_F(ConfigStoreTest, WithoutSessionTheDriversModuleGivesTheSettings)
{
    StoreData data;
    data.softwareModules.push_back(Module({DataComponent::String(u"Model", u"Rk2.52x")}));
    data.driverSessions.push_back(Session(u"Other"));
    Install(data);
    ASSERT_EQ(Init(u"PXI0::CARDS", u"Simulate=true"), S_OK);
    EXPECT_EQ(Narrow(driver->logicalName_), "");
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "PXI0::CARDS");
    EXPECT_EQ(Narrow(driver->instrumentModel_), "Rk2.52x");
    EXPECT_EQ(Narrow(driver->GetInitOption(u"simulate")), "true");
    EXPECT_EQ(driver->modulePhysicalNames_.Count(), 2u);
}

TEST_F(ConfigStoreTest, NeitherSessionNorModuleIsMessageTwoEvenWhenSimulating)
{
    StoreData data;
    SoftwareModule stranger = Module();
    stranger.name = u"Other";
    data.softwareModules.push_back(stranger);
    data.driverSessions.push_back(Session(u"S"));
    Install(data);
    EXPECT_EQ(Init(u"PXI0::CARDS", u"Simulate=true"), kUnrecoverable);
    EXPECT_EQ(ErrorText(), kModuleNotLoaded);
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "PXI0::CARDS");
    // The option string was not reached.
    EXPECT_FALSE(driver->flags_.simulate);
    EXPECT_EQ(Narrow(driver->GetInitOption(u"simulate")), "");
}

TEST_F(ConfigStoreTest, ModulePhysicalNamesServeQualifyPhysicalNameAndAreKept)
{
    StoreData data;
    data.softwareModules.push_back(Module());
    Install(data);
    ASSERT_EQ(Load(u"R", u"Simulate=true"), S_OK);
    EXPECT_EQ(Narrow(*driver->modulePhysicalNames_.Lookup(u"Out!!1")), "Output");
    EXPECT_EQ(Narrow(driver->QualifyPhysicalName(u"Out", u"1")), "Out!!1");
    EXPECT_EQ(Narrow(driver->QualifyPhysicalName(u"Out", u"2")), "2");
    EXPECT_EQ(Narrow(driver->QualifyPhysicalName(u"out", u"1")), "1");  // exact keys

    // Another module adds its names; the earlier ones stay.
    data.softwareModules[0].physicalNames = {{u"In!!3", u"Input", {}}};
    Install(data);
    ASSERT_EQ(Load(u"R", u"Simulate=true"), S_OK);
    EXPECT_EQ(Narrow(driver->QualifyPhysicalName(u"In", u"3")), "In!!3");
    EXPECT_EQ(Narrow(driver->QualifyPhysicalName(u"Out", u"1")), "Out!!1");
}

// ---- precedence ---------------------------------------------------------------------------

TEST_F(ConfigStoreTest, OptionStringOverridesTheSessionsFlags)
{
    const struct {
        bool sessionSimulate;
        const char16_t* options;
        bool simulate;
        bool rangeCheck;
    } cases[] = {
        {true, u"", true, false},
        {true, u"Simulate=false", false, false},
        {false, u"Simulate=true,RangeCheck=true", true, true},
    };
    for (const auto& c : cases) {
        DriverSession s = Session(u"S");
        s.simulate = c.sessionSimulate;
        s.rangeCheck = false;
        StoreData data;
        data.driverSessions.push_back(s);
        Install(data);
        ASSERT_EQ(Load(u"S", c.options), S_OK);
        EXPECT_EQ(driver->flags_.simulate, c.simulate) << Narrow(c.options);
        EXPECT_EQ(driver->flags_.rangeCheck, c.rangeCheck) << Narrow(c.options);
    }
}

TEST_F(ConfigStoreTest, ModelPrecedenceSessionSetupThenSettingThenOptionString)
{
    const struct {
        const char16_t* sessionSetup;
        const char16_t* settingModel;  // null: no setting
        const char16_t* options;
        const char* model;
    } cases[] = {
        {u"Model=Rk6.57x", nullptr, u"", "Rk6.57x"},
        {u"Model=Rk6.57x", u"Rk2.57x", u"", "Rk2.57x"},
        {u"Model=Rk6.57x", u"Rk2.57x", u"DriverSetup=Model=Rk6.52x", "Rk6.52x"},
        {u"", u"Rk2.57x", u"Simulate=false", "Rk2.57x"},
        {u"", nullptr, u"", "Qv2.52xx Series"},
    };
    for (const auto& c : cases) {
        DriverSession s = Session(u"S");
        s.driverSetup = c.sessionSetup;
        if (c.settingModel) {
            s.dataComponents.push_back(DataComponent::InitialSettings({DataComponent::String(u"Model", c.settingModel)}));
        }
        StoreData data;
        data.driverSessions.push_back(s);
        Install(data);
        driver->instrumentModel_.clear();
        ASSERT_EQ(Load(u"S", c.options), S_OK);
        EXPECT_EQ(Narrow(driver->instrumentModel_), c.model) << Narrow(c.options);
    }
}

// ---- failures --------------------------------------------------------------------------------

// A failure of a store call on an object that was found passes through with
// the store's HRESULT and error object; what was loaded before it stays.
TEST_F(ConfigStoreTest, InjectedFailuresPassThroughWithTheirResult)
{
    using Edit = std::function<void(StoreData&)>;
    const struct {
        const char* what;
        Edit inject;
        HRESULT hr;
        std::function<void(TestDriver&)> check;
    } cases[] = {
        {"virtual names item", [](StoreData& d) { d.driverSessions[0].failures["VirtualNames.Item"] = {DISP_E_BADINDEX, u"vn"}; },
         DISP_E_BADINDEX, nullptr},
        {"second virtual name's map-to",
         [](StoreData& d) { d.driverSessions[0].virtualNames[1].failures["MapTo"] = {E_ACCESSDENIED, u"mt"}; },
         E_ACCESSDENIED,
         [](TestDriver& t) {
             EXPECT_EQ(t.VirtualToPhysicalName(u"a2"), u"P2");  // the entries made so far stay
             EXPECT_EQ(t.virtualToPhysical_.Count(), 2u);
         }},
        {"range maximum",
         [](StoreData& d) { d.driverSessions[0].virtualNames[0].ranges[0].failures["Max"] = {E_UNEXPECTED, u"mx"}; },
         E_UNEXPECTED, nullptr},
        {"hardware asset", [](StoreData& d) { d.driverSessions[0].failures["HardwareAsset"] = {E_OUTOFMEMORY, u"ha"}; },
         E_OUTOFMEMORY, nullptr},
        {"resource descriptor",
         [](StoreData& d) { d.hardwareAssets[0].failures["IOResourceDescriptor"] = {E_FAIL, u"rd"}; }, E_FAIL,
         nullptr},
        {"simulate flag", [](StoreData& d) { d.driverSessions[0].failures["Simulate"] = {E_ABORT, u"sim"}; }, E_ABORT,
         [](TestDriver& t) {
             EXPECT_TRUE(t.flags_.recordCoercions);  // the flags before it are set
             EXPECT_FALSE(t.flags_.simulate);
         }},
        {"driver setup", [](StoreData& d) { d.driverSessions[0].failures["DriverSetup"] = {E_HANDLE, u"ds"}; },
         E_HANDLE, nullptr},
        {"setting value",
         [](StoreData& d) {
             d.driverSessions[0].dataComponents[0].components[1].failures["Value"] = {DISP_E_OVERFLOW, u"val"};
         },
         DISP_E_OVERFLOW,
         [](TestDriver& t) {
             Variant v;
             EXPECT_TRUE(t.GetInitialSetting(u"first", v.get()));  // stored before the failure
             EXPECT_NE(t.instrumentModel_, u"Rk2.57x");           // no model applied
         }},
        {"settings count",
         [](StoreData& d) { d.driverSessions[0].dataComponents[0].failures["DataComponents.Count"] = {E_FAIL, u"cnt"}; },
         E_FAIL, nullptr},
        {"session's module",
         [](StoreData& d) { d.driverSessions[0].failures["SoftwareModule"] = {E_ACCESSDENIED, u"sm"}; },
         E_ACCESSDENIED, nullptr},
        {"physical names item",
         [](StoreData& d) { d.softwareModules[0].failures["PhysicalNames.Item"] = {DISP_E_BADINDEX, u"pn"}; },
         DISP_E_BADINDEX, nullptr},
        {"physical name's repeated capability",
         [](StoreData& d) { d.softwareModules[0].physicalNames[1].failures["RCName"] = {E_FAIL, u"rc"}; }, E_FAIL,
         [](TestDriver& t) { EXPECT_EQ(t.QualifyPhysicalName(u"Out", u"1"), u"Out!!1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreData data;
        data.hardwareAssets.push_back({u"Rack", u"PXI0::CARDS", {}});
        data.softwareModules.push_back(Module());
        DriverSession s = Session(u"S");
        s.simulate = false;
        s.recordCoercions = true;
        s.hardwareAsset = u"Rack";
        s.softwareModule = u"Korvanix";
        s.virtualNames = {{u"A", u"P", {{1, 2, 1, {}}}, {}}, {u"B", u"Q", {}, {}}};
        s.dataComponents.push_back(DataComponent::InitialSettings(
            {DataComponent::Real(u"First", 1.0), DataComponent::Integer(u"Second", 2),
             DataComponent::String(u"Model", u"Rk2.57x")}));
        data.driverSessions.push_back(s);
        c.inject(data);
        Install(data);
        auto fresh = TestDriver::Create();
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->Initialize(Bstr(u"S"), VARIANT_FALSE, VARIANT_FALSE, Bstr(u"")), c.hr);
        // The error object is the store's own, not a message of the driver.
        const auto error = TakeThreadError();
        EXPECT_EQ(error.source, "IviConfigServer");
        EXPECT_FALSE(fresh->IsInitialized());
        if (c.check) {
            c.check(*fresh);
        }
    }
}

// Only a server that is not installed means "no store".
TEST_F(ConfigStoreTest, NotInstalledMeansNoStore)
{
    kvx::ivicfg::UnregisterServer();
    ComPtr<IIviConfigStore> store;
    EXPECT_EQ(driver->OpenConfigStore(store), S_FALSE);
    EXPECT_FALSE(store);
    ASSERT_EQ(Init(u"PXI0::CARDS", u"Simulate=true,DriverSetup=Model=Rk2.52x"), S_OK);
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "PXI0::CARDS");
    EXPECT_EQ(Narrow(driver->logicalName_), "");
    EXPECT_EQ(Narrow(driver->instrumentModel_), "Rk2.52x");
    EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(ConfigStoreTest, AnInstalledStoreThatCannotBeReadFailsWithItsText)
{
    StoreData data;
    data.driverSessions.push_back(Session(u"S"));
    struct Case {
        const char* what;
        std::function<void()> arrange;
        ServerOptions options;
        std::string detail;
    };
    const std::string bad = dir.file("bad.xml");
    std::ofstream(bad) << "<IviConfigStore>\n<DriverSession name=\"S\" simulate=\"maybe\"/>\n</IviConfigStore>\n";
    const auto useFile = [](const std::string& path) {
        return [path]() {
            ASSERT_EQ(kvx::ivicfg::SetProcessDefaultLocation(kvx::ToWide(path)), ERROR_SUCCESS);
        };
    };
    const auto installed = [this, data]() { Install(data); };
    const std::vector<Case> cases = {
        {"malformed store", useFile(bad), {},
         "The configuration store cannot be read: " + bad +
             ", line 2: \"simulate\" is not true, false, 1 or 0: \"maybe\""},
        {"missing file", useFile(dir.file("gone.xml")), {},
         "The configuration store cannot be read: " + dir.file("gone.xml") + ": cannot open the file"},
        {"no location", []() {}, {},
         "The master location of the IVI Configuration Store is not set."},
        {"creation", installed, {{{"Create", {E_OUTOFMEMORY, u"cannot create"}}}}, "cannot create"},
        {"run", installed, {{{"Run", {E_ACCESSDENIED, u"cannot run"}}}}, "cannot run"},
        {"store interface", installed, {{{"StoreInterface", {E_FAIL, u""}}}},
         "The IVI Configuration Store failed with 0x80004002."},
        {"process-default location", installed, {{{"ProcessDefaultLocation", {E_FAIL, u"pdl"}}}}, "pdl"},
        {"deserialize", installed, {{{"Deserialize", {E_ACCESSDENIED, u"locked"}}}}, "locked"},
        {"session look-up", installed, {{{"GetDriverSession", {E_OUTOFMEMORY, u"lookup broke"}}}},
         "lookup broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::ivicfg::RegisterServer(c.options);
        kvx::ivicfg::SetProcessDefaultLocation(u"");
        c.arrange();
        auto fresh = TestDriver::Create();
        ASSERT_NE(fresh, nullptr);
        // The session asks for simulation; the store's failure must stop
        // Initialize before anything is opened.
        EXPECT_EQ(fresh->Initialize(Bstr(u"S"), VARIANT_FALSE, VARIANT_FALSE, Bstr(u"Simulate=true")),
                  kUnrecoverable);
        const std::string text = ErrorText();
        EXPECT_EQ(text.rfind("Korvanix: Unrecoverable failure.\r\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
        EXPECT_FALSE(fresh->IsInitialized());
        EXPECT_FALSE(fresh->flags_.simulate);
    }
}

TEST_F(ConfigStoreTest, LookUpsThatFailForOtherReasonsThanNotFoundAreMessageTwo)
{
    const struct {
        const char* what;
        std::function<void(StoreData&)> inject;
        const char* resource;
        const char* detail;
    } cases[] = {
        {"software modules", [](StoreData& d) { d.failures["SoftwareModules"] = {E_FAIL, u"no list"}; }, "Nobody",
         "no list"},
        {"software module item", [](StoreData& d) { d.failures["SoftwareModules.Item"] = {E_FAIL, u"no item"}; },
         "Nobody", "no item"},
        {"session components", [](StoreData& d) { d.driverSessions[0].failures["DataComponents"] = {E_FAIL, u"dc"}; },
         "S", "dc"},
        {"session settings item",
         [](StoreData& d) { d.driverSessions[0].failures["DataComponents.Item"] = {E_FAIL, u"dci"}; }, "S", "dci"},
        {"module settings item",
         [](StoreData& d) { d.softwareModules[0].failures["DataComponents.Item"] = {E_FAIL, u"mdci"}; }, "Nobody",
         "mdci"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreData data;
        data.softwareModules.push_back(Module());
        data.driverSessions.push_back(Session(u"S"));
        c.inject(data);
        Install(data);
        EXPECT_EQ(Load(kvx::ToWide(c.resource).c_str(), u"Simulate=true"), kUnrecoverable);
        EXPECT_EQ(ErrorText(), std::string("Korvanix: Unrecoverable failure.\r\n") + c.detail);
    }
}

TEST_F(ConfigStoreTest, MasterLocationServesWhenNoProcessDefaultIsSet)
{
    StoreData data;
    data.driverSessions.push_back(Session(u"S"));
    WString error;
    ASSERT_EQ(kvx::ivicfg::WriteStoreFile(data, dir.file("master.xml"), error), S_OK);
    ASSERT_EQ(kvx::ivicfg::SetMasterLocation(kvx::ToWide(dir.file("master.xml"))), ERROR_SUCCESS);
    ASSERT_EQ(Load(u"S"), S_OK);
    EXPECT_EQ(Narrow(driver->logicalName_), "S");
    EXPECT_TRUE(driver->flags_.simulate);

    // A process-default location wins over the master.
    StoreData other;
    other.driverSessions.push_back(Session(u"T"));
    Install(other);
    EXPECT_EQ(Load(u"S", u"Simulate=true"), kUnrecoverable);
    EXPECT_EQ(ErrorText(), kModuleNotLoaded);
    EXPECT_EQ(Load(u"T"), S_OK);
}

TEST_F(ConfigStoreTest, TheExampleStoreInitializesItsSimulationSession)
{
    const char* source = std::getenv("KVX_TEST_SOURCE_DIR");
    const std::string root = source ? std::string(source)
                                    : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
    ASSERT_EQ(kvx::ivicfg::SetProcessDefaultLocation(kvx::ToWide(root + "/ivicfg/example-store.xml")), ERROR_SUCCESS);
    ASSERT_EQ(Init(u"KorvanixSim"), S_OK);
    EXPECT_TRUE(driver->flags_.simulate);
    EXPECT_EQ(Narrow(driver->instrumentModel_), "Rk2.57x");
    EXPECT_EQ(Physical(u"out2"), "Channel2");
    ASSERT_EQ(driver->Close(), S_OK);

    ASSERT_EQ(Load(u"KorvanixCards"), S_OK);
    EXPECT_FALSE(driver->flags_.simulate);
    EXPECT_EQ(Narrow(driver->ioResourceDescriptor_), "PXI0::CARDS");
    EXPECT_EQ(Physical(u"Main"), "Channel1");
}

}  // namespace
