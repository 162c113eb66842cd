/*
 * Tests the SAFEARRAY functions: creation, bounds, element access, locks, ownership, resizing,
 * copying and null arguments. Most tests create an array, hand it to ArrayOwner, change it through
 * the API and then compare the results with the raw descriptor and data, so they fix the memory
 * layout as well as the return codes. Ownership is checked by comparing string pointers and by the
 * reference counts of CountedUnknown. Tests that destroy an array themselves either keep a plain
 * pointer or clear the owner's pointer afterwards.
 */
#include "platform/safearray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/owners.h"

namespace {

// Destroys the array at the end of a test.
struct ArrayOwner {
    // May be null: a test that has destroyed the array itself sets this to null, and the
    // destructor then does nothing.
    SAFEARRAY* psa;
    explicit ArrayOwner(SAFEARRAY* p) : psa(p) {}
    ~ArrayOwner()
    {
        if (psa) {
            // An ASSERT that fails midway leaves the test with locks still held, and
            // SafeArrayDestroy refuses a locked array, so the locks are released first.
            while (psa->cLocks > 0) {
                SafeArrayUnlock(psa);
            }
            EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
        }
    }
    // Two owners of one array would destroy it twice.
    ArrayOwner(const ArrayOwner&) = delete;
    ArrayOwner& operator=(const ArrayOwner&) = delete;
};

// An interface that counts its references (starts at 1, the test's own).
class CountedUnknown final : public IUnknown {
public:
    STDMETHOD(QueryInterface)(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        // Offers no interface at all, so an element store that depended on a successful query
        // would fail here.
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    // Does not delete at zero, since the tests keep these objects on the stack and read refs after
    // the array has gone.
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    ULONG refs = 1;
};

// The descriptor bounds by index; rgsabound is a trailing array.
SAFEARRAYBOUND DescriptorBound(SAFEARRAY* psa, UINT index) { return (psa->rgsabound + 0)[index]; }

// ---- creation ---------------------------------------------------------------

struct KindCase {
    // The size is in bytes for one element; resourceFlag is the feature bit expected for types
    // whose elements own something, and 0 for plain values.
    VARTYPE vt;
    UINT size;
    USHORT resourceFlag;
};

const KindCase kKinds[] = {
    {VT_I1, 1, 0},
    {VT_UI1, 1, 0},
    {VT_I2, 2, 0},
    {VT_UI2, 2, 0},
    {VT_I4, 4, 0},
    {VT_UI4, 4, 0},
    {VT_I8, 8, 0},
    {VT_UI8, 8, 0},
    {VT_INT, 4, 0},
    {VT_UINT, 4, 0},
    {VT_R4, 4, 0},
    {VT_R8, 8, 0},
    {VT_BOOL, 2, 0},
    {VT_ERROR, 4, 0},
    {VT_CY, 8, 0},
    {VT_DATE, 8, 0},
    {VT_BSTR, sizeof(void*), FADF_BSTR},
    {VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN},
    {VT_DISPATCH, sizeof(void*), FADF_DISPATCH},
    {VT_VARIANT, sizeof(VARIANT), FADF_VARIANT},
};

TEST(SafeArrayCreate, EverySupportedTypeHasItsSizeTypeAndFlags)
{
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.vt);
        // Three elements, so that the size of one element and the size of the data differ.
        ArrayOwner array(SafeArrayCreateVector(c.vt, 0, 3));
        ASSERT_NE(array.psa, nullptr);
        EXPECT_EQ(SafeArrayGetElemsize(array.psa), c.size);
        EXPECT_EQ(SafeArrayGetDim(array.psa), 1u);
        VARTYPE vt = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(array.psa, &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        // An exact comparison: a plain type must have no feature bit besides FADF_HAVEVARTYPE.
        EXPECT_EQ(array.psa->fFeatures, FADF_HAVEVARTYPE | c.resourceFlag);
        EXPECT_EQ(array.psa->cLocks, 0u);
        // Elements start zeroed.
        std::vector<unsigned char> zero(3 * c.size, 0);
        // Compares the bytes of all three elements, for example 24 bytes for VT_R8.
        EXPECT_EQ(std::memcmp(array.psa->pvData, zero.data(), zero.size()), 0);
    }
}

TEST(SafeArrayCreate, RefusesUnsupportedTypesAndShapes)
{
    SAFEARRAYBOUND bound = {2, 0};
    // Besides types that cannot be elements here, the list has an otherwise valid VT_I4 combined
    // with a modifier bit and a number that is no supported type.
    const VARTYPE unsupported[] = {VT_EMPTY, VT_NULL, VT_DECIMAL, VT_ARRAY | VT_I4, VT_BYREF | VT_I4, 99};
    for (VARTYPE vt : unsupported) {
        SCOPED_TRACE(vt);
        EXPECT_EQ(SafeArrayCreate(vt, 1, &bound), nullptr);
    }
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    // A size that does not fit in memory.
    SAFEARRAYBOUND huge[3] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    // The three counts multiply to nearly 2^96 elements, more than 64 bits can hold. The creation
    // has to notice the overflow, because a wrapped product would lead to an allocation smaller
    // than the bounds promise.
    EXPECT_EQ(SafeArrayCreate(VT_R8, 3, huge), nullptr);
}

TEST(SafeArrayCreate, TwoDimensionsKeepTheirBoundsInReverseInTheDescriptor)
{
    // Each bound is a count followed by a lower bound, so the first index runs from 1 to 3 and the
    // second from -2 to 1.
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {4, -2}};
    ArrayOwner array(SafeArrayCreate(VT_I4, 2, bounds));
    ASSERT_NE(array.psa, nullptr);
    ASSERT_EQ(SafeArrayGetDim(array.psa), 2u);
    // The last dimension given comes first in the descriptor.
    EXPECT_EQ(DescriptorBound(array.psa, 0).cElements, 4u);
    EXPECT_EQ(DescriptorBound(array.psa, 0).lLbound, -2);
    EXPECT_EQ(DescriptorBound(array.psa, 1).cElements, 3u);
    EXPECT_EQ(DescriptorBound(array.psa, 1).lLbound, 1);

