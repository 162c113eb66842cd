// The object wrappers: plain and aggregated creation, the module lock each
// object holds, failures during creation, destruction.
#include "com/com_object.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "com/tests/failing_allocation.h"
#include "generator/korvanix.h"
#include "platform/owners.h"
#include "resources/identifiers.h"

namespace kvx {
namespace {

// ---- a test outer object ----------------------------------------------------------

// An object that aggregates another: it holds the inner unknown and answers
// every interface but IUnknown from it.
class OuterObject final : public IUnknown {
public:
    // IUnknown is answered here and not by the inner object, because an aggregate must show one
    // identity, the outer one. Any other interface goes to the inner unknown; until creation has
    // filled inner_, the answer is E_NOINTERFACE.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner_ ? inner_->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++count_; }
    // Release only counts and never deletes, since the object is a local of the test. A Release
    // too many therefore shows as a count below 1 instead of a crash.
    STDMETHOD_(ULONG, Release)() override { return --count_; }

    LONG Count() const { return count_; }
    // Creation writes the inner unknown straight into inner_ through this address. The test's
    // reference to the aggregate is then this member, and the outer count stays at 1.
    IUnknown** InnerOut() { return inner_.Out(); }
    IUnknown* Inner() const { return inner_.get(); }
    // Gives up the aggregate. Interfaces got through the outer object must be released first: they
    // point into the inner object, and counting on the outer object does not keep it alive.
    void ReleaseInner() { inner_.Reset(); }

private:
    LONG count_ = 1;  // the test's own reference; the object lives on the stack
    ComPtr<IUnknown> inner_;
};

// The count belongs to the module and not to one test, so tests note it beforehand and compare
// against that value instead of against zero.
LONG ModuleLocks() { return com::Module().GetLockCount(); }

// ---- the real driver class ---------------------------------------------------------

TEST(ComObject, PlainObjectHoldsAModuleLockUntilItsLastRelease)
{
    const LONG before = ModuleLocks();
    ComPtr<IIviDriver> driver;
    ASSERT_EQ(CreateComObject<Korvanix>(nullptr, IID_IIviDriver, driver.OutVoid()), S_OK);
    EXPECT_EQ(ModuleLocks(), before + 1);
    ComPtr<IIviDriverUtility> utility;
    ASSERT_EQ(driver->QueryInterface(IID_IIviDriverUtility, utility.OutVoid()), S_OK);
    // One of two references goes. The lock belongs to the object and not to each interface
    // pointer, so the count stays at before + 1 until utility is released too.
    driver.Reset();
    EXPECT_EQ(ModuleLocks(), before + 1);
    utility.Reset();
    EXPECT_EQ(ModuleLocks(), before);
}

TEST(ComObject, CreationArgumentsAreChecked)
{
    const LONG before = ModuleLocks();
    OuterObject outer;
    EXPECT_EQ(CreateComObject<Korvanix>(nullptr, IID_IIviDriver, nullptr), E_POINTER);
    // out starts with a non-null address, so that finding nullptr afterwards proves that the
    // refused creation wrote it.
    void* out = &outer;
    // With an outer object only IID_IUnknown may be asked for, since the creator needs the inner
    // unknown to control the aggregate. Asking for IID_IIviDriver is refused.
    EXPECT_EQ(CreateComObject<Korvanix>(&outer, IID_IIviDriver, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    out = &outer;
    EXPECT_EQ(CreateComObject<Korvanix>(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ModuleLocks(), before) << "an object that was refused still holds the module";
    EXPECT_EQ(outer.Count(), 1);
}

TEST(ComObject, AggregatedDriverAnswersThroughTheOuterObject)
{
    const LONG before = ModuleLocks();
    OuterObject outer;
    ASSERT_EQ(CreateComObject<Korvanix>(&outer, IID_IUnknown, reinterpret_cast<void**>(outer.InnerOut())), S_OK);
    EXPECT_EQ(ModuleLocks(), before + 1);
    // If the inner object counted on its outer object, the two would keep each other alive and
    // neither would reach its last release.
    EXPECT_EQ(outer.Count(), 1) << "creating the aggregate must not hold the outer object";

    // Interfaces of the driver, asked through the outer object.
    ComPtr<IIviDriver> driver;
    // The outer object passes the question to the inner unknown. The pointer that comes back
    // counts on the outer object: the test's own 1 plus this one gives 2.
    ASSERT_EQ(outer.QueryInterface(IID_IIviDriver, driver.OutVoid()), S_OK);
    EXPECT_EQ(outer.Count(), 2) << "the driver's references count on the outer object";

    // Identity: IUnknown of any driver interface is the outer object's.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(driver->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
    identity.Reset();

    // The driver's other interfaces are reached from it; IKorvanix and
    // IIviDriver are one part.
    ComPtr<IKorvanix> korvanix;
    ASSERT_EQ(driver->QueryInterface(IID_IKorvanix, korvanix.OutVoid()), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IIviDriver*>(korvanix.get())), static_cast<IUnknown*>(driver.get()));
    EXPECT_EQ(outer.Count(), 3);
    korvanix.Reset();
    driver->AddRef();
    EXPECT_EQ(outer.Count(), 3);
    driver->Release();
    EXPECT_EQ(outer.Count(), 2);

    // A call through the aggregate.
    VARIANT_BOOL initialized = VARIANT_TRUE;
    EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_FALSE);
    ComPtr<IIviDriverUtility> utility;
    ASSERT_EQ(driver->get_Utility(utility.Out()), S_OK);
    EXPECT_EQ(outer.Count(), 3);
    utility.Reset();

    // The inner unknown is the aggregate's own, with its own count.
    ComPtr<IUnknown> inner;
    ASSERT_EQ(outer.Inner()->QueryInterface(IID_IUnknown, inner.OutVoid()), S_OK);
    EXPECT_EQ(inner.get(), outer.Inner());
    inner.Reset();
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(outer.Inner()->QueryInterface(IID_IDispatch, dispatch.OutVoid()), E_NOINTERFACE);

    // The driver pointer is released while the inner object still exists, which brings the outer
    // count from 2 back to 1; only then may ReleaseInner destroy the aggregate.
    driver.Reset();
    EXPECT_EQ(outer.Count(), 1);
    outer.ReleaseInner();
    EXPECT_EQ(ModuleLocks(), before);
}

TEST(ComObject, FailedAllocationsDuringCreationLeaveNothingBehind)
{
    const LONG before = ModuleLocks();
    for (bool aggregated : {false, true}) {
        // Each round lets one more allocation through than the round before. If creation makes n
        // allocations, the rounds 0 to n - 1 must fail and leave no lock, and round n succeeds and
        // ends the loop.
        for (int failing = 0;; ++failing) {
            ASSERT_LT(failing, 10000) << "creation never succeeded";
            OuterObject outer;
            ComPtr<IUnknown> object;
            testing::FailAllocationAfter(failing);
            const HRESULT hr = CreateComObject<Korvanix>(aggregated ? &outer : nullptr, IID_IUnknown, object.OutVoid());
            // Allocation works again before the first check, because reporting a failed
            // expectation needs memory of its own.
            testing::FailAllocationAfter(-1);
            EXPECT_EQ(outer.Count(), 1);
            if (SUCCEEDED(hr)) {
                EXPECT_EQ(ModuleLocks(), before + 1);
                object.Reset();
                EXPECT_EQ(ModuleLocks(), before);
                break;
            }
            EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << failing;
            EXPECT_EQ(object.get(), nullptr);
            EXPECT_EQ(ModuleLocks(), before) << "allocation " << failing;
        }
    }
}

// ---- a probe class: failures and destruction ------------------------------------------

struct ProbeBehaviour {
    const char* name = "fine";
    bool throwInConstructor = false;
    bool allocationFailsInConstructor = false;
    HRESULT lockResult = S_OK;
    HRESULT finalConstructResult = S_OK;
    bool throwInFinalConstruct = false;
    bool callsItselfInFinalRelease = false;
};

struct ProbeRecord {
    int live = 0;
    int destroyed = 0;
    // Stays at -1 until a destructor has run, so it cannot be mistaken for a real reading of the
    // lock count.
    LONG moduleLocksInDestructor = -1;
    ProbeBehaviour behaviour;
};
// The wrapper constructs the Probe itself and the tests pass it no arguments, so behaviour and
// results travel through this global. It must be set before creation, and it is reset so that one
// test's counts do not reach the next.
ProbeRecord gProbe;

// Supplies the hooks that the wrappers call but leaves the three IUnknown methods to them. AddRef
// and Release made from here therefore go to the plain or the aggregated wrapper.
class Probe : public IUnknown {
public:
    Probe()
    {
        if (gProbe.behaviour.throwInConstructor) {
            throw std::runtime_error("the constructor fails");
        }
        if (gProbe.behaviour.allocationFailsInConstructor) {
            throw std::bad_alloc();
        }
        // Counted only after both throws: a constructor that throws is not followed by its
        // destructor, so counting earlier would leave live at 1.
        ++gProbe.live;
    }
    virtual ~Probe()
    {
        --gProbe.live;
        ++gProbe.destroyed;
        gProbe.moduleLocksInDestructor = com::Module().GetLockCount();
    }

    HRESULT CreateLock() { return gProbe.behaviour.lockResult; }
    ULONG InternalAddRef() { return static_cast<ULONG>(++count_); }
    ULONG InternalRelease() { return static_cast<ULONG>(--count_); }
    // An AddRef and Release pair made after this call ends at kDestroyingCount again and does not
    // come down to zero a second time.
    void InternalFinalReleaseGuard() { count_ = detail::kDestroyingCount; }
    HRESULT FinalConstruct()
    {
        if (gProbe.behaviour.throwInFinalConstruct) {
            throw std::logic_error("final construction fails");
        }
        return gProbe.behaviour.finalConstructResult;
    }
    void FinalRelease()
    {
        // The pair imitates cleanup code that hands the object to someone for a moment. Starting
        // from a count of 0 it would go to 1 and back to 0, and that Release would destroy the
        // object again.
        if (gProbe.behaviour.callsItselfInFinalRelease) {
            AddRef();
            Release();
        }
    }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv)
    {
        // IID_IUnknown is refused as well, so a plain Probe can only be created by asking for
        // IID_ISupportErrorInfo. The pointer given is good for IUnknown calls only.
        if (riid != IID_ISupportErrorInfo) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }

private:
    std::atomic<LONG> count_{0};
};

struct FailureCase {
    ProbeBehaviour behaviour;
    HRESULT expected;
};

// The test framework finds this overload by argument lookup and prints the case name instead of
// the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.behaviour.name; }

class CreationFailure : public ::testing::TestWithParam<std::tuple<FailureCase, bool>> {
protected:
    void SetUp() override { gProbe = ProbeRecord{}; }
    void TearDown() override { gProbe = ProbeRecord{}; }
};

TEST_P(CreationFailure, DestroysTheObjectAndLeavesTheModuleCount)
{
    const auto& [c, aggregated] = GetParam();
    gProbe.behaviour = c.behaviour;
    const LONG before = ModuleLocks();
    OuterObject outer;
    void* out = &outer;
    EXPECT_EQ(CreateComObject<Probe>(aggregated ? &outer : nullptr, IID_IUnknown, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(gProbe.live, 0);
    EXPECT_EQ(ModuleLocks(), before);
    EXPECT_EQ(outer.Count(), 1);
    // Where the constructor threw, no destructor ran and there is no reading to check. In the
    // other cases the lock must still be counted while the destructor runs, since the module's
    // code is in use until it ends.
    if (gProbe.destroyed > 0) {
        EXPECT_EQ(gProbe.moduleLocksInDestructor, before + 1) << "the module lock went before the destructor ran";
    }
}

// A result returned by a hook reaches the caller unchanged, such as E_ACCESSDENIED from
// CreateLock. An exception becomes E_OUTOFMEMORY whatever its type, so std::runtime_error and
// std::logic_error give the same result as std::bad_alloc.
const FailureCase kFailureCases[] = {
    {{.name = "ConstructorThrows", .throwInConstructor = true}, E_OUTOFMEMORY},
    {{.name = "ConstructorAllocationFails", .allocationFailsInConstructor = true}, E_OUTOFMEMORY},
    {{.name = "LockFails", .lockResult = E_ACCESSDENIED}, E_ACCESSDENIED},
    {{.name = "FinalConstructFails", .finalConstructResult = E_FAIL}, E_FAIL},
    {{.name = "FinalConstructThrows", .throwInFinalConstruct = true}, E_OUTOFMEMORY},
};

// Five cases, each plain and aggregated, make ten tests with names such as LockFailsAggregated.
INSTANTIATE_TEST_SUITE_P(Cases, CreationFailure,
                         ::testing::Combine(::testing::ValuesIn(kFailureCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).behaviour.name) +
                                    (std::get<1>(info.param) ? "Aggregated" : "Plain");
                         });

TEST(ComObjectDestruction, CallsDuringDestructionDoNotDestroyAgain)
{
    gProbe = ProbeRecord{};
    gProbe.behaviour.callsItselfInFinalRelease = true;
    const LONG before = ModuleLocks();
    ComPtr<IUnknown> probe;
    ASSERT_EQ(CreateComObject<Probe>(nullptr, IID_ISupportErrorInfo, probe.OutVoid()), S_OK);
    EXPECT_EQ(gProbe.live, 1);
    probe.Reset();
    EXPECT_EQ(gProbe.destroyed, 1);
    EXPECT_EQ(gProbe.moduleLocksInDestructor, before + 1);
    EXPECT_EQ(ModuleLocks(), before);
    gProbe = ProbeRecord{};
}

TEST(ComObjectDestruction, AggregateIsDestroyedByItsOwnLastRelease)
{
    gProbe = ProbeRecord{};
    const LONG before = ModuleLocks();
    OuterObject outer;
    ASSERT_EQ(CreateComObject<Probe>(&outer, IID_IUnknown, reinterpret_cast<void**>(outer.InnerOut())), S_OK);
    ComPtr<IUnknown> part;
    ASSERT_EQ(outer.QueryInterface(IID_ISupportErrorInfo, part.OutVoid()), S_OK);
    EXPECT_EQ(outer.Count(), 2);
    part.Reset();
    // Releasing the part lowers only the outer count, from 2 to 1. The probe lives on through the
    // inner reference and goes when ReleaseInner drops that.
    EXPECT_EQ(gProbe.live, 1);
    outer.ReleaseInner();
    EXPECT_EQ(gProbe.destroyed, 1);
    EXPECT_EQ(gProbe.moduleLocksInDestructor, before + 1);
    EXPECT_EQ(ModuleLocks(), before);
    gProbe = ProbeRecord{};
}

}  // namespace
}  // namespace kvx
