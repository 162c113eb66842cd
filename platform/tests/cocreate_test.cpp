/*
 * Checks how CoCreateInstance and CoGetClassObject find classes in a table filled by
 * RegisterClassCreator and RegisterClassFactory, and how OleRun treats its object. The fixture
 * registers kClass with a function that makes a Thing, while kOtherClass stays free for tests that
 * need an absent class or their own factory. Reference counts carry much of the proof: Thing
 * counts its live instances, which must be back at zero after each fixture test, and
 * CountedFactory shows what the table holds.
 */
#include "platform/cocreate.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr CLSID kClass = {0x5D1E8F20, 0x31A4, 0x4C7B, {0x9E, 0x02, 0x6B, 0x11, 0xC4, 0x7A, 0x80, 0x3D}};
constexpr CLSID kOtherClass = {0x5D1E8F21, 0x31A4, 0x4C7B, {0x9E, 0x02, 0x6B, 0x11, 0xC4, 0x7A, 0x80, 0x3D}};
constexpr IID kThingIid = {0x5D1E8F22, 0x31A4, 0x4C7B, {0x9E, 0x02, 0x6B, 0x11, 0xC4, 0x7A, 0x80, 0x3D}};

// A counted object that may offer IRunnableObject.
class Thing final : public IRunnableObject {
public:
    // A new object already carries one reference, which belongs to whoever called new.
    Thing(bool runnable, HRESULT runResult) : runnable_(runnable), runResult_(runResult) { ++live; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        // IRunnableObject is the only base, so one pointer serves all three identifiers. It is
        // offered only when runnable_ is set; otherwise the object looks like one without that
        // interface, although the methods exist.
        if (riid == IID_IUnknown || riid == kThingIid || (runnable_ && riid == IID_IRunnableObject)) {
            *ppv = static_cast<IRunnableObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because refs_ no longer exists once the object has deleted
        // itself.
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID clsid) override
    {
        *clsid = kClass;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Run(LPBINDCTX) override
    {
        ++runs;
        return runResult_;
    }
    BOOL STDMETHODCALLTYPE IsRunning() override { return runs > 0; }
    HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

    static inline std::atomic<int> live{0};
    int runs = 0;

private:
    // Being private, the destructor is reachable only through Release, which rules out instances
    // on the stack and a direct delete.
    ~Thing() { --live; }

    bool runnable_;
    HRESULT runResult_;
    std::atomic<ULONG> refs_{1};
};

// Makes a Thing, refusing aggregation as most classes do.
HRESULT CreateThing(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    // QueryInterface adds the caller's reference and Release drops the creator's. On success the
    // count goes 1, 2, 1 and the caller owns the object; on an unknown interface it goes 1, 0 and
    // the object is gone before the function returns.
    auto* thing = new Thing(false, S_OK);
    const HRESULT hr = thing->QueryInterface(riid, ppv);
    thing->Release();
    return hr;
}

class CoCreateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kvx::com::RegisterClassCreator(kClass, CreateThing), S_OK); }
    void TearDown() override
    {
        // The result is ignored because a test may have removed kClass already. This comes before
        // the leak check so that nothing held by the table is still around.
        kvx::com::UnregisterClassFactory(kClass);
        EXPECT_EQ(Thing::live.load(), 0) << "an object was leaked";
    }
};

// A non-null start value that is never dereferenced. If a failing call did not write its out
// pointer, the comparison with nullptr would fail.
void* const kGarbage = reinterpret_cast<void*>(0x1234);

TEST_F(CoCreateTest, CreatesARegisteredClassByTheInterfaceAsked)
{
    void* p = kGarbage;
    ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, kThingIid, &p), S_OK);
    ASSERT_NE(p, nullptr);
    // Zero shows that the caller held the only reference, so creation left none behind.
    EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), 0u);
}

TEST_F(CoCreateTest, AnUnregisteredClassIsNotInstalled)
{
    void* p = kGarbage;
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(kvx::com::IsClassRegistered(kOtherClass));
    EXPECT_TRUE(kvx::com::IsClassRegistered(kClass));
}