    struct BoundCase {
        UINT dim;
        LONG lower;
        LONG upper;
    };
    // The API numbers dimensions from 1 in the order they were given, the reverse of the
    // descriptor: dimension 2 is rgsabound[0], with the upper bound -2 + 4 - 1 = 1.
    for (const BoundCase& c : {BoundCase{1, 1, 3}, BoundCase{2, -2, 1}}) {
        SCOPED_TRACE(c.dim);
        LONG lower = 0;
        LONG upper = 0;
        EXPECT_EQ(SafeArrayGetLBound(array.psa, c.dim, &lower), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(array.psa, c.dim, &upper), S_OK);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
    }
    LONG ignored = 0;
    // Valid dimensions are 1 and 2, so these are the nearest values on either side.
    for (UINT dim : {0u, 3u}) {
        EXPECT_EQ(SafeArrayGetLBound(array.psa, dim, &ignored), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetUBound(array.psa, dim, &ignored), DISP_E_BADINDEX);
    }
}

// Descriptors that claim bounds the 32-bit upper bound cannot hold. The
// element count is set on a small array's descriptor and put back before the
// array is destroyed; no element is touched.
TEST(SafeArrayBounds, AnUpperBoundBeyondTheLongRangeIsRefusedNotWrapped)
{
    // On a refusal the expected upper is 0, the value the variable starts with in the loop.
    struct Case {
        LONG lower;
        ULONG count;
        HRESULT hr;
        LONG upper;
    };
    // The upper bound is lower + count - 1. With 0 and 0x80000000 it is 0x7FFFFFFF, the largest
    // LONG; raising lower to 1 goes one past it. At the other end, INT32_MIN with no elements
    // would need INT32_MIN - 1.
    const Case cases[] = {
        {0, 0x80000000u, S_OK, 0x7FFFFFFF}, {1, 0x80000000u, DISP_E_OVERFLOW, 0}, {-1, 0xFFFFFFFFu, DISP_E_OVERFLOW, 0},
        {INT32_MIN, 1, S_OK, INT32_MIN},    {INT32_MIN, 0, DISP_E_OVERFLOW, 0},   {INT32_MAX, 1, S_OK, INT32_MAX},
        {INT32_MAX, 2, DISP_E_OVERFLOW, 0},
    };
    // One byte is enough, as the loop rewrites the descriptor and never reads the data.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 1);
    ASSERT_NE(psa, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lower) + " + " + std::to_string(c.count));
        psa->rgsabound[0] = {c.count, c.lower};
        LONG upper = 0;
        EXPECT_EQ(SafeArrayGetUBound(psa, 1, &upper), c.hr);
        EXPECT_EQ(upper, c.upper);
        LONG lower = 0;
        // The lower bound is stored rather than computed, so it can be read even where the upper
        // bound overflows.
        EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lower), S_OK);
        EXPECT_EQ(lower, c.lower);
    }
    psa->rgsabound[0] = {1, 0};
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayElements, FirstIndexVariesFastestInMemory)
{
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {4, -2}};
    ArrayOwner array(SafeArrayCreate(VT_I4, 2, bounds));
    ASSERT_NE(array.psa, nullptr);
    for (LONG i = 1; i <= 3; ++i) {
        for (LONG j = -2; j <= 1; ++j) {
            LONG index[2] = {i, j};
            // Gives each element a value of its own that shows its indices: (2, -1) stores 199.
            LONG value = i * 100 + j;
            ASSERT_EQ(SafeArrayPutElement(array.psa, index, &value), S_OK);
        }
    }
    const LONG* data = static_cast<const LONG*>(array.psa->pvData);
    for (LONG i = 1; i <= 3; ++i) {
        for (LONG j = -2; j <= 1; ++j) {
            // Subtracting the lower bounds gives zero-based positions, and one step of the second
            // index skips the three values of the first. For (2, -1) the offset is 1 + 1 * 3 = 4.
            EXPECT_EQ(data[(i - 1) + (j + 2) * 3], i * 100 + j);
            LONG index[2] = {i, j};
            LONG value = 0;
            EXPECT_EQ(SafeArrayGetElement(array.psa, index, &value), S_OK);
            EXPECT_EQ(value, i * 100 + j);
        }
    }
}

