// The driver library as an in-process server: registration, creation through
// the registry, unloading.
#include <gtest/gtest.h>

#include "com/tests/driver_library.h"
#include "platform/combase.h"
#include "platform/owners.h"
#include "resources/identifiers.h"
#include "resources/interfaces.h"

namespace kvx {
namespace {

using test::DriverLibraryTest;

using ServerTest = DriverLibraryTest;

TEST_F(ServerTest, RegisteredClassIsCreatedThroughTheRegistry)
{
    ASSERT_EQ(Register(), S_OK);
    EXPECT_FALSE(IsLoaded(Library()));
    ComPtr<IIviDriver> driver;
    ASSERT_EQ(CoCreateInstance(CLSID_Korvanix, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver, driver.OutVoid()),
              S_OK);
    EXPECT_TRUE(IsLoaded(Library()));
    VARIANT_BOOL initialized = VARIANT_TRUE;
    EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_FALSE);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(Library())) << "unloaded while an object lives";
    driver.Reset();
}

TEST_F(ServerTest, ProgIdLeadsToTheClass)
{
    ASSERT_EQ(Register(), S_OK);
    for (const OLECHAR* progId : {OLESTR("Korvanix.Korvanix"), OLESTR("Korvanix.Korvanix.1")}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_Korvanix);
    }
}

}  // namespace
}  // namespace kvx
