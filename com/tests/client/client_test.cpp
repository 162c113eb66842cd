// A client in a process of its own, as a test program is: it knows only the
// ProgID and the IVI interfaces, links only the platform library and reaches
// the driver through the registry.
//
// Natively each test registers a private copy of the driver library in a
// registry of its own. On Windows the tests run against the driver as the
// system's regsvr32 registered it, and the Unregistered tests run after
// unregistration with regsvr32 (the ctest fixtures of com/Windows.cmake order the runs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "com/KorvanixLib.h"
#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/environment.h"
#include "platform/errorinfo.h"
#include "platform/inproc_server.h"
#include "platform/libloader.h"
#include "platform/owners.h"
#include "platform/registry.h"
#include "platform/tests/unload.h"
#include "testing/messages.h"
#include "testing/test_support.h"

namespace kvx {
namespace {

// The path is relative to HKEY_CLASSES_ROOT and has no trailing backslash, so callers append a
// subkey with a leading one, as in ClassKey() + "\\InprocServer32".
WString ClassKey() { return OLESTR("CLSID\\") + GuidText(CLSID_Korvanix); }

// The default value (valueName null) or a named value of HKEY_CLASSES_ROOT\key;
// "<missing>" when there is none.
std::string ClassesValue(const WString& key, const OLECHAR* valueName = nullptr)
{
    WString value;
    // Each status other than ERROR_SUCCESS ends here, so an absent key and an absent value look
    // the same. The word appears in the message of a failed comparison, where an empty string
    // would tell nothing.
    if (registry::QueryString(HKEY_CLASSES_ROOT, key.c_str(), valueName, &value) != ERROR_SUCCESS) {
        return "<missing>";
    }
    return ToNarrow(value);
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        // The inner cast is needed because std::tolower is defined only for EOF and the values of
        // unsigned char; a negative char passed directly would be undefined behaviour.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The driver's registration as the client process finds it.
class Registration {
public:
#ifndef _WIN32
    // A private copy of the driver library, registered with its
    // DllRegisterServer in the test's own registry.
    Registration()
    {
        // The base name matters: ProgIdLeadsToTheServerLibrary expects the registered file name to
        // begin with "korvanix." after lowering its case.
        const std::filesystem::path target = registry_.Folder() / "drivers" / "Korvanix.so";
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(KVX_DRIVER_LIBRARY_PATH, target, std::filesystem::copy_options::overwrite_existing);
        copy_ = ToWide(target.string());
    }
    // Loads the copy, runs one export without arguments and lets the library go again, so
    // registration itself leaves no module reference behind. E_FAIL means the library did not
    // load, E_NOTIMPL that it lacks the export; any other value normally comes from the export.
    HRESULT Call(const char* exportName) const
    {
        HMODULE module = LoadLibraryW(copy_.c_str());
        if (!module) {
            return E_FAIL;
        }
        const auto entry = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(module, exportName));
        // The export must have returned before FreeLibrary, because its code lies in the module
        // that call may unload.
        const HRESULT hr = entry ? entry() : E_NOTIMPL;
        FreeLibrary(module);
        return hr;
    }
    HRESULT Register() const { return Call("DllRegisterServer"); }
    HRESULT Unregister() const { return Call("DllUnregisterServer"); }

private:
    kvx::testing::ScopedRegistry registry_;
    WString copy_;
#else
    // regsvr32 registered the driver before the program started, or
    // unregistered it before the Unregistered tests.
    HRESULT Register() const { return S_OK; }
    // Both calls succeed without doing anything here, so the fixtures can make the same assertions
    // on either platform while regsvr32 determines the real state.
    HRESULT Unregister() const { return S_OK; }
#endif
};

// The example card set (vcrd/example-cards.txt) for the simulated card
// library, which the driver reads on its first call into it.
void UseExampleCards()
{
    // The function returns void because the ASSERT macros leave through a plain return. A failure
    // ends this function only, and SetUp then continues with the test already marked as failed.
    const char* source = std::getenv("KVX_TEST_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "KVX_TEST_SOURCE_DIR names the source folder";
    const std::string cards = std::string(source) + "/vcrd/example-cards.txt";
    ASSERT_TRUE(SetEnvironmentValue("KORVANIX_CARDS", cards.c_str()));
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable is set before Register, the first step that loads the driver, so the card
        // set is named before the driver can call into the card library.
        UseExampleCards();
        ASSERT_EQ(registration_.Register(), S_OK);
        // The path comes from the registry and not from the build, so Loaded asks about the very
        // module that COM would load for this class.
        library_ = ToWide(ClassesValue(ClassKey() + OLESTR("\\InprocServer32")));
        // Each test must begin with the driver unloaded; otherwise the load and unload checks
        // would show what an earlier test left behind.
        ASSERT_FALSE(Loaded()) << ToNarrow(library_);
    }
    // Runs once the test body has ended and its local ComPtr objects have released what they held.
    // A driver still loaded after the unload request therefore points to a reference that outlived
    // the test.
    void TearDown() override
    {
        kvx::test::UnloadUnusedLibraries();
        EXPECT_FALSE(Loaded()) << "a test left an object of the driver";
    }

    // GetModuleHandleW adds no reference to the module, so asking does not itself keep the driver
    // loaded.
    bool Loaded() const { return GetModuleHandleW(library_.c_str()) != nullptr; }
    const WString& Library() const { return library_; }

    // Uses EXPECT because ASSERT cannot stand in a function that returns a value. When creation
    // fails the pointer comes back empty, so callers test it before the first use.
    static ComPtr<IIviDriver> CreateByProgId()
    {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(OLESTR("Korvanix.Korvanix"), &clsid), S_OK);
        ComPtr<IIviDriver> driver;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver, driver.OutVoid()), S_OK);
        return driver;
    }

    Registration registration_;