TEST(SafeArrayElements, IndicesOutsideTheBoundsAreRefused)
{
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {4, -2}};
    ArrayOwner array(SafeArrayCreate(VT_I4, 2, bounds));
    ASSERT_NE(array.psa, nullptr);
    // The first four pairs miss one bound by one. The pair (-2, 1) would be valid with its indices
    // swapped, so it catches a check made against the wrong dimension, and the last tries an
    // extreme value.
    const LONG outside[][2] = {{0, 0}, {4, 0}, {1, -3}, {1, 2}, {-2, 1}, {0x7FFFFFFF, 0}};
    for (const auto& bad : outside) {
        SCOPED_TRACE(testing::Message() << bad[0] << "," << bad[1]);
        LONG index[2] = {bad[0], bad[1]};
        LONG value = 7;
        EXPECT_EQ(SafeArrayGetElement(array.psa, index, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(array.psa, index, &value), DISP_E_BADINDEX);
        void* element = nullptr;
        // The pointer lookup has to make the same check as the element calls, since its caller
        // would otherwise write through an address outside the data.
        EXPECT_EQ(SafeArrayPtrOfIndex(array.psa, index, &element), DISP_E_BADINDEX);
    }
}

TEST(SafeArrayCreateVector, KeepsALowerBoundOtherThanZero)
{
    // The arguments are the lower bound and then the count: 5 and 3 give the indices 5 to 7.
    ArrayOwner array(SafeArrayCreateVector(VT_R8, 5, 3));
    ASSERT_NE(array.psa, nullptr);
    LONG lower = 0;
    LONG upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(array.psa, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array.psa, 1, &upper), S_OK);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 7);
    for (LONG i = 5; i <= 7; ++i) {
        double value = i * 1.5;
        EXPECT_EQ(SafeArrayPutElement(array.psa, &i, &value), S_OK);
    }
    // Index 5 is the first element in memory, holding 5 * 1.5 = 7.5; no room is set aside for
    // indices 0 to 4.
    EXPECT_EQ(static_cast<double*>(array.psa->pvData)[0], 7.5);
    // The nearest indices outside 5 to 7.
    for (LONG i : {4, 8}) {
        double value = 0;
        EXPECT_EQ(SafeArrayGetElement(array.psa, &i, &value), DISP_E_BADINDEX);
    }
}

