/*
 * Exercises the reference counting and interface look-up that kvx::ComImpl gives to a class with
 * several interfaces. Each test goes through kvx::MakeComObject, which hands out the first
 * reference, and passes the address of a local counter that has to outlive the object. The count
 * is then read from the return values of AddRef and Release, while QueryInterface is followed from
 * one interface to the other.
 */
#include "platform/com_impl.h"

#include <gtest/gtest.h>

#include "platform/owners.h"

namespace {

constexpr IID kFirstIid = {0x3A0C51E0, 0x77B2, 0x4D18, {0x91, 0x3E, 0x20, 0x6F, 0x0B, 0xC4, 0x52, 0x11}};
constexpr IID kSecondIid = {0x3A0C51E1, 0x77B2, 0x4D18, {0x91, 0x3E, 0x20, 0x6F, 0x0B, 0xC4, 0x52, 0x11}};
constexpr IID kUnlistedIid = {0x3A0C51E2, 0x77B2, 0x4D18, {0x91, 0x3E, 0x20, 0x6F, 0x0B, 0xC4, 0x52, 0x11}};

struct IFirst : IUnknown {
    STDMETHOD_(int, Which)() = 0;

protected:
    // Protected and non-virtual, so code holding an interface pointer cannot delete through it and
    // has to call Release.
    ~IFirst() = default;
};

struct ISecond : IUnknown {
    STDMETHOD_(int, Other)() = 0;

protected:
    ~ISecond() = default;
};

}  // namespace

namespace kvx {
// A specialisation has to be declared before anything instantiates the primary template for that
// type, so both stand ahead of Object.
template <>
inline const IID& kIidOf<IFirst> = kFirstIid;
template <>
inline const IID& kIidOf<ISecond> = kSecondIid;
}  // namespace kvx

namespace {

// Counts live objects; withholds ISecond when asked to.
class Object final : public kvx::ComImpl<IFirst, ISecond> {
public:
    Object(int* live, bool offerSecond) : live_(live), offerSecond_(offerSecond) { ++*live_; }

    int STDMETHODCALLTYPE Which() override { return 1; }
    int STDMETHODCALLTYPE Other() override { return 2; }

protected:
    // Withholds only kSecondIid, and only while offerSecond_ is false. Other IIDs pass here even
    // when unlisted, as kUnlistedIid does, so refusing those is left to QueryInterface.
    bool Offers(REFIID riid) const override { return offerSecond_ || riid != kSecondIid; }

private:
    ~Object() override { --*live_; }

    int* live_;
    bool offerSecond_;
};

TEST(ComImplTest, LastReleaseDeletesTheObject)
{
    int live = 0;
    IFirst* first = nullptr;
    ASSERT_EQ(kvx::MakeComObject<Object>(&first, &live, true), S_OK);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(first->AddRef(), 2u);
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(live, 0);
}

TEST(ComImplTest, QueryInterfaceAnswersEachListedInterfaceAndIUnknown)
{
    int live = 0;
    kvx::ComPtr<IFirst> first;
    ASSERT_EQ(kvx::MakeComObject<Object>(first.Out(), &live, true), S_OK);

    kvx::ComPtr<ISecond> second;
    ASSERT_EQ(first->QueryInterface(kSecondIid, second.OutVoid()), S_OK);
    EXPECT_EQ(second->Other(), 2);

    kvx::ComPtr<IFirst> again;
    ASSERT_EQ(second->QueryInterface(kFirstIid, again.OutVoid()), S_OK);
    EXPECT_EQ(again.get(), first.get());

    // IUnknown is one pointer whichever interface is asked.
    kvx::ComPtr<IUnknown> fromFirst;
    kvx::ComPtr<IUnknown> fromSecond;
    ASSERT_EQ(first->QueryInterface(IID_IUnknown, fromFirst.OutVoid()), S_OK);
    ASSERT_EQ(second->QueryInterface(IID_IUnknown, fromSecond.OutVoid()), S_OK);
    EXPECT_EQ(fromFirst.get(), fromSecond.get());

    // Each successful query holds one reference.
    EXPECT_EQ(first->AddRef(), 6u);
    // The count above is 6 because first, second, again, fromFirst and fromSecond hold one
    // reference each and the AddRef adds another, which is given back here.
    first->Release();
}

TEST(ComImplTest, QueryInterfaceRefusesUnlistedAndWithheldInterfaces)
{
    int live = 0;
    kvx::ComPtr<IFirst> first;
    ASSERT_EQ(kvx::MakeComObject<Object>(first.Out(), &live, false), S_OK);

    for (const IID& iid : {kUnlistedIid, kSecondIid}) {
        void* out = &live;  // not null, to see it cleared
        EXPECT_EQ(first->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(first->QueryInterface(kFirstIid, nullptr), E_POINTER);
    EXPECT_EQ(first->AddRef(), 2u);  // no failed query kept a reference
    first->Release();
}

TEST(ComImplTest, MakeComObjectRefusesANullOut)
{
    int live = 0;
    // The cast gives the template an interface type to deduce, which a bare nullptr would not.
    EXPECT_EQ(kvx::MakeComObject<Object>(static_cast<IFirst**>(nullptr), &live, true), E_POINTER);
    EXPECT_EQ(live, 0);
}

}  // namespace
