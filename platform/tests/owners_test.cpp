// The generic handle owner and its aliases, the SAFEARRAY data guard and the
// VARIANT owner.
#include "platform/owners.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace {

using kvx::UniqueHandle;

// The handles closed so far, in order. It is a global because the close function is a template
// argument of the owner and has no object to keep state in.
std::vector<int> g_closed;

int CloseCounted(int handle)
{
    g_closed.push_back(handle);
    return 0;
}

using Counted = UniqueHandle<int, &CloseCounted, -1>;

class UniqueHandleTest : public ::testing::Test {
protected:
    // The list outlives a single test, so entries from an earlier one have to be dropped.
    void SetUp() override { g_closed.clear(); }
};

TEST_F(UniqueHandleTest, ClosesWhatItHoldsOnceAndNeverTheEmptyValue)
{
    {
        Counted none;
        EXPECT_FALSE(none);
        EXPECT_EQ(none.get(), -1);
        Counted held(0);  // 0 is a handle here; -1 is the empty value
        EXPECT_TRUE(held);
    }
    // One entry for two destroyed owners: the empty one closed nothing, and handle 0 was closed
    // exactly once.
    EXPECT_EQ(g_closed, std::vector<int>{0});
}

TEST_F(UniqueHandleTest, ResetDetachMoveAndOut)
{
    Counted a(1);
    a.Reset(2);
    EXPECT_EQ(g_closed, std::vector<int>{1});
    // Detach hands the handle back without closing it, which is why 2 is missing from every list
    // below.
    EXPECT_EQ(a.Detach(), 2);
    EXPECT_FALSE(a);

    Counted b(3);
    Counted c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(c.get(), 3);
    Counted d(4);
    // Move assignment closes the 4 held so far before it takes over 3.
    d = std::move(c);
    EXPECT_EQ(g_closed, (std::vector<int>{1, 4}));
    EXPECT_EQ(d.get(), 3);

    // Out closes the held handle and exposes the slot, so an API that returns a handle through a
    // pointer can fill the owner directly.
    int* slot = d.Out();
    EXPECT_EQ(g_closed, (std::vector<int>{1, 4, 3}));
    *slot = 5;
    EXPECT_EQ(d.get(), 5);
}

TEST(RegKey, ClosesTheKeyItHolds)
{
    kvx::testing::ScopedRegistry registry;
    // Counts are compared with this starting value, so keys that were open before do not disturb
    // the test.
    const size_t before = kvx::registry::OpenHandleCount();
    {
        kvx::RegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, OLESTR("Software\\Owned"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key.Out(), nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(kvx::registry::OpenHandleCount(), before + 1);
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, OLESTR("Software\\Owned"), 0, KEY_READ, key.Out()), ERROR_SUCCESS);
        EXPECT_EQ(kvx::registry::OpenHandleCount(), before + 1) << "Out closes the key held before";
    }
    EXPECT_EQ(kvx::registry::OpenHandleCount(), before);
}

TEST(CoTaskMemPtr, FreesTheBlock)
{
    kvx::CoTaskMemPtr<OLECHAR> text(static_cast<OLECHAR*>(CoTaskMemAlloc(8 * sizeof(OLECHAR))));
    ASSERT_TRUE(text);  // the leak checker of the sanitizer build sees a block that is not freed
}

// ---- SafeArrayData --------------------------------------------------------------------

ULONG Locks(SAFEARRAY* psa) { return psa->cLocks; }

TEST(SafeArrayData, SpansEveryElementWhileTheArrayIsLocked)
{
    // A bound is an element count followed by a lower bound: 3 elements from index 0 and 4 from
    // index 1, so 12 in all.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {4, 1}};
    kvx::SafeArrayPtr array(SafeArrayCreate(VT_I4, 2, bounds));
    ASSERT_TRUE(array);
    {
        kvx::SafeArrayData<LONG> data;
        ASSERT_EQ(data.Access(array.get()), S_OK);
        EXPECT_EQ(data.size(), 12u);
        EXPECT_EQ(Locks(array.get()), 1u);
        for (size_t i = 0; i < data.size(); ++i) {
            // Element i holds ten times its position, so a value read back by index reveals which
            // position was addressed.
            data.Span()[i] = static_cast<LONG>(i * 10);
        }
        // The lock held by the data guard makes the destroy call fail and leaves the array intact.
        // It is used again after the guard has gone.
        EXPECT_EQ(SafeArrayDestroy(array.get()), DISP_E_ARRAYISLOCKED);
    }
    EXPECT_EQ(Locks(array.get()), 0u);
    LONG indices[2] = {2, 1};  // first index varies fastest: element 2 + 3 * 0
    LONG value = 0;
    ASSERT_EQ(SafeArrayGetElement(array.get(), indices, &value), S_OK);
    EXPECT_EQ(value, 20);
}

TEST(BorrowedVector, ReadsTheCallersElementsInPlaceAsAVectorOfItsType)
{
    double samples[3] = {0.5, -0.25, 1.0};
    // The array points at the caller's memory, so samples has to outlive it.
    kvx::BorrowedVector<double, VT_R8> borrowed(samples, 3);
    SAFEARRAY* array = borrowed.get();
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_R8);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(array), sizeof(double));
    LONG upper = -1;
    ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(upper, 2);
    {
        kvx::SafeArrayData<const double> data;
        ASSERT_EQ(data.Access(array), S_OK);
        // The same address proves that nothing was copied.
        EXPECT_EQ(data.data(), samples);
        EXPECT_EQ(data.size(), 3u);
    }
    // A copy is an array of its own, owned by whoever made it.
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
    // Handed to an owner at once, so the copy is freed even if a later assertion ends the test.
    kvx::SafeArrayPtr owned(copy);
    LONG index = 1;
    double value = 0;
    ASSERT_EQ(SafeArrayGetElement(copy, &index, &value), S_OK);
    EXPECT_EQ(value, -0.25);
}