TEST(SafeArrayCreateVector, AnEmptyVectorHasTheUpperBoundBelowItsLowerBound)
{
    ArrayOwner array(SafeArrayCreateVector(VT_I2, 0, 0));
    ASSERT_NE(array.psa, nullptr);
    LONG upper = 0;
    EXPECT_EQ(SafeArrayGetUBound(array.psa, 1, &upper), S_OK);
    // 0 + 0 - 1 = -1, so a loop from the lower to the upper bound runs zero times.
    EXPECT_EQ(upper, -1);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array.psa, &data), S_OK);
    // Even with no elements the caller gets a non-null pointer, so null is not a sign of an empty
    // array.
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(SafeArrayUnaccessData(array.psa), S_OK);
}

// ---- locks ------------------------------------------------------------------

TEST(SafeArrayLocks, AccessAndLockCountUpAndDown)
{
    ArrayOwner array(SafeArrayCreateVector(VT_I4, 0, 2));
    ASSERT_NE(array.psa, nullptr);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array.psa, &data), S_OK);
    EXPECT_EQ(data, array.psa->pvData);
    EXPECT_EQ(array.psa->cLocks, 1u);
    // Access and plain locks share the one counter, so each call needs its own release, whichever
    // kind it was.
    EXPECT_EQ(SafeArrayLock(array.psa), S_OK);
    EXPECT_EQ(array.psa->cLocks, 2u);
    EXPECT_EQ(SafeArrayUnlock(array.psa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(array.psa), S_OK);
    EXPECT_EQ(array.psa->cLocks, 0u);
    // One release too many.
    EXPECT_EQ(SafeArrayUnaccessData(array.psa), E_UNEXPECTED);
    // cLocks is unsigned, so a decrement at zero would wrap to a huge count and leave the array
    // locked; the call must refuse and leave the counter at 0.
    EXPECT_EQ(SafeArrayUnlock(array.psa), E_UNEXPECTED);
    EXPECT_EQ(array.psa->cLocks, 0u);
}

