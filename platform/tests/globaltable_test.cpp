/*
 * Drives the process-wide global interface table through the COM calls a client uses:
 * CoCreateInstance yields the table, registering an interface pointer gives a cookie, fetching
 * turns the cookie back into a pointer on whichever thread asks, and revoking ends the
 * registration. The objects registered are counted in one shared counter, which shows whether the
 * table still holds a reference. The fixture notes the number of registrations before a test and
 * afterwards expects that number again and no live object, so a test has to revoke what it
 * registers.
 */
#include "platform/globaltable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "platform/cocreate.h"
#include "platform/owners.h"

namespace {

constexpr IID kThingIid = {0x6B2F0A40, 0x1C5D, 0x4E83, {0xA7, 0x19, 0x52, 0x0D, 0x8E, 0x34, 0xC1, 0x6A}};
// Has no kIidOf entry, so an object built on IThing answers E_NOINTERFACE when asked for it.
constexpr IID kMissingIid = {0x6B2F0A41, 0x1C5D, 0x4E83, {0xA7, 0x19, 0x52, 0x0D, 0x8E, 0x34, 0xC1, 0x6A}};
constexpr DWORD kClassContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                CLSCTX_REMOTE_SERVER;  // 0x17

struct IThing : IUnknown {
    STDMETHOD_(int, Value)() = 0;

protected:
    // Protected and not virtual, so nobody can delete an object through an IThing pointer; its
    // life ends through Release.
    ~IThing() = default;
};

}  // namespace

namespace kvx {
// A specialization must be declared before the first use that would instantiate the general
// template, so it stands ahead of Thing.
template <>
inline const IID& kIidOf<IThing> = kThingIid;
}  // namespace kvx

namespace {

// Atomic because the thread test creates and destroys objects on four threads at once.
std::atomic<int> liveThings{0};

// A counted object; onDestroy runs in its destructor.
class Thing final : public kvx::ComImpl<IThing> {
public:
    explicit Thing(int value, std::function<void()> onDestroy = {}) : value_(value), onDestroy_(std::move(onDestroy))
    {
        ++liveThings;
    }
    STDMETHOD_(int, Value)() override { return value_; }

private:
    // Private, so no Thing can live on the stack or be deleted from outside. The count drops
    // before the callback runs, and the callback still finds the members intact because they are
    // destroyed only after this body.
    ~Thing() override
    {
        --liveThings;
        if (onDestroy_) {
            onDestroy_();
        }
    }

    int value_;
    std::function<void()> onDestroy_;
};

kvx::ComPtr<IThing> MakeThing(int value, std::function<void()> onDestroy = {})
{
    kvx::ComPtr<IThing> thing;
    // EXPECT, not ASSERT: an ASSERT returns without a value and cannot stand in a function that
    // returns one. After a failure the caller may get an empty pointer.
    EXPECT_EQ(kvx::MakeComObject<Thing>(thing.Out(), value, std::move(onDestroy)), S_OK);
    return thing;
}

kvx::ComPtr<IGlobalInterfaceTable> Table()
{
    kvx::ComPtr<IGlobalInterfaceTable> table;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, kClassContext, IID_IGlobalInterfaceTable,
                               table.OutVoid()),
              S_OK);
    return table;
}

class GlobalTableTest : public ::testing::Test {
protected:
    // The count is taken as a baseline instead of assumed to be zero, so registrations made
    // elsewhere in the process do not fail the test.
    void SetUp() override { registered_ = kvx::com::GlobalInterfaceCount(); }
    // Runs after the locals of the test body are gone, so pointers that were released by leaving
    // the body no longer count here.
    void TearDown() override
    {
        EXPECT_EQ(kvx::com::GlobalInterfaceCount(), registered_) << "a registration was left behind";
        EXPECT_EQ(liveThings.load(), 0) << "an object was leaked";
    }

private:
    size_t registered_ = 0;
};