TEST(SafeArrayData, UnaccessEndsTheAccessOnceAndAccessReplacesIt)
{
    kvx::SafeArrayPtr first(SafeArrayCreateVector(VT_R8, 0, 2));
    // The lower bound is 5 and the count is 7. The size checked below is the count, whatever index
    // the array starts at.
    kvx::SafeArrayPtr second(SafeArrayCreateVector(VT_R8, 5, 7));
    kvx::SafeArrayData<const double> data;
    // Ending an access that was never begun succeeds and does nothing.
    EXPECT_EQ(data.Unaccess(), S_OK);
    ASSERT_EQ(data.Access(first.get()), S_OK);
    // The new access gives up the lock on the first array. Were it kept, the first array could not
    // be destroyed.
    ASSERT_EQ(data.Access(second.get()), S_OK);
    EXPECT_EQ(Locks(first.get()), 0u);
    EXPECT_EQ(Locks(second.get()), 1u);
    EXPECT_EQ(data.size(), 7u);
    EXPECT_EQ(data.Unaccess(), S_OK);
    EXPECT_EQ(Locks(second.get()), 0u);
    EXPECT_TRUE(data.Span().empty());
    EXPECT_EQ(data.Unaccess(), S_OK);
}

TEST(SafeArrayAccess, HoldsTheDataOfAnyElementType)
{
    kvx::SafeArrayPtr shorts(SafeArrayCreateVector(VT_I2, 0, 3));
    {
        kvx::SafeArrayAccess access;
        // A refused access leaves the guard usable for the next call.
        EXPECT_EQ(access.Access(nullptr), E_INVALIDARG);
        ASSERT_EQ(access.Access(shorts.get()), S_OK);
        EXPECT_EQ(access.data(), shorts.get()->pvData);
        EXPECT_EQ(access.array(), shorts.get());
        EXPECT_EQ(Locks(shorts.get()), 1u);
    }
    EXPECT_EQ(Locks(shorts.get()), 0u);
}

TEST(SafeArrayData, RefusesANullArrayAndAnotherElementSize)
{
    kvx::SafeArrayPtr shorts(SafeArrayCreateVector(VT_I2, 0, 4));
    kvx::SafeArrayData<double> data;
    EXPECT_EQ(data.Access(nullptr), E_INVALIDARG);
    // The array holds four 2-byte elements, 8 bytes in all, while four doubles would span 32. The
    // refusal must also leave no lock behind.
    EXPECT_EQ(data.Access(shorts.get()), E_INVALIDARG);
    EXPECT_EQ(Locks(shorts.get()), 0u);
    EXPECT_TRUE(data.Span().empty());
}

// ---- Variant --------------------------------------------------------------------------

kvx::Variant Text(const OLECHAR* text)
{
    kvx::Variant v;
    v.get().vt = VT_BSTR;
    v.get().bstrVal = SysAllocString(text);
    return v;
}

TEST(VariantOwner, MoveTakesTheValueAndLeavesTheSourceEmpty)
{
    kvx::Variant source = Text(OLESTR("moved"));
    // Kept for comparison only: a move passes on this very pointer, so no new string is allocated.
    const BSTR text = source.get().bstrVal;
    kvx::Variant target(std::move(source));
    EXPECT_EQ(source.vt(), VT_EMPTY);
    EXPECT_EQ(target.vt(), VT_BSTR);
    EXPECT_EQ(target.get().bstrVal, text) << "no copy is made";

    kvx::Variant other = Text(OLESTR("replaced"));
    // The string held before has to be freed here, which a leak check would notice.
    other = std::move(target);
    EXPECT_EQ(target.vt(), VT_EMPTY);
    EXPECT_EQ(other.get().bstrVal, text);
}

TEST(VariantOwner, CopyIsDeep)
{
    const kvx::Variant source = Text(OLESTR("copied"));
    kvx::Variant copy(source);
    ASSERT_EQ(copy.vt(), VT_BSTR);
    EXPECT_NE(copy.get().bstrVal, source.get().bstrVal);
    EXPECT_EQ(kvx::OleView(copy.get().bstrVal), OLESTR("copied"));
}

TEST(VariantOwner, FailedCopyIsNotIgnored)
{
    kvx::Variant bad;
    bad.get().vt = 0x0FFF;  // no such type
    kvx::Variant target = Text(OLESTR("old"));
    // Unlike VariantCopy, which leaves its destination alone when the source type is bad, CopyFrom
    // leaves the target empty after this failure.
    EXPECT_EQ(target.CopyFrom(bad.get()), DISP_E_BADVARTYPE);
    EXPECT_EQ(target.vt(), VT_EMPTY);

    // A constructor and an assignment have no HRESULT to return, so the failure arrives as an
    // exception.
    EXPECT_THROW(kvx::Variant copy(bad), std::invalid_argument);
    kvx::Variant assigned = Text(OLESTR("old"));
    EXPECT_THROW(assigned = bad, std::invalid_argument);
    EXPECT_EQ(assigned.vt(), VT_EMPTY);
    // Gives the destructor a valid type to clear.
    bad.get().vt = VT_EMPTY;
}

}  // namespace