TEST(SafeArrayLocks, ALockedArrayIsNeitherDestroyedNorResized)
{
    // A plain pointer, because the test makes the destroy calls itself and checks both the refused
    // and the successful one.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 1);
    ASSERT_NE(psa, nullptr);
    LONG index = 0;
    // The temporary string is freed at the end of this statement, so what the array holds from
    // here on is its own copy.
    ASSERT_EQ(SafeArrayPutElement(psa, &index, kvx::Bstr(OLESTR("kept")).get()), S_OK);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND bound = {5, 0};
    // The new bound asks for five elements; the checks below show that the refusal came before any
    // change.
    EXPECT_EQ(SafeArrayRedim(psa, &bound), DISP_E_ARRAYISLOCKED);
    // Still whole: same data, same bound, the element alive.
    EXPECT_EQ(psa->pvData, data);
    EXPECT_EQ(DescriptorBound(psa, 0).cElements, 1u);
    EXPECT_EQ(kvx::OleView(static_cast<BSTR*>(data)[0]), OLESTR("kept"));
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// ---- element ownership --------------------------------------------------------

TEST(SafeArrayElements, BstrElementsAreCopiesThatTheArrayOwns)
{
    ArrayOwner array(SafeArrayCreateVector(VT_BSTR, 0, 2));
    ASSERT_NE(array.psa, nullptr);
    LONG index = 0;
    kvx::Bstr source(OLESTR("first"));
    // For strings the BSTR itself is passed in, not its address, whereas SafeArrayGetElement takes
    // the address of the BSTR to fill.
    ASSERT_EQ(SafeArrayPutElement(array.psa, &index, source.get()), S_OK);
    BSTR stored = static_cast<BSTR*>(array.psa->pvData)[0];
    EXPECT_NE(stored, source.get());
    EXPECT_EQ(kvx::OleView(stored), OLESTR("first"));
    source.Reset();  // the array's copy stays valid

    // An embedded zero survives the copy (the length is the BSTR's own).
    kvx::Bstr withZero(kvx::WStringView(OLESTR("a\0b"), 3));
    // Replaces the element at index 0, so the array must free the old copy. A copy that stopped at
    // the first zero would have length 1 instead of 3.
    ASSERT_EQ(SafeArrayPutElement(array.psa, &index, withZero.get()), S_OK);
    BSTR fetched = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array.psa, &index, &fetched), S_OK);
    // Reading makes another copy, independent of the stored one, which the caller has to free.
    EXPECT_NE(fetched, static_cast<BSTR*>(array.psa->pvData)[0]);
    EXPECT_EQ(SysStringLen(fetched), 3u);
    EXPECT_EQ(kvx::WStringView(fetched, 3), kvx::WStringView(OLESTR("a\0b"), 3));
    SysFreeString(fetched);

    // A null BSTR is a null element; the unused element reads back as null.
    ASSERT_EQ(SafeArrayPutElement(array.psa, &index, nullptr), S_OK);
    EXPECT_EQ(static_cast<BSTR*>(array.psa->pvData)[0], nullptr);
    index = 1;
    fetched = reinterpret_cast<BSTR>(&index);  // garbage that must be overwritten
    ASSERT_EQ(SafeArrayGetElement(array.psa, &index, &fetched), S_OK);
    EXPECT_EQ(fetched, nullptr);
    // Left in the array on purpose, so that the owner's destroy has a string to free.
    ASSERT_EQ(SafeArrayPutElement(array.psa, &index, kvx::Bstr(OLESTR("freed by destroy")).get()), S_OK);
}

TEST(SafeArrayElements, InterfaceElementsHoldTheirOwnReferences)
{
    // Declared outside the inner block so that both objects outlive the array that releases them.
    // They serve for both types, because IDispatch begins with the methods of IUnknown.
    CountedUnknown first;
    CountedUnknown second;
    for (VARTYPE vt : {VT_UNKNOWN, VT_DISPATCH}) {
        SCOPED_TRACE(vt);
        {
            ArrayOwner array(SafeArrayCreateVector(vt, 0, 2));
            ASSERT_NE(array.psa, nullptr);
            LONG index = 0;
            ASSERT_EQ(SafeArrayPutElement(array.psa, &index, &first), S_OK);
            // The test's own reference and the one the array has taken.
            EXPECT_EQ(first.refs, 2u);
            IUnknown* fetched = nullptr;
            ASSERT_EQ(SafeArrayGetElement(array.psa, &index, &fetched), S_OK);
            EXPECT_EQ(fetched, &first);
            // SafeArrayGetElement adds a reference for its caller, which the Release below gives
            // back.
            EXPECT_EQ(first.refs, 3u);
            fetched->Release();
            // Replacing releases the old element.
            ASSERT_EQ(SafeArrayPutElement(array.psa, &index, &second), S_OK);
            EXPECT_EQ(first.refs, 1u);
            EXPECT_EQ(second.refs, 2u);
            index = 1;
            // The array now holds second at index 0 and first at index 1, so its end has one
            // reference to release on each.
            ASSERT_EQ(SafeArrayPutElement(array.psa, &index, &first), S_OK);
            EXPECT_EQ(first.refs, 2u);
        }
        // Destroy releases every element.
        EXPECT_EQ(first.refs, 1u);
        EXPECT_EQ(second.refs, 1u);
    }
}

TEST(SafeArrayElements, VariantElementsAreDeepCopies)
{
    ArrayOwner array(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    ASSERT_NE(array.psa, nullptr);
    CountedUnknown unknown;
    kvx::Variant text;
    text.get().vt = VT_BSTR;
    text.get().bstrVal = SysAllocString(OLESTR("inside"));
    kvx::Variant object;
    object.get().vt = VT_UNKNOWN;
    object.get().punkVal = &unknown;
    // Counts the reference that the variant object holds, which it gives up at object.Clear()
    // below.
    unknown.AddRef();
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(array.psa, &index, text.ptr()), S_OK);
    const VARIANT* stored = static_cast<const VARIANT*>(array.psa->pvData);
    EXPECT_EQ(stored[0].vt, VT_BSTR);
    // A different pointer shows that the string was duplicated and not just the VARIANT's bytes.
    EXPECT_NE(stored[0].bstrVal, text.get().bstrVal);
    index = 1;
    ASSERT_EQ(SafeArrayPutElement(array.psa, &index, object.ptr()), S_OK);
    // One reference each for the test, the variant object and the array.
    EXPECT_EQ(unknown.refs, 3u);

    VARIANT fetched;
    // The target counts as raw memory: a call that first cleared the old contents would act on the
    // garbage, so SafeArrayGetElement must simply overwrite it.
    std::memset(&fetched, 0xAB, sizeof(fetched));  // uninitialised
    index = 0;
    ASSERT_EQ(SafeArrayGetElement(array.psa, &index, &fetched), S_OK);
    EXPECT_EQ(fetched.vt, VT_BSTR);
    EXPECT_NE(fetched.bstrVal, stored[0].bstrVal);
    EXPECT_EQ(kvx::OleView(fetched.bstrVal), OLESTR("inside"));
    // The fetched variant owns its own string, apart from the stored one, so the caller clears it.
    VariantClear(&fetched);
    object.Clear();
    EXPECT_EQ(unknown.refs, 2u);
    // Destroyed here rather than by the owner, because unknown was declared after the array and
    // would go out of scope before it. The null pointer then keeps ArrayOwner from destroying the
    // array a second time.
    SafeArrayDestroy(array.psa);
    array.psa = nullptr;
    EXPECT_EQ(unknown.refs, 1u);
}

// ---- Redim ------------------------------------------------------------------

TEST(SafeArrayRedim, GrowKeepsValuesAndZeroesNewElements)
{
    ArrayOwner array(SafeArrayCreateVector(VT_I4, 1, 3));
    ASSERT_NE(array.psa, nullptr);
    for (LONG i = 1; i <= 3; ++i) {
        LONG value = i * 11;
        ASSERT_EQ(SafeArrayPutElement(array.psa, &i, &value), S_OK);
    }
    // Changes both the count and the lower bound. Elements keep their place in memory, not their
    // index: the value 11 moves from index 1 to index 0.
    SAFEARRAYBOUND bound = {5, 0};
    ASSERT_EQ(SafeArrayRedim(array.psa, &bound), S_OK);
    LONG lower = 0;
    LONG upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(array.psa, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array.psa, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 4);
    const LONG* data = static_cast<const LONG*>(array.psa->pvData);
    // The first three are the stored values and the last two are the zeroed new elements.
    const LONG expected[] = {11, 22, 33, 0, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(data[i], expected[i]) << i;
    }
}

