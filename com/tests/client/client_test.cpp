// A client in a process of its own, as a test program is: it knows only the
// ProgID and the IVI interfaces, links only the platform library and reaches
// the driver through the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/errorinfo.h"
#include "platform/inproc_server.h"
#include "platform/libloader.h"
#include "platform/owners.h"
#include "resources/identifiers.h"
#include "resources/interfaces.h"
#include "testing/messages.h"
#include "testing/test_support.h"

namespace kvx {
namespace {

const std::string kDriverLibraryPath = KVX_DRIVER_LIBRARY_PATH;

class ClientTest : public kvx::testing::RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        const std::filesystem::path target = Folder() / "drivers" / "Korvanix.so";
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(kDriverLibraryPath, target, std::filesystem::copy_options::overwrite_existing);
        library_ = ToWide(target.string());
        HMODULE module = LoadLibraryW(library_.c_str());
        ASSERT_NE(module, nullptr);
        const auto entry = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry(), S_OK);
        FreeLibrary(module);
        ASSERT_FALSE(Loaded());
    }

    bool Loaded() const { return GetModuleHandleW(library_.c_str()) != nullptr; }

    static ComPtr<IIviDriver> CreateByProgId()
    {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(OLESTR("Korvanix.Korvanix"), &clsid), S_OK);
        ComPtr<IIviDriver> driver;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver, driver.OutVoid()), S_OK);
        return driver;
    }

    static HRESULT Initialize(IIviDriver* driver)
    {
        Bstr resource(OLESTR("SimulatedCards"));
        Bstr options(OLESTR("Simulate=true"));
        return driver->Initialize(resource, VARIANT_FALSE, VARIANT_TRUE, options);
    }

private:
    WString library_;
};

TEST_F(ClientTest, DrivesTheDriverThroughItsInterfacesAndUnloadsItAfterTheLastRelease)
{
    ComPtr<IIviDriver> driver = CreateByProgId();
    ASSERT_TRUE(driver);
    EXPECT_TRUE(Loaded());
    ASSERT_EQ(Initialize(driver.get()), S_OK);

    ComPtr<IIviFgen> fgen;
    ASSERT_EQ(driver->QueryInterface(IID_IIviFgen, fgen.OutVoid()), S_OK);
    ComPtr<IIviFgenOutput> output;
    ASSERT_EQ(fgen->get_Output(output.Out()), S_OK);
    Bstr channel(OLESTR("Channel1"));
    EXPECT_EQ(output->put_Enabled(channel, VARIANT_TRUE), S_OK);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(output->get_Enabled(channel, &enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);

    ComPtr<IIviFgenStandardWaveform> standard;
    ASSERT_EQ(fgen->get_StandardWaveform(standard.Out()), S_OK);
    EXPECT_EQ(standard->Configure(channel, 1, 2.0, 0.5, 1000.0, 0.0), S_OK);
    double amplitude = 0;
    EXPECT_EQ(standard->get_Amplitude(channel, &amplitude), S_OK);
    EXPECT_EQ(amplitude, 2.0);

    ComPtr<IIviDriverIdentity> identity;
    ASSERT_EQ(driver->get_Identity(identity.Out()), S_OK);
    Bstr vendor;
    EXPECT_EQ(identity->get_Vendor(vendor.Out()), S_OK);
    EXPECT_EQ(ToNarrow(vendor.View()), "Keltrava GmbH");

    EXPECT_EQ(driver->Close(), S_OK);
    fgen.Reset();
    output.Reset();
    standard.Reset();
    identity.Reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(Loaded()) << "unloaded while the client holds the driver";
    driver.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(Loaded());
}

TEST_F(ClientTest, FailingCallLeavesTheDriversErrorObjectForTheClient)
{
    ComPtr<IIviDriver> driver = CreateByProgId();
    ASSERT_TRUE(driver);
    ComPtr<IIviFgenOutput> output;
    ASSERT_EQ(driver->QueryInterface(IID_IIviFgenOutput, output.OutVoid()), S_OK);
    Bstr channel(OLESTR("Channel1"));
    EXPECT_EQ(output->put_Enabled(channel, VARIANT_TRUE), kvx::testing::kNotConnected);

    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(output->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IIviFgenOutput), S_OK);
    ComPtr<IErrorInfo> info;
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
    EXPECT_EQ(guid, IID_IIviFgenOutput);
}

}  // namespace
}  // namespace kvx