private:
    WString library_;
};

// ---- what the registration leaves in the registry ----------------------------------------------

struct RegistryRow {
    // Also becomes the last part of the test's name, so it must be unique among the rows and hold
    // only characters that GoogleTest accepts there.
    const char* name;
    WString key;
    const OLECHAR* valueName;  // null: the default value
    std::string expected;
};

// GoogleTest finds this operator through the type's namespace and prints the row's name in failure
// messages, where it would otherwise dump the bytes of the structure.
std::ostream& operator<<(std::ostream& out, const RegistryRow& row) { return out << row.name; }

class RegisteredValue : public ClientTest, public ::testing::WithParamInterface<RegistryRow> {};

TEST_P(RegisteredValue, IsWhatTheScriptsSay)
{
    EXPECT_EQ(ClassesValue(GetParam().key, GetParam().valueName), GetParam().expected);
}

// The comparison of values is case-sensitive, so the rows fix the letter case too: class and
// library identifiers are expected in lower case through Braced, AppID values as GuidText writes
// them.
std::string Braced(const GUID& guid) { return Lower(ToNarrow(GuidText(guid))); }

// A row named "ProgId" runs as Client/RegisteredValue.IsWhatTheScriptsSay/ProgId. The default
// value of InprocServer32 has no row because the path depends on where the library lies;
// ProgIdLeadsToTheServerLibrary examines it.
INSTANTIATE_TEST_SUITE_P(
    Client, RegisteredValue,
    ::testing::Values(
        RegistryRow{"ProgId", OLESTR("Korvanix.Korvanix"), nullptr, "Korvanix Class"},
        RegistryRow{"ProgIdCurVer", OLESTR("Korvanix.Korvanix\\CurVer"), nullptr, "Korvanix.Korvanix.1"},
        RegistryRow{"ProgIdClass", OLESTR("Korvanix.Korvanix\\CLSID"), nullptr, Braced(CLSID_Korvanix)},
        RegistryRow{"VersionedProgId", OLESTR("Korvanix.Korvanix.1"), nullptr, "Korvanix Class"},
        RegistryRow{"VersionedProgIdClass", OLESTR("Korvanix.Korvanix.1\\CLSID"), nullptr, Braced(CLSID_Korvanix)},
        RegistryRow{"Class", ClassKey(), nullptr, "Korvanix Class"},
        RegistryRow{"ClassAppId", ClassKey(), OLESTR("AppID"), ToNarrow(GuidText(APPID_Korvanix))},
        RegistryRow{"ClassProgId", ClassKey() + OLESTR("\\ProgID"), nullptr, "Korvanix.Korvanix.1"},
        RegistryRow{"ClassVersionIndependentProgId", ClassKey() + OLESTR("\\VersionIndependentProgID"), nullptr,
                    "Korvanix.Korvanix"},
        RegistryRow{"ThreadingModel", ClassKey() + OLESTR("\\InprocServer32"), OLESTR("ThreadingModel"), "Both"},
        RegistryRow{"ClassTypeLib", ClassKey() + OLESTR("\\TypeLib"), nullptr, Braced(LIBID_KorvanixLib)},
        RegistryRow{"AppId", OLESTR("AppID\\") + GuidText(APPID_Korvanix), nullptr, "KorvanixLib"},
        RegistryRow{"AppIdOfTheLibrary", OLESTR("AppID\\Korvanix.dll"), OLESTR("AppID"),
                    ToNarrow(GuidText(APPID_Korvanix))},
        RegistryRow{"TypeLibrary", OLESTR("TypeLib\\") + GuidText(LIBID_KorvanixLib) + OLESTR("\\1.0"), nullptr,
                    "IVI Korvanix 1.0 Type Library"}),
    [](const ::testing::TestParamInfo<RegistryRow>& info) { return std::string(info.param.name); });