TEST(SafeArrayRedim, ShrinkFreesTheRemovedElements)
{
    // Declared before the array, so the objects are still there when the owner releases the
    // element that is left.
    CountedUnknown unknowns[4];
    ArrayOwner array(SafeArrayCreateVector(VT_UNKNOWN, 0, 4));
    ASSERT_NE(array.psa, nullptr);
    for (LONG i = 0; i < 4; ++i) {
        ASSERT_EQ(SafeArrayPutElement(array.psa, &i, &unknowns[i]), S_OK);
    }
    SAFEARRAYBOUND bound = {1, 0};
    ASSERT_EQ(SafeArrayRedim(array.psa, &bound), S_OK);
    // The kept element still holds its reference next to the test's own; the three cut off below
    // are back to 1.
    EXPECT_EQ(unknowns[0].refs, 2u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(unknowns[i].refs, 1u) << i;
    }
    LONG index = 1;
    IUnknown* fetched = nullptr;
    // An index that was valid before the resize is now checked against the new bound.
    EXPECT_EQ(SafeArrayGetElement(array.psa, &index, &fetched), DISP_E_BADINDEX);

    // BSTR elements that are cut off are freed (the leak checker watches).
    ArrayOwner texts(SafeArrayCreateVector(VT_BSTR, 0, 3));
    ASSERT_NE(texts.psa, nullptr);
    for (LONG i = 0; i < 3; ++i) {
        ASSERT_EQ(SafeArrayPutElement(texts.psa, &i, kvx::Bstr(OLESTR("text")).get()), S_OK);
    }
    // Shrinks to no elements at all, which must free the three strings and still leave a usable
    // array with the upper bound -1.
    bound = {0, 0};
    ASSERT_EQ(SafeArrayRedim(texts.psa, &bound), S_OK);
    LONG upper = 0;
    EXPECT_EQ(SafeArrayGetUBound(texts.psa, 1, &upper), S_OK);
    EXPECT_EQ(upper, -1);
}

TEST(SafeArrayRedim, ChangesTheLastDimensionOfATwoDimensionalArray)
{
    // 2 rows (first index) by 3 columns (second index, rgsabound[0]).
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
    ArrayOwner array(SafeArrayCreate(VT_I2, 2, bounds));
    ASSERT_NE(array.psa, nullptr);
    for (LONG i = 0; i < 2; ++i) {
        for (LONG j = 0; j < 3; ++j) {
            LONG index[2] = {i, j};
            // Values run from 1 to 13 and are never 0, so a stored value cannot be mistaken for a
            // zeroed new element.
            SHORT value = static_cast<SHORT>(10 * i + j + 1);
            ASSERT_EQ(SafeArrayPutElement(array.psa, index, &value), S_OK);
        }
    }
    SAFEARRAYBOUND grown = {4, 0};
    // The last dimension varies slowest in memory, so growing it from 3 to 4 adds two elements
    // after the first six and moves none of them.
    ASSERT_EQ(SafeArrayRedim(array.psa, &grown), S_OK);
    LONG upper = 0;
    EXPECT_EQ(SafeArrayGetUBound(array.psa, 1, &upper), S_OK);
    // Dimension 1 keeps its upper bound; the new one appears in dimension 2.
    EXPECT_EQ(upper, 1);
    EXPECT_EQ(SafeArrayGetUBound(array.psa, 2, &upper), S_OK);
    EXPECT_EQ(upper, 3);
    for (LONG i = 0; i < 2; ++i) {
        for (LONG j = 0; j < 4; ++j) {
            LONG index[2] = {i, j};
            SHORT value = -1;
            ASSERT_EQ(SafeArrayGetElement(array.psa, index, &value), S_OK);
            // Columns 0 to 2 must hold what was stored, for example 13 at (1, 2), and the added
            // column 3 must be zero.
            EXPECT_EQ(value, j < 3 ? 10 * i + j + 1 : 0) << i << "," << j;
        }
    }
}

// ---- copy -------------------------------------------------------------------