TEST_F(GlobalTableTest, IsOneObjectPerProcessCreatedByItsClass)
{
    EXPECT_TRUE(kvx::com::IsClassRegistered(CLSID_StdGlobalInterfaceTable));
    const kvx::ComPtr<IGlobalInterfaceTable> first = Table();
    const kvx::ComPtr<IGlobalInterfaceTable> second = Table();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());

    kvx::ComPtr<IUnknown> unknown;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               unknown.OutVoid()),
              S_OK);
    // Starts as a non-null value, so the null check below proves that the failed call cleared it.
    void* p = &p;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, kClassContext, kThingIid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // An outer object may only ask for IUnknown; asking for it here leaves aggregation itself as
    // the reason for the refusal.
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, unknown.get(), kClassContext, IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
}

TEST_F(GlobalTableTest, KeepsTheObjectAliveWhileRegistered)
{
    const kvx::ComPtr<IGlobalInterfaceTable> table = Table();
    DWORD cookie = 0;
    {
        // The inner scope drops the test's own reference, which leaves the table's as the last
        // one.
        kvx::ComPtr<IThing> thing = MakeThing(42);
        ASSERT_EQ(table->RegisterInterfaceInGlobal(thing.get(), kThingIid, &cookie), S_OK);
    }
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(liveThings.load(), 1) << "the table holds a reference";

    // Any thread gets it back, as any interface the object has.
    std::thread([&] {
        // The thread is joined before the revocation, so both pointers fetched here are released
        // by then and revoking can bring the count to 0.
        kvx::ComPtr<IThing> thing;
        ASSERT_EQ(table->GetInterfaceFromGlobal(cookie, kThingIid, thing.OutVoid()), S_OK);
        EXPECT_EQ(thing->Value(), 42);
        kvx::ComPtr<IUnknown> unknown;
        EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, IID_IUnknown, unknown.OutVoid()), S_OK);
        EXPECT_TRUE(unknown);
    }).join();

    EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(liveThings.load(), 0) << "revoking drops the table's reference";
    EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG) << "a cookie is revoked once";
}

TEST_F(GlobalTableTest, TheTableOutlivesItsClients)
{
    DWORD cookie = 0;
    {
        kvx::ComPtr<IThing> thing = MakeThing(7);
        ASSERT_EQ(Table()->RegisterInterfaceInGlobal(thing.get(), kThingIid, &cookie), S_OK);
    }
    // Every table pointer has been released; the registration is still there.
    kvx::ComPtr<IThing> thing;
    ASSERT_EQ(Table()->GetInterfaceFromGlobal(cookie, kThingIid, thing.OutVoid()), S_OK);
    EXPECT_EQ(thing->Value(), 7);
    thing.Reset();
    EXPECT_EQ(Table()->RevokeInterfaceFromGlobal(cookie), S_OK);
}

