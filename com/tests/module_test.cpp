// The server module: class factory, LockServer and the lock count that
// decides DllCanUnloadNow.
#include "com/module.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/owners.h"
#include "resources/identifiers.h"
#include "resources/interfaces.h"

namespace kvx {
namespace {

using com::Module;

// Each test starts and ends with no object, factory reference or server lock
// outside the module.
class ModuleTest : public ::testing::Test {
protected:
    // The module and its lock count are shared by all tests in the process. A failed ASSERT in
    // SetUp keeps the test body from running, so a lock left by an earlier test cannot falsify the
    // counts checked here.
    void SetUp() override { ASSERT_EQ(Module().CanUnloadNow(), S_OK); }
    // Runs after the locals of the test body are destroyed, so references held in its ComPtr
    // variables are already given back.
    void TearDown() override { EXPECT_EQ(Module().CanUnloadNow(), S_OK); }

    // The reference returned counts as one outside the module, so the module stays locked while
    // the caller keeps it.
    static ComPtr<IClassFactory> Factory()
    {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(Module().GetClassObject(CLSID_Korvanix, IID_IClassFactory, factory.OutVoid()), S_OK);
        return factory;
    }
};

TEST_F(ModuleTest, ClassObjectIsTheCachedFactoryOfTheClass)
{
    ComPtr<IClassFactory> first = Factory();
    ComPtr<IUnknown> second;
    ASSERT_EQ(Module().GetClassObject(CLSID_Korvanix, IID_IUnknown, second.OutVoid()), S_OK);
    // Both references are held at once, so a factory made anew for the second request would have
    // to show a different address.
    EXPECT_EQ(static_cast<IUnknown*>(first.get()), second.get());
}

TEST_F(ModuleTest, ClassObjectRequestsAreChecked)
{
    EXPECT_EQ(Module().GetClassObject(CLSID_Korvanix, IID_IClassFactory, nullptr), E_POINTER);
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {&IID_IIviDriver, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_Korvanix, &IID_IIviDriver, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Starts as a non-null pointer, so that finding null afterwards proves the refused call
        // cleared it. The first case has a class id the module does not serve, the second an
        // interface the factory lacks.
        void* out = this;
        EXPECT_EQ(Module().GetClassObject(*c.clsid, *c.iid, &out), c.expected);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(ModuleTest, FactoryReferencesHeldOutsideKeepTheLibrary)
{
    ComPtr<IClassFactory> factory = Factory();
    EXPECT_EQ(Module().CanUnloadNow(), S_FALSE);
    ComPtr<IClassFactory> copy;
    ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, copy.OutVoid()), S_OK);
    EXPECT_EQ(Module().GetLockCount(), 1) << "only the first outside reference locks the module";
    // One of two outside references goes; the copy still holds the single lock.
    factory.Reset();
    EXPECT_EQ(Module().CanUnloadNow(), S_FALSE);
    copy.Reset();
    EXPECT_EQ(Module().CanUnloadNow(), S_OK) << "the module's own cached reference keeps nothing";
}

TEST_F(ModuleTest, LiveObjectsKeepTheLibrary)
{
    ComPtr<IIviDriver> driver;
    // The temporary factory reference ends with this statement, so the S_FALSE that follows is due
    // to the live object alone.
    ASSERT_EQ(Factory()->CreateInstance(nullptr, IID_IIviDriver, driver.OutVoid()), S_OK);
    EXPECT_EQ(Module().CanUnloadNow(), S_FALSE);
    ComPtr<IIviFgen> fgen;
    ASSERT_EQ(driver->QueryInterface(IID_IIviFgen, fgen.OutVoid()), S_OK);
    // Both pointers refer to one object, so giving back the first leaves it alive through the
    // second.
    driver.Reset();
    EXPECT_EQ(Module().CanUnloadNow(), S_FALSE);
    fgen.Reset();
    EXPECT_EQ(Module().CanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, FactoryCreatesPlainAndAggregatedObjects)
{
    ComPtr<IClassFactory> factory = Factory();
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IIviDriver, nullptr), E_POINTER);
    void* out = this;
    // The factory serves merely as some non-null outer object; the request is refused and out is
    // set to null.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.get()), IID_IIviDriver, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    ComPtr<IKorvanix> korvanix;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IKorvanix, korvanix.OutVoid()), S_OK);
}

TEST_F(ModuleTest, LockServerLocksAndUnlocksInPairs)
{
    ComPtr<IClassFactory> factory = Factory();
    // This is 1, for the factory reference held here. The unmatched unlock must leave it at 1, and
    // the two locks then raise it to 3.
    const LONG held = Module().GetLockCount();
    EXPECT_EQ(factory->LockServer(FALSE), S_OK) << "an unmatched unlock changes nothing";
    EXPECT_EQ(Module().GetLockCount(), held);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(Module().GetLockCount(), held + 2);
    // Takes away the factory's share of the count, so the two server locks alone now keep the
    // library loaded.
    factory.Reset();
    EXPECT_EQ(Module().CanUnloadNow(), S_FALSE);
    // The factory is gone, so the unlocks go to the module directly; they undo the locks taken
    // through the factory because both work on the same count.
    EXPECT_EQ(Module().LockServer(FALSE), S_OK);
    EXPECT_EQ(Module().LockServer(FALSE), S_OK);
    EXPECT_EQ(Module().CanUnloadNow(), S_OK);
    EXPECT_EQ(Module().LockServer(FALSE), S_OK);
    EXPECT_EQ(Module().GetLockCount(), 0) << "the count never goes below zero";
}

TEST_F(ModuleTest, AModuleLockIsGivenBackOnceByItsLastOwner)
{
    com::ModuleLock first = Module().TakeLock();
    EXPECT_EQ(Module().GetLockCount(), 1);
    // The move hands over the duty to unlock without touching the count, which stays at 1 until
    // the new owner is reset.
    com::ModuleLock moved = std::move(first);
    first.Reset();  // emptied by the move: gives back nothing
    EXPECT_EQ(Module().GetLockCount(), 1);
    moved.Reset();
    EXPECT_EQ(Module().GetLockCount(), 0);
    moved.Reset();
    EXPECT_EQ(Module().GetLockCount(), 0);
}

// References to the factory taken and given back on several threads at once
// leave exactly the locks the references outside the module call for.
TEST_F(ModuleTest, FactoryReferencesFromSeveralThreadsLockTheModuleOnce)
{
    ComPtr<IClassFactory> held = Factory();
    ASSERT_EQ(Module().GetLockCount(), 1);
    held.Reset();
    ASSERT_EQ(Module().GetLockCount(), 0);
    std::vector<std::thread> threads;
    // Four threads with 2000 rounds each keep crossing between no outside reference and the first
    // one, where taking and giving back the lock can meet.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                ComPtr<IClassFactory> factory;
                // The operands are evaluated left to right, so the count is read while this thread
                // holds its reference and must be at least 1, whatever the other threads release
                // meanwhile.
                if (Module().GetClassObject(CLSID_Korvanix, IID_IClassFactory, factory.OutVoid()) != S_OK ||
                    Module().GetLockCount() < 1) {
                    ADD_FAILURE() << "a reference outside the module without a module lock";
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Read after all joins, when no thread holds a reference: a lock taken twice would leave more
    // than 0.
    EXPECT_EQ(Module().GetLockCount(), 0);
}

}  // namespace
}  // namespace kvx