TEST(SafeArrayCopy, MakesAnUnlockedDeepCopyWithTheSameBounds)
{
    SAFEARRAYBOUND bounds[2] = {{2, 3}, {2, -1}};
    ArrayOwner array(SafeArrayCreate(VT_BSTR, 2, bounds));
    ASSERT_NE(array.psa, nullptr);
    // The indices run from 3 to 4 and from -1 to 0, so this is the last of the four elements, at
    // offset 1 + 1 * 2 = 3. A copy that stopped early would miss it.
    LONG index[2] = {4, 0};
    ASSERT_EQ(SafeArrayPutElement(array.psa, index, kvx::Bstr(OLESTR("corner")).get()), S_OK);
    // The source is locked before the copy to show that a lock does not prevent copying and that
    // the count is not carried over.
    ASSERT_EQ(SafeArrayLock(array.psa), S_OK);

    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(array.psa, &raw), S_OK);
    ArrayOwner copy(raw);
    EXPECT_EQ(copy.psa->cLocks, 0u);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(copy.psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    for (UINT i = 0; i < 2; ++i) {
        EXPECT_EQ(DescriptorBound(copy.psa, i).cElements, DescriptorBound(array.psa, i).cElements);
        EXPECT_EQ(DescriptorBound(copy.psa, i).lLbound, DescriptorBound(array.psa, i).lLbound);
    }
    void* original = nullptr;
    void* copied = nullptr;
    ASSERT_EQ(SafeArrayPtrOfIndex(array.psa, index, &original), S_OK);
    ASSERT_EQ(SafeArrayPtrOfIndex(copy.psa, index, &copied), S_OK);
    // Each array has its own string at the same index, so both can be destroyed independently.
    EXPECT_NE(*static_cast<BSTR*>(copied), *static_cast<BSTR*>(original));
    EXPECT_EQ(kvx::OleView(*static_cast<BSTR*>(copied)), OLESTR("corner"));
    EXPECT_EQ(SafeArrayUnlock(array.psa), S_OK);
}

TEST(SafeArrayCopy, OfNullIsNull)
{
    // Starts as a non-null value, so that the null found afterwards must have been written by the
    // call.
    SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(&copy);
    EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
    EXPECT_EQ(copy, nullptr);
    ArrayOwner array(SafeArrayCreateVector(VT_I4, 0, 1));
    EXPECT_EQ(SafeArrayCopy(array.psa, nullptr), E_INVALIDARG);
}

// ---- null arguments -----------------------------------------------------------

TEST(SafeArrayArguments, NullArraysAreRefused)
{
    LONG value = 0;
    LONG index = 0;
    VARTYPE vt = VT_EMPTY;
    void* data = nullptr;
    SAFEARRAYBOUND bound = {1, 0};
    struct Case {
        const char* name;
        HRESULT hr;
    };
    // The calls run while the table is being built, and the loop below only compares the results
    // they returned.
    const Case cases[] = {
        {"GetLBound", SafeArrayGetLBound(nullptr, 1, &value)},
        {"GetUBound", SafeArrayGetUBound(nullptr, 1, &value)},
        {"GetVartype", SafeArrayGetVartype(nullptr, &vt)},
        {"AccessData", SafeArrayAccessData(nullptr, &data)},
        {"UnaccessData", SafeArrayUnaccessData(nullptr)},
        {"Lock", SafeArrayLock(nullptr)},
        {"Unlock", SafeArrayUnlock(nullptr)},
        {"Redim", SafeArrayRedim(nullptr, &bound)},
        {"GetElement", SafeArrayGetElement(nullptr, &index, &value)},
        {"PutElement", SafeArrayPutElement(nullptr, &index, &value)},
        {"PtrOfIndex", SafeArrayPtrOfIndex(nullptr, &index, &data)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.hr, E_INVALIDARG) << c.name;
    }
    // These two return a plain number instead of an HRESULT, so a null array is reported as 0.
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
    EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
    // Destroying null succeeds, unlike the calls in the table, so cleanup code need not test the
    // pointer first.
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArrayArguments, NullOutPointersAreRefused)
{
    ArrayOwner array(SafeArrayCreateVector(VT_I4, 0, 1));
    ASSERT_NE(array.psa, nullptr);
    LONG index = 0;
    EXPECT_EQ(SafeArrayGetLBound(array.psa, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetUBound(array.psa, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetVartype(array.psa, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(array.psa, nullptr), E_INVALIDARG);
    // The refused access must not leave a lock behind, since the caller has no reason to release
    // one after a failure.
    EXPECT_EQ(array.psa->cLocks, 0u);
    EXPECT_EQ(SafeArrayRedim(array.psa, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(array.psa, &index, nullptr), E_INVALIDARG);
    // For a LONG element null means that there is no value to read, whereas in a VT_BSTR array it
    // is a valid null string.
    EXPECT_EQ(SafeArrayPutElement(array.psa, &index, nullptr), E_INVALIDARG);
}

}  // namespace