TEST_F(GlobalTableTest, CookiesAreNonZeroAndNotReused)
{
    const kvx::ComPtr<IGlobalInterfaceTable> table = Table();
    kvx::ComPtr<IThing> thing = MakeThing(1);
    std::set<DWORD> seen;
    for (int i = 0; i < 20; ++i) {
        DWORD cookie = 0;
        ASSERT_EQ(table->RegisterInterfaceInGlobal(thing.get(), kThingIid, &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
        EXPECT_TRUE(seen.insert(cookie).second) << "cookie " << cookie << " handed out again";
        // Even rounds give their cookie back at once. A table that reused freed cookies would hand
        // the same one out in the next round, and the insert would fail.
        if (i % 2 == 0) {
            EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
        }
    }
    // The ten cookies of the even rounds are already revoked and are refused here, so the results
    // are not checked.
    for (DWORD cookie : seen) {
        table->RevokeInterfaceFromGlobal(cookie);
    }
}

TEST_F(GlobalTableTest, BadArgumentsAndUnknownCookiesAreRefused)
{
    const kvx::ComPtr<IGlobalInterfaceTable> table = Table();
    kvx::ComPtr<IThing> thing = MakeThing(3);
    const size_t before = kvx::com::GlobalInterfaceCount();

    // Not zero, so the check after the three failures shows that a failed registration writes 0.
    DWORD cookie = 99;
    EXPECT_EQ(table->RegisterInterfaceInGlobal(nullptr, kThingIid, &cookie), E_INVALIDARG);
    EXPECT_EQ(table->RegisterInterfaceInGlobal(thing.get(), kThingIid, nullptr), E_INVALIDARG);
    EXPECT_EQ(table->RegisterInterfaceInGlobal(thing.get(), kMissingIid, &cookie), E_NOINTERFACE);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(kvx::com::GlobalInterfaceCount(), before);

    const DWORD unknownCookie = 0xDEAD0000;
    void* p = &p;
    EXPECT_EQ(table->GetInterfaceFromGlobal(unknownCookie, IID_IUnknown, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(table->GetInterfaceFromGlobal(0, IID_IUnknown, &p), E_INVALIDARG);
    EXPECT_EQ(table->RevokeInterfaceFromGlobal(unknownCookie), E_INVALIDARG);

    ASSERT_EQ(table->RegisterInterfaceInGlobal(thing.get(), kThingIid, &cookie), S_OK);
    // The cookie is a live one here, which leaves the null out pointer as the only reason to
    // refuse.
    EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, kThingIid, nullptr), E_INVALIDARG);
    p = &p;
    EXPECT_EQ(table->GetInterfaceFromGlobal(cookie, kMissingIid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
}

// The last release inside a revocation may use the table again.
TEST_F(GlobalTableTest, AnObjectReleasedByRevokingMayUseTheTable)
{
    const kvx::ComPtr<IGlobalInterfaceTable> table = Table();
    DWORD inner = 0;
    {
        kvx::ComPtr<IThing> innerThing = MakeThing(2);
        ASSERT_EQ(table->RegisterInterfaceInGlobal(innerThing.get(), kThingIid, &inner), S_OK);
    }
    DWORD outer = 0;
    {
        kvx::ComPtr<IThing> outerThing =
            MakeThing(1, [&] { EXPECT_EQ(table->RevokeInterfaceFromGlobal(inner), S_OK); });
        ASSERT_EQ(table->RegisterInterfaceInGlobal(outerThing.get(), kThingIid, &outer), S_OK);
    }
    // Drops the last reference to the outer object, whose destructor calls back and revokes the
    // inner cookie while this call is still running. A table that released objects while holding a
    // non-recursive lock would hang here. The callback captures the table and the inner cookie by
    // reference; both are declared earlier and still alive.
    EXPECT_EQ(table->RevokeInterfaceFromGlobal(outer), S_OK);
    EXPECT_EQ(liveThings.load(), 0);
}

TEST_F(GlobalTableTest, ARegisteredClassTakesTheTablesPlaceUntilRemoved)
{
    ASSERT_EQ(kvx::com::RegisterClassCreator(CLSID_StdGlobalInterfaceTable,
                                             [](IUnknown*, REFIID, void**) { return E_OUTOFMEMORY; }),
              S_OK);
    void* p = &p;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, kClassContext, IID_IGlobalInterfaceTable, &p),
              E_OUTOFMEMORY);
    // The creator does not touch its out pointer, so the null comes from CoCreateInstance.
    EXPECT_EQ(p, nullptr);
    // Must be undone, or later tests in this process would get E_OUTOFMEMORY from Table().
    EXPECT_EQ(kvx::com::UnregisterClassFactory(CLSID_StdGlobalInterfaceTable), S_OK);
    EXPECT_TRUE(Table()) << "the platform's table is back";
}

TEST_F(GlobalTableTest, ThreadsRegisterFetchAndRevokeTogether)
{
    const kvx::ComPtr<IGlobalInterfaceTable> table = Table();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop variable is copied because it changes while the threads run; the table can be
        // captured by reference because the threads are joined before it is released.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                DWORD cookie = 0;
                {
                    kvx::ComPtr<IThing> thing = MakeThing(t);
                    ASSERT_EQ(table->RegisterInterfaceInGlobal(thing.get(), kThingIid, &cookie), S_OK);
                }
                kvx::ComPtr<IThing> fetched;
                ASSERT_EQ(table->GetInterfaceFromGlobal(cookie, kThingIid, fetched.OutVoid()), S_OK);
                // The objects carry the number of their thread, so a cookie mixed up with another
                // thread's would show as a wrong value.
                EXPECT_EQ(fetched->Value(), t);
                ASSERT_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace
