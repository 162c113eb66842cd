/*
 * Drives the configuration store server through its COM interfaces, as a client would, and checks
 * results, error texts and object lifetimes. SampleStore builds the contents that most tests
 * share; the fixture writes them to a temporary file, records that file as the process-default
 * location, creates the store object and has it load the file. A test then walks from the store to
 * a session, its collections and their items, and compares what it reads with the sample. The
 * class must be registered before the store is created, and the file installed before Open. The
 * tests at the end register a server library in the registry instead of a class of the process.
 */
#include "ivicfg/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cocreate.h"
#include "platform/owners.h"
#include "testing/test_support.h"

namespace kvx::ivicfg {
namespace {

using kvx::testing::ScopedRegistry;
using kvx::testing::TakeThreadError;
using kvx::testing::TempDir;

// Makes a position for get_Item. Positions count from 1, so Index(2) asks for the second item.
Variant Index(LONG i)
{
    Variant v;
    v.get().vt = VT_I4;
    v.get().lVal = i;
    return v;
}

// Makes a name for get_Item. SysAllocString copies the text into a BSTR, as VT_BSTR demands; a
// plain character pointer lacks the length prefix that BSTR functions rely on.
Variant Name(const OLECHAR* name)
{
    Variant v;
    v.get().vt = VT_BSTR;
    v.get().bstrVal = SysAllocString(name);
    return v;
}

// Calls a BSTR getter through a member pointer, so one helper serves the string properties of
// different interfaces. A failed call is recorded but does not stop the test. The object must not
// be null, as it is dereferenced unchecked.
template <class T, class M>
WString ReadString(T* object, M method)
{
    Bstr value;
    EXPECT_EQ((object->*method)(value.Out()), S_OK);
    return value.Str();
}

// The tests reach into this store by position as well as by name: MyFgen is session 1 and Bare
// session 2, and the initial settings of MyFgen stand in the order String, Integer, Real, Boolean,
// Structure, APIReference. Adding or moving entries means changing the counts and indexes in the
// tests below.
StoreData SampleStore()
{
    StoreData data;
    data.hardwareAssets.push_back({OLESTR("Rack"), OLESTR("PXI0::CARDS"), {}});
    SoftwareModule module;
    module.name = OLESTR("Korvanix");
    // Both names share the RCName, so only the name tells the second item from the first.
    module.physicalNames = {{OLESTR("Channel1"), OLESTR("Channel"), {}}, {OLESTR("Channel2"), OLESTR("Channel"), {}}};
    module.dataComponents.push_back(DataComponent::InitialSettings({DataComponent::String(OLESTR("Model"),
                                                                                          OLESTR("Rk2.57x"))}));
    data.softwareModules.push_back(module);
    DriverSession session;
    session.name = OLESTR("MyFgen");
    // Asset and module are linked by name. Both must be in the store, since a file whose session
    // names a missing one is refused on reading.
    session.hardwareAsset = OLESTR("Rack");
    session.softwareModule = OLESTR("Korvanix");
    // Simulate and range check are set against their defaults, so a value lost on the way through
    // the file would show.
    session.simulate = true;
    session.rangeCheck = false;
    session.driverSetup = OLESTR("Model=Rk6.57x");
    // The range holds min 1, max 2 and starting physical index 5. The three numbers differ, so a
    // getter that returned a neighbouring field would be caught.
    session.virtualNames.push_back({OLESTR("Ch"), OLESTR("Channel"), {{1, 2, 5, {}}}, {}});
    session.dataComponents.push_back(DataComponent::InitialSettings({
        DataComponent::String(OLESTR("S"), OLESTR("text")),
        DataComponent::Integer(OLESTR("I"), -12),
        DataComponent::Real(OLESTR("R"), 2.5),
        DataComponent::Boolean(OLESTR("B"), true),
        DataComponent::Structure(OLESTR("T"), {DataComponent::Integer(OLESTR("Inner"), 1)}),
        DataComponent::APIReference(OLESTR("A"), OLESTR("IviFgen")),
    }));
    data.driverSessions.push_back(session);
    // Has a name and nothing else; it stands for a session with no asset and no module.
    DriverSession bare;
    bare.name = OLESTR("Bare");
    data.driverSessions.push_back(bare);
    return data;
}

// Gives each test a registry and a folder of its own. The usual order is RegisterServer, Install,
// Open, Session; a test that needs no contents can stop at Create.
class ServerTest : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, so a class registered by one test is not still there for
    // the next; NotRegisteredMeansNotInstalled relies on that. The result is ignored because a
    // test may have unregistered the server already, which gives S_FALSE here.
    void TearDown() override { UnregisterServer(); }

    // Writes data as the process-default store.
    std::string Install(const StoreData& data, const std::string& name = "store.xml")
    {
        // The name parameter lets a test put a second store beside the first without overwriting
        // it.
        const std::string path = dir_.file(name);
        WString error;
        EXPECT_EQ(WriteStoreFile(data, path, error), S_OK) << ToNarrow(error);
        // Open asks the store for this location, so it has to be set before. Installing a second
        // file moves the location to that file.
        EXPECT_EQ(SetProcessDefaultLocation(ToWide(path)), ERROR_SUCCESS);
        return path;
    }

    // The client's way in: create, run, ask for the store interface.
    HRESULT Create(ComPtr<IIviConfigStore>& store)
    {
        // Each step can fail on its own, and the first failing result is handed back unchanged, so
        // a test can tell a class that is not registered from a failed run or a missing interface.
        ComPtr<IUnknown> unknown;
        KVX_RETURN_IF_FAILED(CoCreateInstance(CLSID_IviConfigStore, nullptr, 23, IID_IUnknown, unknown.OutVoid()));
        // An injected "Run" failure surfaces at this step, after the object has been created.
        KVX_RETURN_IF_FAILED(OleRun(unknown.get()));
        return unknown->QueryInterface(IID_IIviConfigStore, store.OutVoid());
    }

    // Loads the store from the location that the store itself reports, so the registry lookup is
    // exercised along with the load. It returns null if creation failed. A failed load is only
    // recorded, and the store is returned all the same.
    ComPtr<IIviConfigStore> Open()
    {
        ComPtr<IIviConfigStore> store;
        EXPECT_EQ(Create(store), S_OK);
        if (!store) {
            return store;
        }
        Bstr location;
        EXPECT_EQ(store->get_ProcessDefaultLocation(location.Out()), S_OK);
        EXPECT_EQ(store->Deserialize(location), S_OK);
        return store;
    }

    // A session that is not found is recorded as a failure and comes back null, without ending the
    // test.
    ComPtr<IIviDriverSession> Session(IIviConfigStore* store, const OLECHAR* name)
    {
        ComPtr<IIviDriverSession> session;
        EXPECT_EQ(store->GetDriverSession(Bstr(name), session.Out()), S_OK);
        return session;
    }

