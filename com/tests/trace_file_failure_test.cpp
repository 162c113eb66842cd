// Initialize through IIviDriver with a trace file that cannot be made: the
// system's failure is the result, the thread's error object names the file
// and the system's reason, and the driver stays uninitialised.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "testing/test_support.h"
#include "testing/unmade_trace_files.h"

namespace kvx::testing {
namespace {

class UnmadeTraceFileTest : public ::testing::TestWithParam<UnmadeTraceFile> {
protected:
    void SetUp() override
    {
        TakeThreadError();
        CComObject<Korvanix>* object = nullptr;
        ASSERT_EQ(CComObject<Korvanix>::CreateInstance(&object), S_OK);
        ComPtr<IUnknown> unknown;
        ASSERT_EQ(object->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviDriver, driver.OutVoid()), S_OK);
    }
    void TearDown() override { TakeThreadError(); }

    ScopedRegistry registry;
    TempDir dir;
    ComPtr<IIviDriver> driver;
};

TEST_P(UnmadeTraceFileTest, InitializeNamesTheFileAndTheReason)
{
    const UnmadeTraceFile& row = GetParam();
    const Bstr options(ToWide("Simulate=true, DriverSetup=Trace=true, TraceName=" + row.Prepare(dir)));
    EXPECT_EQ(driver->Initialize(Bstr(OLESTR("SimCards")), VARIANT_FALSE, VARIANT_FALSE, options), row.hr);
    const CapturedError error = TakeThreadError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description, row.ErrorText(dir));
    // The system has a text of its own for both failures.
    EXPECT_EQ(error.description.find("HRESULT"), std::string::npos) << error.description;
    EXPECT_EQ(error.guid, IID_IIviDriver);

    VARIANT_BOOL initialized = VARIANT_TRUE;
    EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_FALSE);
    EXPECT_FALSE(std::filesystem::is_regular_file(dir.file(row.fileName)));

    // A trace file that can be made lets the same object initialise.
    const Bstr traced(ToWide("Simulate=true, DriverSetup=Trace=true, TraceName=" + dir.file("made.xml")));
    EXPECT_EQ(driver->Initialize(Bstr(OLESTR("SimCards")), VARIANT_FALSE, VARIANT_FALSE, traced), S_OK);
    EXPECT_EQ(driver->Close(), S_OK);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("made.xml")));
}

INSTANTIATE_TEST_SUITE_P(Files, UnmadeTraceFileTest, ::testing::ValuesIn(kUnmadeTraceFiles), UnmadeTraceFileName);

}  // namespace
}  // namespace kvx::testing
