// The kept type information of the class: loaded at the first call, kept,
// and a failed load tried again.
#include "framework/class_info.h"

#include <gtest/gtest.h>

#include "com/tests/driver_library.h"
#include "platform/owners.h"
#include "resources/identifiers.h"

namespace kvx {
namespace {

class ClassInfoTest : public kvx::testing::RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        ReleaseDriverClassInfo();
    }
    void TearDown() override
    {
        ReleaseDriverClassInfo();
        RegistryTest::TearDown();
    }
};

TEST_F(ClassInfoTest, FailedLoadIsTriedAgainAndASuccessfulOneKept)
{
    // This test program holds no type library and none is registered.
    void* out = this;
    EXPECT_TRUE(FAILED(GetDriverClassInfo(reinterpret_cast<ITypeInfo**>(&out))));
    EXPECT_EQ(out, nullptr);

    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLibEx(ToWide(test::kDriverLibraryPath).c_str(), REGKIND_REGISTER, library.Out()), S_OK);
    library.Reset();
    ComPtr<ITypeInfo> first;
    ASSERT_EQ(GetDriverClassInfo(first.Out()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(first->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_Korvanix);
    first->ReleaseTypeAttr(attr);

    // Kept: found again after the library is no longer registered.
    ASSERT_EQ(UnRegisterTypeLib(LIBID_KorvanixLib, 1, 0, 0x409, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32), S_OK);
    ComPtr<ITypeInfo> second;
    ASSERT_EQ(GetDriverClassInfo(second.Out()), S_OK);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(GetDriverClassInfo(nullptr), E_POINTER);
}

}  // namespace
}  // namespace kvx