TEST_F(ClientTest, ProgIdLeadsToTheServerLibrary)
{
    // Follows the keys by hand where CreateByProgId leaves it to CLSIDFromProgID:
    // "Korvanix.Korvanix" gives "Korvanix.Korvanix.1" through CurVer, and that key's CLSID subkey
    // gives the class.
    const WString current = ToWide(ClassesValue(OLESTR("Korvanix.Korvanix\\CurVer")));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(ToWide(ClassesValue(current + OLESTR("\\CLSID"))).c_str(), &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Korvanix);
    const std::filesystem::path server(ToNarrow(Library()));
    // Nine characters cover "korvanix" and the dot, which leaves the extension free to be .so or
    // .dll.
    EXPECT_EQ(Lower(server.filename().string()).substr(0, 9), "korvanix.");
    EXPECT_TRUE(std::filesystem::is_regular_file(server)) << server;
}

// ---- driving the driver ------------------------------------------------------------------------

struct Session {
    const char* name;
    const OLECHAR* resource;
    const OLECHAR* options;
    const char* manufacturer;
    // The count expected from get_Count after Initialize: 0 for the simulated session, 6 for the
    // session on the example card set.
    LONG channels;
};

std::ostream& operator<<(std::ostream& out, const Session& session) { return out << session.name; }

class DrivenClient : public ClientTest, public ::testing::WithParamInterface<Session> {};

TEST_P(DrivenClient, DrivesTheDriverThroughItsInterfacesAndUnloadsItAfterTheLastRelease)
{
    const Session& session = GetParam();
    ComPtr<IIviDriver> driver = CreateByProgId();
    ASSERT_TRUE(driver);
    EXPECT_TRUE(Loaded());
    // The two flags follow the IVI signature: no identity query, but a reset.
    ASSERT_EQ(driver->Initialize(Bstr(session.resource), VARIANT_FALSE, VARIANT_TRUE, Bstr(session.options)), S_OK);

    ComPtr<IIviFgen> fgen;
    ASSERT_EQ(driver->QueryInterface(IID_IIviFgen, fgen.OutVoid()), S_OK);
    ComPtr<IIviFgenOutput> output;
    ASSERT_EQ(fgen->get_Output(output.Out()), S_OK);
    LONG channels = 0;
    EXPECT_EQ(output->get_Count(&channels), S_OK);
    EXPECT_EQ(channels, session.channels);
    Bstr channel(OLESTR("Channel2"));
    // "Channel2" must be accepted in both sessions, even in the simulated one, where the count
    // just read is 0.
    EXPECT_EQ(output->put_Enabled(channel, VARIANT_TRUE), S_OK);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(output->get_Enabled(channel, &enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);

    ComPtr<IIviFgenStandardWaveform> standard;
    ASSERT_EQ(fgen->get_StandardWaveform(standard.Out()), S_OK);
    EXPECT_EQ(standard->Configure(channel, 1, 2.0, 0.5, 1000.0, 0.0), S_OK);
    double amplitude = 0;
    EXPECT_EQ(standard->get_Amplitude(channel, &amplitude), S_OK);
    // 2.0 has an exact binary form, so the amplitude can be compared without a tolerance.
    EXPECT_EQ(amplitude, 2.0);
    EXPECT_EQ(fgen->InitiateGeneration(), S_OK);
    EXPECT_EQ(fgen->AbortGeneration(), S_OK);

    ComPtr<IIviDriverIdentity> identity;
    ASSERT_EQ(driver->get_Identity(identity.Out()), S_OK);
    Bstr vendor;
    EXPECT_EQ(identity->get_Vendor(vendor.Out()), S_OK);
    EXPECT_EQ(ToNarrow(vendor.View()), "Keltrava GmbH");
    Bstr manufacturer;
    EXPECT_EQ(identity->get_InstrumentManufacturer(manufacturer.Out()), S_OK);
    EXPECT_EQ(ToNarrow(manufacturer.View()), session.manufacturer);

    EXPECT_EQ(driver->Close(), S_OK);
    // Close ends the session but releases no COM reference. The other interfaces go first, so that
    // the check below rests on the driver pointer alone.
    fgen.Reset();
    output.Reset();
    standard.Reset();
    identity.Reset();
    kvx::test::UnloadUnusedLibraries();
    EXPECT_TRUE(Loaded()) << "unloaded while the client holds the driver";
    driver.Reset();
    // The same request that had to leave the library loaded a moment ago must now unload it, since
    // the last reference is gone.
    kvx::test::UnloadUnusedLibraries();
    EXPECT_FALSE(Loaded());
}

INSTANTIATE_TEST_SUITE_P(Client, DrivenClient,
                         ::testing::Values(Session{"Simulation", OLESTR("SimulatedCards"), OLESTR("Simulate=true"),
                                                   "Keltrava GmbH", 0},
                                           Session{"Cards", OLESTR("PXI0::CARDS"), OLESTR(""), "Keltrava GmbH", 6}),
                         [](const ::testing::TestParamInfo<Session>& info) { return std::string(info.param.name); });

TEST_F(ClientTest, FailingCallLeavesTheDriversErrorObjectForTheClient)
{
    ComPtr<IIviDriver> driver = CreateByProgId();
    ASSERT_TRUE(driver);
    ComPtr<IIviFgenOutput> output;
    ASSERT_EQ(driver->QueryInterface(IID_IIviFgenOutput, output.OutVoid()), S_OK);
    Bstr channel(OLESTR("Channel1"));
    // Initialize has not been called on this object, and that is what makes the call fail.
    EXPECT_EQ(output->put_Enabled(channel, VARIANT_TRUE), kvx::testing::kNotConnected);

    // Follows the usual client sequence: ask whether the interface supports error objects, then
    // fetch the one for this thread. The calls in between must not replace or clear it.
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(output->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IIviFgenOutput), S_OK);
    ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so it can be fetched only
    // once. S_FALSE would mean there was none, hence the comparison with S_OK.
    ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
    ASSERT_TRUE(info);
    Bstr description;
    Bstr source;
    GUID guid{};
    EXPECT_EQ(info->GetDescription(description.Out()), S_OK);
    EXPECT_EQ(info->GetSource(source.Out()), S_OK);
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(ToNarrow(description.View()), "Korvanix: A connection to the instrument has not been established.");
    EXPECT_EQ(ToNarrow(source.View()), "Korvanix.Korvanix.1");
    // The GUID names the interface whose method failed, not the class.
    EXPECT_EQ(guid, IID_IIviFgenOutput);
}