    // The registry is backed by a file, and File() gives its path. A test that points the registry
    // elsewhere needs that path to put it back.
    ScopedRegistry registry_;
    TempDir dir_;
};

// Takes the class from unregistered to registered and back. The second UnregisterServer finds
// nothing to remove and says so with S_FALSE, which is still a success code, so a FAILED() check
// would not notice it.
TEST_F(ServerTest, NotRegisteredMeansNotInstalled)
{
    ComPtr<IIviConfigStore> store;
    EXPECT_EQ(Create(store), REGDB_E_CLASSNOTREG);
    RegisterServer();
    EXPECT_EQ(Create(store), S_OK);
    EXPECT_EQ(UnregisterServer(), S_OK);
    EXPECT_EQ(UnregisterServer(), S_FALSE);
    // A second pointer is used because store must go on holding the object made while the class
    // was registered.
    ComPtr<IIviConfigStore> again;
    EXPECT_EQ(Create(again), REGDB_E_CLASSNOTREG);
    // An object created before stays usable.
    Bstr location;
    EXPECT_EQ(store->get_ActualLocation(location.Out()), S_OK);
}

// The outer object only serves as a controlling unknown that is not null. IID_IUnknown is the one
// interface COM allows to be asked for when aggregating, so the refusal cannot be put down to the
// interface requested.
TEST_F(ServerTest, RefusesAggregation)
{
    RegisterServer();
    ComPtr<IIviConfigStore> outer;
    ASSERT_EQ(Create(outer), S_OK);
    ComPtr<IUnknown> inner;
    EXPECT_EQ(CoCreateInstance(CLSID_IviConfigStore, outer.get(), CLSCTX_ALL, IID_IUnknown, inner.OutVoid()),
              CLASS_E_NOAGGREGATION);
}

// The store object is created before the locations are set and still reports the new values, so
// the getters must read the registry at each call rather than once at creation. An unset process
// default is answered with S_OK, whereas an unset master location is an error with a text.
TEST_F(ServerTest, LocationsComeFromTheRegistry)
{
    RegisterServer();
    ComPtr<IIviConfigStore> store;
    ASSERT_EQ(Create(store), S_OK);
    Bstr location;
    EXPECT_EQ(store->get_ProcessDefaultLocation(location.Out()), S_OK);
    EXPECT_EQ(location.Str(), OLESTR(""));
    EXPECT_EQ(store->get_MasterLocation(location.Out()), IVICFG_E_NO_LOCATION);
    EXPECT_NE(TakeThreadError().description.find("master location"), std::string::npos);

    ASSERT_EQ(SetMasterLocation(OLESTR("/etc/ivi/master.xml")), ERROR_SUCCESS);
    ASSERT_EQ(SetProcessDefaultLocation(OLESTR("/home/me/store.xml")), ERROR_SUCCESS);
    EXPECT_EQ(ReadString(store.get(), &IIviConfigStore::get_MasterLocation), OLESTR("/etc/ivi/master.xml"));
    EXPECT_EQ(ReadString(store.get(), &IIviConfigStore::get_ProcessDefaultLocation), OLESTR("/home/me/store.xml"));
    // Reads the value past the getters, which shows that the setter used the key and value name
    // under which other readers of the registry will look, and not some place known to the server
    // alone.
    WString raw;
    EXPECT_EQ(registry::QueryString(HKEY_LOCAL_MACHINE, kServerKey, kMasterLocationValue, &raw), ERROR_SUCCESS);
    EXPECT_EQ(raw, OLESTR("/etc/ivi/master.xml"));

    // The second call meets the state the first one left and must succeed just the same.
    ASSERT_EQ(SetProcessDefaultLocation(OLESTR("")), ERROR_SUCCESS);
    ASSERT_EQ(SetProcessDefaultLocation(OLESTR("")), ERROR_SUCCESS);
    EXPECT_EQ(ReadString(store.get(), &IIviConfigStore::get_ProcessDefaultLocation), OLESTR(""));
}

TEST_F(ServerTest, AnUnreadableRegistryIsNamedInTheError)
{
    RegisterServer();
    ComPtr<IIviConfigStore> store;
    ASSERT_EQ(Create(store), S_OK);
    // A folder in place of the registry file makes reading fail even for a root user, for whom
    // withdrawn file permissions would have no effect.
    const std::string folder = dir_.file("registry-folder");
    std::filesystem::create_directories(folder);
    registry::UseFile(folder);
    Bstr location;
    // ERROR_ACCESS_DENIED is 5, so the expected result is 0x80070005, the same value as
    // E_ACCESSDENIED.
    EXPECT_EQ(store->get_ProcessDefaultLocation(location.Out()), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(TakeThreadError().description,
              "The registry value ProcessDefaultLocation cannot be read: the registry file " + folder +
                  " is a directory.");
    // UseFile stays in force after this test body, so without this line later registry access
    // would still meet the folder.
    registry::UseFile(registry_.File());
}

// Follows every link that starts at a session: to the asset, to the module and its physical names,
// and to the virtual names and their ranges.
TEST_F(ServerTest, DeserializeLoadsTheWholeObjectModel)
{
    RegisterServer();
    const std::string path = Install(SampleStore());
    ComPtr<IIviConfigStore> store = Open();
    ASSERT_TRUE(store);
    // The actual location is the path that was given to Deserialize, not a separate setting.
    EXPECT_EQ(ReadString(store.get(), &IIviConfigStore::get_ActualLocation), ToWide(path));

    ComPtr<IIviDriverSession> session = Session(store.get(), OLESTR("MyFgen"));
    ASSERT_TRUE(session);
    EXPECT_EQ(ReadString(session.get(), &IIviDriverSession::get_Name), OLESTR("MyFgen"));
    EXPECT_EQ(ReadString(session.get(), &IIviDriverSession::get_DriverSetup), OLESTR("Model=Rk6.57x"));
    // Pairs each flag's getter with its expected value. The sample sets only RangeCheck and
    // Simulate; the other four show the defaults.
    const struct {
        HRESULT (STDMETHODCALLTYPE IIviDriverSession::*get)(VARIANT_BOOL*);
        VARIANT_BOOL expected;
    } flags[] = {
        {&IIviDriverSession::get_Cache, VARIANT_TRUE},
        {&IIviDriverSession::get_InterchangeCheck, VARIANT_FALSE},
        {&IIviDriverSession::get_QueryInstrStatus, VARIANT_FALSE},
        {&IIviDriverSession::get_RangeCheck, VARIANT_FALSE},
        {&IIviDriverSession::get_RecordCoercions, VARIANT_FALSE},
        {&IIviDriverSession::get_Simulate, VARIANT_TRUE},
    };
    for (const auto& f : flags) {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that returns S_OK
        // without writing its result fails whichever value is expected.
        VARIANT_BOOL value = 7;
        EXPECT_EQ((session.get()->*f.get)(&value), S_OK);
        EXPECT_EQ(value, f.expected);
    }

    ComPtr<IIviHardwareAsset> asset;
    ASSERT_EQ(session->get_HardwareAsset(asset.Out()), S_OK);
    ASSERT_TRUE(asset);
    EXPECT_EQ(ReadString(asset.get(), &IIviHardwareAsset::get_IOResourceDescriptor), OLESTR("PXI0::CARDS"));

    ComPtr<IIviSoftwareModule> module;
    ASSERT_EQ(session->get_SoftwareModule(module.Out()), S_OK);
    ASSERT_TRUE(module);
    ComPtr<IIviPhysicalNameCollection> physical;
    ASSERT_EQ(module->get_PhysicalNames(physical.Out()), S_OK);
    LONG count = 0;
    EXPECT_EQ(physical->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    ComPtr<IIviPhysicalName> second;
    // The Variant is a temporary that lives until the end of the full expression, so the pointer
    // from ptr() stays valid during the call.
    ASSERT_EQ(physical->get_Item(*Index(2).ptr(), second.Out()), S_OK);
    EXPECT_EQ(ReadString(second.get(), &IIviPhysicalName::get_Name), OLESTR("Channel2"));
    EXPECT_EQ(ReadString(second.get(), &IIviPhysicalName::get_RCName), OLESTR("Channel"));

    ComPtr<IIviVirtualNameCollection> names;
    ASSERT_EQ(session->get_VirtualNames(names.Out()), S_OK);
    ComPtr<IIviVirtualName> ch;
    ASSERT_EQ(names->get_Item(*Name(OLESTR("Ch")).ptr(), ch.Out()), S_OK);
    EXPECT_EQ(ReadString(ch.get(), &IIviVirtualName::get_MapTo), OLESTR("Channel"));
    ComPtr<IIviVirtualRangeCollection> ranges;
    ASSERT_EQ(ch->get_VirtualRanges(ranges.Out()), S_OK);
    ComPtr<IIviVirtualRange> range;
    ASSERT_EQ(ranges->get_Item(*Index(1).ptr(), range.Out()), S_OK);
    LONG min = 0, max = 0, start = 0;
    EXPECT_EQ(range->get_Min(&min), S_OK);
    EXPECT_EQ(range->get_Max(&max), S_OK);
    EXPECT_EQ(range->get_StartingPhysicalIndex(&start), S_OK);
    EXPECT_EQ(min, 1);
    EXPECT_EQ(max, 2);
    EXPECT_EQ(start, 5);

    // A session without asset or module answers null.
    ComPtr<IIviDriverSession> bare = Session(store.get(), OLESTR("Bare"));
    ASSERT_TRUE(bare);
    // Until here asset and module held the objects of MyFgen. A missing link is a success with a
    // null pointer, so a client has to test the pointer as well as the result.
    EXPECT_EQ(bare->get_HardwareAsset(asset.Out()), S_OK);
    EXPECT_FALSE(asset);
    EXPECT_EQ(bare->get_SoftwareModule(module.Out()), S_OK);
    EXPECT_FALSE(module);
}

// Each component must answer for the interface of its own kind and refuse the other five. The
// component that holds them is itself a Structure, so the test has to go through IIviStructure to
// reach its members.
TEST_F(ServerTest, DataComponentsOfferTheTypedInterfaceOfTheirKindOnly)
{
    RegisterServer();
    Install(SampleStore());
    ComPtr<IIviConfigStore> store = Open();
    ComPtr<IIviDriverSession> session = Session(store.get(), OLESTR("MyFgen"));
    ComPtr<IIviDataComponentCollection> components;
    ASSERT_EQ(session->get_DataComponents(components.Out()), S_OK);
    ComPtr<IIviDataComponent> settings;
    // SampleStore never spells out this name; DataComponent::InitialSettings supplies it.
    ASSERT_EQ(components->get_Item(*Name(OLESTR("Configurable Initial Settings")).ptr(), settings.Out()), S_OK);
    ComPtr<IIviStructure> structure;
    ASSERT_EQ(settings->QueryInterface(IID_IIviStructure, structure.OutVoid()), S_OK);
    ComPtr<IIviDataComponentCollection> items;
    ASSERT_EQ(structure->get_DataComponents(items.Out()), S_OK);
    LONG count = 0;
    ASSERT_EQ(items->get_Count(&count), S_OK);
    // Must stop the test when it fails, because the loop uses the count to index tables of six
    // entries.
    ASSERT_EQ(count, 6);

    // Both tables follow the order of the settings in SampleStore. Component i belongs to entry i
    // - 1, so component 2, the Integer, is checked against index 1.
    const IID typed[] = {IID_IIviString,  IID_IIviInteger,   IID_IIviReal,
                         IID_IIviBoolean, IID_IIviStructure, IID_IIviAPIReference};
    const OLECHAR* typeNames[] = {OLESTR("String"),  OLESTR("Integer"),   OLESTR("Real"),
                                  OLESTR("Boolean"), OLESTR("Structure"), OLESTR("APIReference")};
    for (LONG i = 1; i <= count; ++i) {
        SCOPED_TRACE(i);
        // Passes the position as VT_INT, while Index uses VT_I4; the collection must take both.
        Variant index;
        index.get().vt = VT_INT;
        index.get().intVal = i;
        ComPtr<IIviDataComponent> item;
        ASSERT_EQ(items->get_Item(*index.ptr(), item.Out()), S_OK);
        EXPECT_EQ(ReadString(item.get(), &IIviDataComponent::get_Type), typeNames[i - 1]);
        for (size_t k = 0; k < std::size(typed); ++k) {
            ComPtr<IUnknown> itf;
            // For i = 3 only k = 2, IIviReal, may succeed; the other five must give E_NOINTERFACE.
            EXPECT_EQ(item->QueryInterface(typed[k], itf.OutVoid()), k == size_t(i - 1) ? S_OK : E_NOINTERFACE);
        }
    }

    // item is reused for each lookup below. The typed pointers hold references of their own, so
    // they stay usable when item moves on to the next component.
    ComPtr<IIviDataComponent> item;
    ComPtr<IIviString> s;
    ASSERT_EQ(items->get_Item(*Index(1).ptr(), item.Out()), S_OK);
    ASSERT_EQ(item->QueryInterface(IID_IIviString, s.OutVoid()), S_OK);
    EXPECT_EQ(ReadString(s.get(), &IIviString::get_Value), OLESTR("text"));
    ComPtr<IIviInteger> n;
    ASSERT_EQ(items->get_Item(*Index(2).ptr(), item.Out()), S_OK);
    ASSERT_EQ(item->QueryInterface(IID_IIviInteger, n.OutVoid()), S_OK);
    LONG integer = 0;
    EXPECT_EQ(n->get_Value(&integer), S_OK);
    EXPECT_EQ(integer, -12);
    ComPtr<IIviReal> r;
    ASSERT_EQ(items->get_Item(*Index(3).ptr(), item.Out()), S_OK);
    ASSERT_EQ(item->QueryInterface(IID_IIviReal, r.OutVoid()), S_OK);
    double real = 0;
    EXPECT_EQ(r->get_Value(&real), S_OK);
    // 2.5 has an exact binary form, so it can be compared without a tolerance.
    EXPECT_EQ(real, 2.5);
    ComPtr<IIviBoolean> b;
    ASSERT_EQ(items->get_Item(*Index(4).ptr(), item.Out()), S_OK);
    ASSERT_EQ(item->QueryInterface(IID_IIviBoolean, b.OutVoid()), S_OK);
    VARIANT_BOOL boolean = 0;
    EXPECT_EQ(b->get_Value(&boolean), S_OK);
    EXPECT_EQ(boolean, VARIANT_TRUE);
    ComPtr<IIviAPIReference> a;
    // The walk goes from position 4 to 6 because 5 is the Structure, which has members instead of
    // a value.
    ASSERT_EQ(items->get_Item(*Index(6).ptr(), item.Out()), S_OK);
    ASSERT_EQ(item->QueryInterface(IID_IIviAPIReference, a.OutVoid()), S_OK);
    EXPECT_EQ(ReadString(a.get(), &IIviAPIReference::get_PublishedAPIName), OLESTR("IviFgen"));
}

// An integer variant is taken as a position and a string variant as a name. A position out of
// range or an unknown name is "not found", whereas a variant of an unsupported type is a type
// mismatch.
TEST_F(ServerTest, CollectionItemsByPositionOrName)
{
    RegisterServer();
    Install(SampleStore());
    ComPtr<IIviConfigStore> store = Open();
    ComPtr<IIviDriverSessionCollection> sessions;
    ASSERT_EQ(store->get_DriverSessions(sessions.Out()), S_OK);

    // Each integer type has its own member in the VARIANT union, so the number goes to the one
    // that matches vt. VT_R8 falls into the last branch, where the stored number does not matter,
    // since the type alone is to be refused.
    auto variant = [](VARTYPE vt, LONG i) {
        Variant v;
        v.get().vt = vt;
        if (vt == VT_I2) {
            v.get().iVal = static_cast<SHORT>(i);
        } else if (vt == VT_INT) {
            v.get().intVal = i;
        } else {
            v.get().lVal = i;
        }
        return v;
    };
    // With two sessions, 1 and 2 are valid and 0, -1 and 3 lie just outside. "bare" differs from
    // "Bare" only in case, so it shows that names are matched exactly. A null name marks a case
    // that must fail.
    const struct {
        Variant index;
        HRESULT expected;
        const OLECHAR* name;
    } cases[] = {
        {variant(VT_I2, 1), S_OK, OLESTR("MyFgen")},      {variant(VT_I4, 2), S_OK, OLESTR("Bare")},
        {variant(VT_INT, 2), S_OK, OLESTR("Bare")},       {Name(OLESTR("Bare")), S_OK, OLESTR("Bare")},
        {variant(VT_I4, 0), IVICFG_E_NOT_FOUND, nullptr}, {variant(VT_I4, -1), IVICFG_E_NOT_FOUND, nullptr},
        {variant(VT_I4, 3), IVICFG_E_NOT_FOUND, nullptr}, {Name(OLESTR("bare")), IVICFG_E_NOT_FOUND, nullptr},
        {Name(OLESTR("")), IVICFG_E_NOT_FOUND, nullptr},  {variant(VT_R8, 1), DISP_E_TYPEMISMATCH, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.index.vt()));
        ComPtr<IIviDriverSession> session;
        EXPECT_EQ(sessions->get_Item(c.index.get(), session.Out()), c.expected);
        if (c.name) {
            ASSERT_TRUE(session);
            EXPECT_EQ(ReadString(session.get(), &IIviDriverSession::get_Name), c.name);
        } else {
            EXPECT_FALSE(session);
            // A bare HRESULT is not enough: each refusal must also leave error information on the
            // thread.
            EXPECT_TRUE(TakeThreadError().present);
        }
    }

    // Ranges have no names.
    ComPtr<IIviDriverSession> session = Session(store.get(), OLESTR("MyFgen"));
    ComPtr<IIviVirtualNameCollection> names;
    ASSERT_EQ(session->get_VirtualNames(names.Out()), S_OK);
    ComPtr<IIviVirtualName> ch;
    ASSERT_EQ(names->get_Item(*Index(1).ptr(), ch.Out()), S_OK);
    ComPtr<IIviVirtualRangeCollection> ranges;
    ASSERT_EQ(ch->get_VirtualRanges(ranges.Out()), S_OK);
    ComPtr<IIviVirtualRange> range;
    // The text "1" is not converted into a position. The collection refuses the string type
    // itself, so the result is a mismatch and not "not found".
    EXPECT_EQ(ranges->get_Item(*Name(OLESTR("1")).ptr(), range.Out()), DISP_E_TYPEMISMATCH);
}

TEST_F(ServerTest, MissingSessionIsNotFoundWithATextOfItsOwn)
{
    RegisterServer();
    Install(SampleStore());
    ComPtr<IIviConfigStore> store = Open();
    ComPtr<IIviDriverSession> session;
    // Drops any error left by earlier calls, so the text checked below can only come from
    // GetDriverSession.
    TakeThreadError();
    EXPECT_EQ(store->GetDriverSession(Bstr(OLESTR("Nobody")), session.Out()), IVICFG_E_NOT_FOUND);
    EXPECT_FALSE(session);
    const auto error = TakeThreadError();
    EXPECT_EQ(error.source, "IviConfigServer");
    EXPECT_EQ(error.description, "The configuration store has no driver session named \"Nobody\".");
    // A null name counts as a name that no session has, not as a bad argument.
    EXPECT_EQ(store->GetDriverSession(nullptr, session.Out()), IVICFG_E_NOT_FOUND);
}

// A failed load must change nothing: afterwards the session and the actual location still come
// from the first file.
TEST_F(ServerTest, UnreadableStoreKeepsTheContentsAndTellsWhy)
{
    RegisterServer();
    Install(SampleStore());
    ComPtr<IIviConfigStore> store = Open();
    const std::string bad = dir_.file("bad.xml");
    // The unknown element stands on the second line, which the error text must name. The stream is
    // a temporary and closes at the end of the statement, so the file is complete before
    // Deserialize opens it.
    std::ofstream(bad) << "<IviConfigStore>\n<Oops/>\n</IviConfigStore>\n";
    EXPECT_EQ(store->Deserialize(Bstr(ToWide(bad))), IVICFG_E_UNREADABLE);
    EXPECT_EQ(TakeThreadError().description,
              "The configuration store cannot be read: " + bad + ", line 2: unknown element <Oops>");
    EXPECT_EQ(store->Deserialize(Bstr(OLESTR(""))), IVICFG_E_UNREADABLE);
    // A null path is reported like any other unreadable store, not as a bad pointer.
    EXPECT_EQ(store->Deserialize(nullptr), IVICFG_E_UNREADABLE);
    EXPECT_TRUE(Session(store.get(), OLESTR("MyFgen")));
    EXPECT_EQ(ReadString(store.get(), &IIviConfigStore::get_ActualLocation), ToWide(dir_.file("store.xml")));
}

// Compares the file written by Install with the one written from the loaded objects, byte by byte.
// This holds only while the writer gives the same text for the same data and loading drops nothing
// that the writer puts out.
TEST_F(ServerTest, SerializeWritesWhatWasRead)
{
    RegisterServer();
    const std::string first = Install(SampleStore());
    ComPtr<IIviConfigStore> store = Open();
    const std::string second = dir_.file("copy.xml");
    ASSERT_EQ(store->Serialize(Bstr(ToWide(second))), S_OK);
    std::ifstream a(first), b(second);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
    // The folder "no" does not exist. The server does not create it but reports the path as
    // unwritable.
    EXPECT_EQ(store->Serialize(Bstr(ToWide(dir_.file("no/dir.xml")))), IVICFG_E_UNWRITABLE);
}

// A session that was handed out must keep the contents it came from. It therefore cannot point
// into the store's current data, which the second load replaces, nor depend on the client holding
// the store.
TEST_F(ServerTest, ObjectsOutliveTheStoreAndANewDeserialize)
{
    RegisterServer();
    Install(SampleStore());
    ComPtr<IIviConfigStore> store = Open();
    ComPtr<IIviDriverSession> session = Session(store.get(), OLESTR("MyFgen"));
    StoreData other;
    other.driverSessions.push_back({});
    other.driverSessions[0].name = OLESTR("Other");
    const std::string path = Install(other, "other.xml");
    ASSERT_EQ(store->Deserialize(Bstr(ToWide(path))), S_OK);
    // Gives up the test's reference to the store, so the read below has to work from the session
    // alone.
    store.Reset();
    EXPECT_EQ(ReadString(session.get(), &IIviDriverSession::get_DriverSetup), OLESTR("Model=Rk6.57x"));
}

// Failures of the server itself, as the options inject them.
TEST_F(ServerTest, ServerFailuresAreInjectedByMember)
{
    // Install sets the process default, and this makes the same file the master. Both need a
    // value, since an unset master location would fail by itself and hide which failure was
    // injected.
    ASSERT_EQ(SetMasterLocation(ToWide(Install(SampleStore()))), ERROR_SUCCESS);
    // The first three failures end Create itself; the last three let it succeed and affect only
    // the named member. A "StoreInterface" failure is injected as E_FAIL but reaches the client as
    // E_NOINTERFACE, hence the separate column for the result of Create.
    const struct {
        const char* member;
        HRESULT hr;
        HRESULT createResult;  // of Create(): creation, run, store interface
    } cases[] = {
        {"Create", E_OUTOFMEMORY, E_OUTOFMEMORY},  {"Run", E_ACCESSDENIED, E_ACCESSDENIED},
        {"StoreInterface", E_FAIL, E_NOINTERFACE}, {"ProcessDefaultLocation", E_UNEXPECTED, S_OK},
        {"MasterLocation", E_UNEXPECTED, S_OK},    {"Deserialize", E_ACCESSDENIED, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        ServerOptions options;
        options.failures[c.member] = {c.hr, OLESTR("server says no")};
        // Each round registers again without unregistering first. The expectations hold only if
        // the new options replace those of the round before.
        RegisterServer(options);
        ComPtr<IIviConfigStore> store;
        ASSERT_EQ(Create(store), c.createResult);
        if (FAILED(c.createResult)) {
            continue;
        }
        Bstr location;
        // The calls run one after the other before the error is looked at. When
        // ProcessDefaultLocation is the one that fails, two successful calls follow it, so a
        // success must not clear the thread's error information.
        const HRESULT processDefault = store->get_ProcessDefaultLocation(location.Out());
        const HRESULT master = store->get_MasterLocation(location.Out());
        const HRESULT deserialize = store->Deserialize(Bstr(ToWide(dir_.file("store.xml"))));
        const std::string member = c.member;
        EXPECT_EQ(processDefault, member == "ProcessDefaultLocation" ? c.hr : S_OK);
        EXPECT_EQ(deserialize, member == "Deserialize" ? c.hr : S_OK);
        EXPECT_EQ(master, member == "MasterLocation" ? c.hr : S_OK);
        EXPECT_EQ(TakeThreadError().description, "server says no");
    }
}

// Failures of the objects, as a store file injects them.
TEST_F(ServerTest, ObjectFailuresComeFromTheStoreFile)
{
    RegisterServer();
    StoreData data = SampleStore();
    // A failure is keyed by member name on the object that has the member. For a collection the
    // key is the collection's name plus ".Item", set on the owner: VirtualNames.Item on the
    // session, SoftwareModules.Item on the store.
    data.driverSessions[0].failures["Simulate"] = {E_UNEXPECTED, OLESTR("simulate broke")};
    data.driverSessions[0].failures["VirtualNames.Item"] = {DISP_E_BADINDEX, OLESTR("")};
    // dataComponents[0] is the initial settings structure and components[1] its second member, the
    // Integer. The test reaches the same component through get_Item as position 2, since
    // collections count from 1.
    data.driverSessions[0].dataComponents[0].components[1].failures["Value"] = {E_ACCESSDENIED, OLESTR("")};
    data.failures["SoftwareModules.Item"] = {E_OUTOFMEMORY, OLESTR("no modules")};
    Install(data);
    ComPtr<IIviConfigStore> store = Open();
    ComPtr<IIviDriverSession> session = Session(store.get(), OLESTR("MyFgen"));

    VARIANT_BOOL flag = 0;
    EXPECT_EQ(session->get_Simulate(&flag), E_UNEXPECTED);
    EXPECT_EQ(TakeThreadError().description, "simulate broke");
    // Only the named getter fails; its neighbour on the same object keeps working.
    EXPECT_EQ(session->get_Cache(&flag), S_OK);

    ComPtr<IIviVirtualNameCollection> names;
    ASSERT_EQ(session->get_VirtualNames(names.Out()), S_OK);
    LONG count = 0;
    EXPECT_EQ(names->get_Count(&count), S_OK);
    ComPtr<IIviVirtualName> name;
    EXPECT_EQ(names->get_Item(*Index(1).ptr(), name.Out()), DISP_E_BADINDEX);
    // The text names the member by the same key under which the failure was set.
    EXPECT_EQ(TakeThreadError().description, "Injected failure of VirtualNames.Item.");

    ComPtr<IIviDataComponentCollection> components;
    ASSERT_EQ(session->get_DataComponents(components.Out()), S_OK);
    ComPtr<IIviDataComponent> settings;
    ASSERT_EQ(components->get_Item(*Index(1).ptr(), settings.Out()), S_OK);
    ComPtr<IIviStructure> structure;
    ASSERT_EQ(settings->QueryInterface(IID_IIviStructure, structure.OutVoid()), S_OK);
    ComPtr<IIviDataComponentCollection> items;
    ASSERT_EQ(structure->get_DataComponents(items.Out()), S_OK);
    ComPtr<IIviDataComponent> item;
    ASSERT_EQ(items->get_Item(*Index(2).ptr(), item.Out()), S_OK);
    ComPtr<IIviInteger> integer;
    ASSERT_EQ(item->QueryInterface(IID_IIviInteger, integer.OutVoid()), S_OK);
    LONG value = 0;
    // The component and its typed interface are handed out as usual; the failure shows only when
    // the value is read.
    EXPECT_EQ(integer->get_Value(&value), E_ACCESSDENIED);

    ComPtr<IIviSoftwareModuleCollection> modules;
    ASSERT_EQ(store->get_SoftwareModules(modules.Out()), S_OK);
    ComPtr<IIviSoftwareModule> module;
    // The module does exist, so the injected failure comes before the result of the lookup.
    EXPECT_EQ(modules->get_Item(*Name(OLESTR("Korvanix")).ptr(), module.Out()), E_OUTOFMEMORY);
    EXPECT_EQ(TakeThreadError().description, "no modules");
}

}  // namespace
}  // namespace kvx::ivicfg

namespace kvx::ivicfg {
namespace {

// A store registered in the registry is created from the server library that
// the registry names, with no class of the process's own, and reads the
// registered file; once unregistered, the class is not installed.
TEST(StoreRegistration, RegisteredStoreIsCreatedFromTheServerLibrary)
{
    testing::ScopedRegistry registry;
    testing::TempDir dir;
    const std::string path = dir.file("store.xml");
    WString error;
    ASSERT_EQ(WriteStoreFile(SampleStore(), path, error), S_OK) << ToNarrow(error);
    // Leaves an old process default in place, so RegisterStore has something to clear.
    ASSERT_EQ(SetProcessDefaultLocation(OLESTR("/stale/store.xml")), ERROR_SUCCESS);
    StoreData registered;
    // RegisterStore reads the store file as part of registering and hands its contents back, which
    // the size check below uses.
    ASSERT_EQ(RegisterStore(ToWide(KVX_IVICFG_SERVER_PATH), ToWide(path), registered, error), S_OK) << ToNarrow(error);
    EXPECT_EQ(registered.driverSessions.size(), SampleStore().driverSessions.size());
    Registration registration;
    ASSERT_EQ(ReadRegistration(registration, error), S_OK);
    EXPECT_EQ(ToNarrow(registration.serverLibrary), KVX_IVICFG_SERVER_PATH);
    EXPECT_EQ(ToNarrow(registration.masterLocation), path);
    EXPECT_EQ(registration.processDefaultLocation, OLESTR("")) << "the stale location would hide the store";
    // A class left in the process could answer CoCreateInstance below, and the test would pass
    // without the library being used.
    EXPECT_FALSE(com::IsClassRegistered(CLSID_IviConfigStore));

    ComPtr<IIviConfigStore> store;
    ASSERT_EQ(CoCreateInstance(CLSID_IviConfigStore, nullptr, CLSCTX_ALL, IID_IIviConfigStore, store.OutVoid()), S_OK);
    Bstr location;
    ASSERT_EQ(store->get_MasterLocation(location.Out()), S_OK);
    ASSERT_EQ(store->Deserialize(location), S_OK);
    ComPtr<IIviDriverSession> session;
    EXPECT_EQ(store->GetDriverSession(Bstr(OLESTR("MyFgen")), session.Out()), S_OK);
    // session still holds an object whose code lives in the server library, so unregistering must
    // not unload it before the test ends.
    store.Reset();

    EXPECT_EQ(UnregisterStore(error), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_IviConfigStore, nullptr, CLSCTX_ALL, IID_IIviConfigStore, store.OutVoid()),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(ReadRegistration(registration, error), S_OK);
    EXPECT_EQ(registration.serverLibrary + registration.masterLocation + registration.processDefaultLocation,
              OLESTR(""));
    // Removing the registration twice is a success with S_FALSE, in line with UnregisterServer.
    EXPECT_EQ(UnregisterStore(error), S_FALSE);
}

// A store file that cannot be read is named with its cause, and nothing is
// registered.
TEST(StoreRegistration, UnreadableStoreFileRegistersNothing)
{
    testing::ScopedRegistry registry;
    StoreData store;
    WString error;
    // The server path is the same one the test above registers with success, so the refusal comes
    // from the store file.
    EXPECT_EQ(RegisterStore(ToWide(KVX_IVICFG_SERVER_PATH), OLESTR("/nonexistent/store.xml"), store, error),
              IVICFG_E_UNREADABLE);
    // The words in parentheses are the system's message for a missing file and can differ between
    // platforms.
    EXPECT_EQ(ToNarrow(error), "/nonexistent/store.xml: cannot open the file (No such file or directory)");
    Registration registration;
    // Reading an empty registration is a success, not an error, so a caller has to look at the
    // values.
    ASSERT_EQ(ReadRegistration(registration, error), S_OK);
    EXPECT_EQ(registration.serverLibrary, OLESTR(""));
}

}  // namespace
}  // namespace kvx::ivicfg