TEST_F(CoCreateTest, ClassContextDecidesWhetherTheInProcessServerIsReached)
{
    struct Case {
        DWORD context;
        HRESULT expected;
    };
    // What counts is whether CLSCTX_INPROC_SERVER is among the flags. Contexts naming just other
    // kinds of server answer REGDB_E_CLASSNOTREG although kClass is registered. 0x400 does no harm
    // next to CLSCTX_INPROC_SERVER, but alone it is refused like zero.
    const Case cases[] = {
        {CLSCTX_INPROC_SERVER, S_OK},
        {CLSCTX_ALL, S_OK},
        {23, S_OK},
        {CLSCTX_INPROC_SERVER | 0x400, S_OK},
        {CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        {CLSCTX_INPROC_HANDLER, REGDB_E_CLASSNOTREG},
        {CLSCTX_REMOTE_SERVER | CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        {0, E_INVALIDARG},
        {0x400, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context);
        void* p = kGarbage;
        EXPECT_EQ(CoCreateInstance(kClass, nullptr, c.context, IID_IUnknown, &p), c.expected);
        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(p, nullptr);
            static_cast<IUnknown*>(p)->Release();
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
}

TEST_F(CoCreateTest, FailuresOfTheFactoryPassThroughWithANullResult)
{
    Thing* outer = new Thing(false, S_OK);
    void* p = kGarbage;
    // CreateThing returns here without touching its out pointer, so the null result has to come
    // from CoCreateInstance itself.
    EXPECT_EQ(CoCreateInstance(kClass, outer, CLSCTX_ALL, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    outer->Release();

    p = kGarbage;
    // This time a Thing is really made and then destroyed, because it does not know the interface;
    // the check in TearDown would notice if it stayed alive.
    const IID unknownIid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, unknownIid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(CoCreateTest, NullOutPointerIsRefused)
{
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(kvx::com::RegisterClassFactory(kOtherClass, nullptr), E_INVALIDARG);
    EXPECT_EQ(kvx::com::RegisterClassCreator(kOtherClass, nullptr), E_INVALIDARG);
}

TEST_F(CoCreateTest, ClassObjectIsTheRegisteredFactory)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(kClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    void* p = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kThingIid, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    // The factory outlives its registration while a caller holds it.
    EXPECT_EQ(kvx::com::UnregisterClassFactory(kClass), S_OK);
    // The table has dropped its reference by now, so this call works on the one the test still
    // holds.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    void* q = kGarbage;
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_ALL, nullptr, IID_IClassFactory, &q), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(q, nullptr);
}

// A factory that counts its references, to see the table hold and drop them.
class CountedFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Nothing is deleted at zero, since the tests keep these factories on the stack and read the
    // counters afterwards.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** ppv) override
    {
        *ppv = nullptr;
        // The count tells which factory was asked, and the fixed failure is easy to recognise in
        // the result without any object to clean up.
        ++creations;
        return E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    ULONG refs = 1;
    int creations = 0;
};

TEST_F(CoCreateTest, RegistrationHoldsOneReferenceAndReplacesAnEarlierFactory)
{
    CountedFactory first;
    CountedFactory second;
    ASSERT_EQ(kvx::com::RegisterClassFactory(kOtherClass, &first), S_OK);
    // One reference is the test's own and one belongs to the table.
    EXPECT_EQ(first.refs, 2u);
    void* p = kGarbage;
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p), E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(first.creations, 1);

    ASSERT_EQ(kvx::com::RegisterClassFactory(kOtherClass, &second), S_OK);
    // Registering the same class again releases the earlier factory, which is left with the test's
    // reference, and takes one on the new factory.
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 2u);
    // The result does not matter here; the two counters show that only the second factory was
    // asked.
    CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p);
    EXPECT_EQ(first.creations, 1);
    EXPECT_EQ(second.creations, 1);

    EXPECT_EQ(kvx::com::UnregisterClassFactory(kOtherClass), S_OK);
    EXPECT_EQ(second.refs, 1u);
    // Nothing is registered any more, which is reported as S_FALSE and not as an error.
    EXPECT_EQ(kvx::com::UnregisterClassFactory(kOtherClass), S_FALSE);
}

TEST(OleRun, RunsARunnableObjectAndAcceptsAnyOther)
{
    struct Case {
        bool runnable;
        HRESULT runResult;
        HRESULT expected;
        int runs;
    };
    // In the first row E_FAIL must not surface: the object does not offer IRunnableObject, so Run
    // is not called and OleRun succeeds. In the last row the failure of Run is passed on
    // unchanged.
    const Case cases[] = {
        {false, E_FAIL, S_OK, 0},
        {true, S_OK, S_OK, 1},
        {true, E_ACCESSDENIED, E_ACCESSDENIED, 1},
    };
    for (const Case& c : cases) {
        auto* thing = new Thing(c.runnable, c.runResult);
        EXPECT_EQ(OleRun(thing), c.expected);
        // The counter has to be read before the Release below, which destroys the object. Zero
        // from that Release shows that OleRun kept no reference.
        EXPECT_EQ(thing->runs, c.runs);
        EXPECT_EQ(thing->Release(), 0u);
    }
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

}  // namespace