// ---- after unregistration ----------------------------------------------------------------------

class UnregisteredDriver : public ::testing::Test {
protected:
    // Does not build on ClientTest, whose SetUp reads the server path from a registration that
    // must be gone here. Registering first gives Unregister something to remove.
    void SetUp() override
    {
        ASSERT_EQ(registration_.Register(), S_OK);
        ASSERT_EQ(registration_.Unregister(), S_OK);
    }

    Registration registration_;
};

TEST_F(UnregisteredDriver, CannotBeCreatedAndLeavesOnlyTheSharedKeys)
{
    CLSID clsid{};
    EXPECT_TRUE(FAILED(CLSIDFromProgID(OLESTR("Korvanix.Korvanix"), &clsid)));
    ComPtr<IUnknown> driver;
    // Creation by CLSID is tried as well, because a lost ProgID alone would not show that the
    // class key is gone.
    EXPECT_EQ(CoCreateInstance(CLSID_Korvanix, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, driver.OutVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(driver);
    // The elements are wrapped in WString because a braced list in a range for needs one common
    // type. The parents CLSID, AppID and TypeLib are left out, as other software shares them.
    for (const WString& key : {ClassKey(), WString(OLESTR("Korvanix.Korvanix")), WString(OLESTR("Korvanix.Korvanix.1")),
                               OLESTR("AppID\\") + GuidText(APPID_Korvanix), WString(OLESTR("AppID\\Korvanix.dll")),
                               OLESTR("TypeLib\\") + GuidText(LIBID_KorvanixLib) + OLESTR("\\1.0")}) {
        std::vector<WString> names;
        // ERROR_FILE_NOT_FOUND shows that the key itself is gone; a key that merely had no subkeys
        // would not give this status.
        EXPECT_EQ(registry::SubKeyNames(HKEY_CLASSES_ROOT, key.c_str(), &names), ERROR_FILE_NOT_FOUND) << ToNarrow(key);
    }
}

}  // namespace
}  // namespace kvx
