// The node tree of the driver object (repeated-capability children, their
// hooks, references and walks), the node's site and the personality host.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/driver.h"
#include "framework/tests/test_driver.h"
#include "testing/messages.h"
#include "testing/test_support.h"

namespace {

using kvx::testing::LoggingPersonality;
using kvx::testing::kPersonalityNotInstalled;
using kvx::testing::kResetFailed;

using kvx::Bstr;
using kvx::CNode;
using kvx::RepCapDescriptor;
using kvx::WString;
using kvx::WStringView;
using kvx::testing::DriverTest;
using kvx::testing::TakeThreadError;
using kvx::testing::TestDriver;

using Events = std::vector<std::string>;

// What the child nodes did, in order ("reset C1", "close M1", "destroy C2").
Events gEvents;
// Children created from now on fail their factory when this many have been made.
int gFactoryFailsAfter = -1;
// Counts channels and markers alike and is compared with the limit above. It is global, so each
// test has to start it at 0.
int gChildrenMade = 0;

// A child node of a repeated capability. Everything the node asks of the
// driver is passed to the driver; the hooks log into gEvents.
class TestChild final : public CNode {
public:
    // Keeps the pointer without copying the list, so the descriptors have to outlive the node. The
    // tables below are static, and null stands for a node without children.
    explicit TestChild(const RepCapDescriptor* descriptors) : descriptors_(descriptors) {}
    // Runs before the base class is taken down, so the node's name can still be read here.
    // Children that the base holds go after this event is logged.
    ~TestChild() override { gEvents.push_back("destroy " + Name()); }

    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
    STDMETHOD_(ULONG, Release)() override
    {
        // The count is copied first, because after the delete the member can no longer be read.
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // Puts the cache entry in place, so "invalidate" events for a node can only appear once this
    // hook has run.
    HRESULT OnInitialize() override
    {
        gEvents.push_back("init " + Name());
        // Each node caches one attribute; its invalidation is logged too.
        attributeCache_.SetAt(OLESTR("attribute"), std::make_unique<LoggingEntry>(Name()));
        return S_OK;
    }
    HRESULT OnClose() override
    {
        gEvents.push_back("close " + Name());
        return S_OK;
    }
    HRESULT OnReset() override
    {
        gEvents.push_back("reset " + Name());
        return S_OK;
    }
    // Asks the parent, which for nodes built by the driver is the driver itself. Without a parent
    // the answer is null.
    kvx::CDriver* GetDriver() override { return parent_ ? parent_->GetDriver() : nullptr; }
    const RepCapDescriptor* GetRepCapDescriptors() override { return descriptors_; }

    // This and the following calls use the result of GetDriver() without a test, so they need a
    // node whose parent is set.
    kvx::CTraceContext* GetTraceContext() override { return GetDriver()->GetTraceContext(); }
    kvx::IIoSession* GetIoSession() override { return GetDriver()->GetIoSession(); }
    kvx::IErrorReporter* GetErrorReporter() override { return GetDriver()->GetErrorReporter(); }
    WString GetDriverName() override { return GetDriver()->GetDriverName(); }
    WString GetCurrentModel() override { return GetDriver()->GetCurrentModel(); }
    WString GetIoResourceDescriptor() override { return GetDriver()->GetIoResourceDescriptor(); }
    WString GetInitOption(WStringView name) override { return GetDriver()->GetInitOption(name); }
    WString GetDriverSetupOption(WStringView name) override { return GetDriver()->GetDriverSetupOption(name); }
    bool GetInitialSettingBool(WStringView n, bool& v) override { return GetDriver()->GetInitialSettingBool(n, v); }
    bool GetInitialSettingDouble(WStringView n, double& v) override
    {
        return GetDriver()->GetInitialSettingDouble(n, v);
    }
    bool GetInitialSettingLong(WStringView n, LONG& v) override { return GetDriver()->GetInitialSettingLong(n, v); }
    bool GetInitialSettingString(WStringView n, WString& v) override
    {
        return GetDriver()->GetInitialSettingString(n, v);
    }
    bool GetInitialSetting(WStringView n, VARIANT& v) override { return GetDriver()->GetInitialSetting(n, v); }
    WString VirtualToPhysicalName(WStringView n) override { return GetDriver()->VirtualToPhysicalName(n); }
    WString PhysicalToVirtualName(WStringView n) override { return GetDriver()->PhysicalToVirtualName(n); }
    WString QualifyPhysicalName(WStringView a, WStringView b) override
    {
        return GetDriver()->QualifyPhysicalName(a, b);
    }
    bool IsInitialized() override { return GetDriver()->IsInitialized(); }
    bool GetCache() override { return GetDriver()->GetCache(); }
    bool GetInterchangeCheck() override { return GetDriver()->GetInterchangeCheck(); }
    bool GetQueryInstrumentStatus() override { return GetDriver()->GetQueryInstrumentStatus(); }
    bool GetRangeCheck() override { return GetDriver()->GetRangeCheck(); }
    bool GetRecordCoercions() override { return GetDriver()->GetRecordCoercions(); }
    bool GetSimulate() override { return GetDriver()->GetSimulate(); }
    kvx::CCoercionStore* GetCoercionStore() override { return GetDriver()->GetCoercionStore(); }
    HRESULT PollInstrumentStatus() override { return GetDriver()->PollInstrumentStatus(); }
    HRESULT GetCurrentCallContext(const kvx::CCallContext** context) override
    {
        return GetDriver()->GetCurrentCallContext(context);
    }

    CNode* Parent() const { return parent_; }

private:
    // Holds its own copy of the node's name and no link back to the node, so it does not matter
    // which of the two goes first.
    class LoggingEntry : public kvx::CAttributeCacheEntry {
    public:
        explicit LoggingEntry(std::string name) : name_(std::move(name)) {}
        // Logs but stays in the cache, so a later walk logs the same node again.
        void Invalidate() override { gEvents.push_back("invalidate " + name_); }

    private:
        std::string name_;
    };

    // A child made directly by a test has no name, which leaves just "destroy " in the log.
    std::string Name() const { return kvx::ToNarrow(RepCapName()); }

    const RepCapDescriptor* descriptors_;
    // Starts at 0, so whoever creates a node has to take the first reference. A Release before
    // that would wrap the unsigned count.
    ULONG refs_ = 0;
};

// The factory behind both descriptor tables. On success the new child already carries one
// reference, which passes to the caller. On failure nothing is created and the output is not
// written.
HRESULT MakeChild(CNode** child, const RepCapDescriptor* descriptors)
{
    // A negative limit switches the failure off. With a limit of 2, C1 and its marker are made,
    // and the request for C2 finds two made and fails.
    if (gFactoryFailsAfter >= 0 && gChildrenMade >= gFactoryFailsAfter) {
        return E_OUTOFMEMORY;
    }
    ++gChildrenMade;
    *child = new TestChild(descriptors);
    (*child)->AddRef();
    return S_OK;
}

// Channel C1, C2 (and what GetRepCapNames adds), each with one marker M1.
constexpr const OLECHAR* kMarkerNames[] = {OLESTR("M1"), OLESTR("")};
// The name list ends with an empty string and the descriptor list with a row of nulls. The
// marker's factory passes no descriptors on, which ends the tree at this level.
constexpr RepCapDescriptor kMarkerDescriptors[] = {
    {OLESTR("Marker"), kMarkerNames, [](CNode** child) { return MakeChild(child, nullptr); }},
    {nullptr, nullptr, nullptr},
};
constexpr const OLECHAR* kChannelNames[] = {OLESTR("C1"), OLESTR("C2"), OLESTR("")};
// Each channel receives the marker descriptors, which gives the second level. With C3 added in
// SetUp there are three channels with one marker each, six nodes in all.
constexpr RepCapDescriptor kChannelDescriptors[] = {
    {OLESTR("Channel"), kChannelNames, [](CNode** child) { return MakeChild(child, kMarkerDescriptors); }},
    {nullptr, nullptr, nullptr},
};

class NodeTreeTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The log, the limit and the count are globals that outlast a test, so what an earlier
        // test left in them has to go.
        gEvents.clear();
        gFactoryFailsAfter = -1;
        gChildrenMade = 0;
        driver->repCapDescriptors = kChannelDescriptors;
        // Further names follow the fixed ones of the descriptor, so C3 becomes the third channel,
        // with index 2.
        driver->repCapNames = {{OLESTR("Channel"), {OLESTR("C3")}}};
    }
    void TearDown() override
    {
        // Children that a failed test left attached hold the driver.
        (void)driver->DetachTree();
        DriverTest::TearDown();
    }

    // The flag is the reset that the caller asks for. It comes on top of the reset that attaching
    // the tree performs in any case.
    HRESULT Init(bool reset = false)
    {
        return driver->Initialize(Bstr(OLESTR("R")), VARIANT_FALSE, reset ? VARIANT_TRUE : VARIANT_FALSE,
                                  Bstr(OLESTR("Simulate=true")));
    }
    // Gives the channels only, not their markers, and an empty list when nothing is attached. The
    // pointers carry no reference and are good only until the tree is detached or replaced.
    std::vector<CNode*> Channels()
    {
        std::vector<CNode*> nodes;
        if (const auto* channels = driver->repCapCollections_.Lookup(OLESTR("Channel"))) {
            for (const kvx::ComPtr<CNode>& channel : *channels) {
                nodes.push_back(channel.get());
            }
        }
        return nodes;
    }
};

TEST_F(NodeTreeTest, AttachBuildsEveryChildThenRunsTheInitializeHooks)
{
    ASSERT_EQ(Init(), S_OK);
    // The whole tree is reset before the first initialize hook runs, and in both walks a channel
    // comes before its marker.
    EXPECT_EQ(gEvents, (Events{"reset C1", "reset M1", "reset C2", "reset M1", "reset C3", "reset M1", "init C1",
                               "init M1", "init C2", "init M1", "init C3", "init M1"}));
    const std::vector<CNode*> channels = Channels();
    ASSERT_EQ(channels.size(), 3u);
    const char* names[] = {"C1", "C2", "C3"};
    for (size_t i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(kvx::ToNarrow(channels[i]->RepCapName()), names[i]);
        EXPECT_EQ(channels[i]->RepCapIndex(), static_cast<LONG>(i));
        EXPECT_EQ(channels[i]->GetParent(), driver.get());
        EXPECT_FALSE(channels[i]->IsRoot());
    }
    // Each of the six nodes holds the driver as parent and as site.
    EXPECT_EQ(driver->RefCount(), 12);
    EXPECT_EQ(driver->initializeHookCalls, 1);
    ASSERT_EQ(driver->Close(), S_OK);
}

TEST_F(NodeTreeTest, CloseWalksBelowEachChildFirstThenDetachesAndReleases)
{
    ASSERT_EQ(Init(), S_OK);
    // Drops the events of Init, so that the comparison below sees only what Close did.
    gEvents.clear();
    ASSERT_EQ(driver->Close(), S_OK);
    // Closing goes the other way round from initializing, with the marker before its channel. No
    // node is destroyed until every close hook has run, so a hook can still rely on the rest of
    // the tree.
    EXPECT_EQ(gEvents, (Events{"close M1", "close C1", "close M1", "close C2", "close M1", "close C3", "destroy M1",
                               "destroy C1", "destroy M1", "destroy C2", "destroy M1", "destroy C3"}));
    EXPECT_EQ(driver->closeHookCalls, 1);
    EXPECT_TRUE(driver->repCapCollections_.Empty());
    // All twelve references are back. One left over would mean a node that still holds the driver,
    // and a cycle that keeps both alive.
    EXPECT_EQ(driver->RefCount(), 0);
    EXPECT_EQ(driver->GetParent(), nullptr);
}

TEST_F(NodeTreeTest, ResetAndInvalidateWalkTheWholeTree)
{
    ASSERT_EQ(Init(), S_OK);
    gEvents.clear();
    ASSERT_EQ(driver->Reset(), S_OK);
    // Two full walks follow each other: every node is reset before the first cached attribute is
    // invalidated. Values cached by a reset hook would therefore not survive the Reset.
    EXPECT_EQ(gEvents, (Events{"reset C1", "reset M1", "reset C2", "reset M1", "reset C3", "reset M1", "invalidate C1",
                               "invalidate M1", "invalidate C2", "invalidate M1", "invalidate C3", "invalidate M1"}));
    gEvents.clear();
    ASSERT_EQ(driver->InvalidateAllAttributes(), S_OK);
    EXPECT_EQ(gEvents, (Events{"invalidate C1", "invalidate M1", "invalidate C2", "invalidate M1", "invalidate C3",
                               "invalidate M1"}));
    ASSERT_EQ(driver->Close(), S_OK);
}

// A failed Initialize leaves the tree attached; the next one must not leave
// the earlier children behind, each still holding the driver.
TEST_F(NodeTreeTest, InitializeAfterAFailedOneReplacesTheEarlierChildren)
{
    // The attach's reset succeeds, the requested Reset fails after the attach.
    driver->resetHookResults = {S_OK, E_FAIL};
    // The two results set above are used in turn. The first lets the attach succeed, and the
    // second makes the requested reset fail with the tree already in place.
    ASSERT_EQ(Init(true), kResetFailed);
    // Takes the report of the expected failure off the thread, so that it is not left for a later
    // check.
    TakeThreadError();
    ASSERT_EQ(driver->RefCount(), 12);
    gEvents.clear();

    ASSERT_EQ(Init(), S_OK);
    // Twelve again, for six new nodes. Had the earlier six stayed, the count would be 24.
    EXPECT_EQ(driver->RefCount(), 12);
    EXPECT_EQ(Channels().size(), 3u);
    const Events released = {"destroy M1", "destroy C1", "destroy M1", "destroy C2", "destroy M1", "destroy C3"};
    // Guards the iterator range in the next line, which would run past the end of a shorter log.
    ASSERT_GE(gEvents.size(), released.size());
    // The earlier nodes go before anything of the new tree is logged, and without close events.
    EXPECT_EQ(Events(gEvents.begin(), gEvents.begin() + released.size()), released);

    ASSERT_EQ(driver->Close(), S_OK);
    EXPECT_EQ(driver->RefCount(), 0);
}

TEST_F(NodeTreeTest, FailuresWhileBuildingTheTreeEndTheAttach)
{
    struct Case {
        const char* what;
        int factoryFailsAfter;
        HRESULT namesResult;
        HRESULT expected;
    };
    const Case cases[] = {
        {"second channel cannot be made", 2, S_OK, E_OUTOFMEMORY},
        {"further names cannot be read", -1, E_ACCESSDENIED, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count still includes the children of the row before, which would make the limit
        // strike too early.
        gChildrenMade = 0;
        gFactoryFailsAfter = c.factoryFailsAfter;
        driver->repCapNamesResult = c.namesResult;
        // One driver serves all rows and its counter keeps rising, so each row compares with the
        // value at its own start.
        const int initializeCalls = driver->initializeHookCalls;
        // The cause comes back unchanged: the code from the factory or from reading the names is
        // what Initialize returns.
        EXPECT_EQ(Init(), c.expected);
        EXPECT_FALSE(driver->IsInitialized());
        EXPECT_EQ(driver->initializeHookCalls, initializeCalls);  // no initialize hook ran

        // With the cause gone, Initialize builds the whole tree again.
        gFactoryFailsAfter = -1;
        driver->repCapNamesResult = S_OK;
        ASSERT_EQ(Init(), S_OK);
        EXPECT_EQ(Channels().size(), 3u);
        // Exactly the references of one full tree, so nothing of the partly built one is still
        // holding the driver.
        EXPECT_EQ(driver->RefCount(), 12);
        ASSERT_EQ(driver->Close(), S_OK);
        EXPECT_EQ(driver->RefCount(), 0);
    }
}

// ---- site and parent references ----------------------------------------------------------

class CountedObject : public IUnknown {
public:
    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    // Only counts and never deletes, since the tests keep these objects on the stack and read the
    // count after the last release.
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    ULONG refs = 0;
};

using NodeTest = DriverTest;

TEST_F(NodeTest, SiteIsHeldUntilReplacedOrCleared)
{
    CountedObject first;
    CountedObject second;
    driver->SetSite(&first);
    driver->SetSite(&first);  // the same site: nothing changes
    EXPECT_EQ(first.refs, 1u);
    driver->SetSite(&second);
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(second.refs, 1u);
    driver->SetSite(nullptr);
    EXPECT_EQ(second.refs, 0u);
}

TEST_F(NodeTest, RootIsItsOwnParentWithoutAReference)
{
    // The root points to itself as parent. A counted reference there would be a cycle that keeps
    // the driver from ever reaching zero, so the count has to stay at 0.
    driver->SetParent(driver.get());
    EXPECT_TRUE(driver->IsRoot());
    EXPECT_EQ(driver->RefCount(), 0);
    driver->SetParent(nullptr);
    EXPECT_FALSE(driver->IsRoot());
    EXPECT_EQ(driver->RefCount(), 0);

    // Made with new because its Release deletes it. The AddRef that follows is the reference the
    // test gives back at the end.
    TestChild* child = new TestChild(nullptr);
    child->AddRef();
    child->SetParent(driver.get());
    // Setting the same parent again takes no second reference, so the count below is 1.
    child->SetParent(driver.get());
    EXPECT_EQ(driver->RefCount(), 1);
    child->SetParent(nullptr);
    EXPECT_EQ(driver->RefCount(), 0);
    child->Release();
}

TEST_F(NodeTest, FinalReleaseLetsGoOfAChildsParentAndSite)
{
    CountedObject site;
    TestChild* child = new TestChild(nullptr);
    child->AddRef();
    child->SetParent(driver.get());
    child->SetSite(&site);
    // Called directly and not through Release, so that the child still exists afterwards and its
    // parent link can be examined.
    child->OnFinalRelease();
    EXPECT_EQ(child->Parent(), nullptr);
    EXPECT_EQ(driver->RefCount(), 0);
    EXPECT_EQ(site.refs, 0u);
    child->Release();
}

// A node that goes while it still holds its parent, its site and children
// of its own lets go of each exactly once.
TEST_F(NodeTest, ADestroyedNodeLetsGoOfEachLinkOnce)
{
    // Declared before the child is made and still alive when it goes, because the child releases
    // its site as it is destroyed.
    CountedObject site;
    TestChild* child = new TestChild(kMarkerDescriptors);
    child->AddRef();
    child->SetParent(driver.get());
    child->SetSite(&site);
    // Builds the marker below this child alone, without attaching the whole tree to the driver.
    ASSERT_EQ(child->InitRepeatedCapability(kMarkerDescriptors[0]), S_OK);
    // The child's parent reference, and its marker's parent and site.
    EXPECT_EQ(driver->RefCount(), 3);
    // Only the child holds this site, because its marker was given the driver as site.
    EXPECT_EQ(site.refs, 1u);
    gEvents.clear();

    // The only reference, so this destroys the child with its parent, site and marker still
    // linked. A link released twice would show in the counts below.
    child->Release();

    EXPECT_EQ(driver->RefCount(), 0);
    EXPECT_EQ(site.refs, 0u);
    // The child (it has no name) goes first, then the marker it held.
    EXPECT_EQ(gEvents, (Events{"destroy ", "destroy M1"}));
}

// ---- personality host ------------------------------------------------------------------------

class PersonalityTest : public DriverTest {
protected:
    // Only activation fails for this one. It can still be deactivated, which the activation test
    // relies on.
    PersonalityTest() { second.activateResult = E_ABORT; }
    void TearDown() override
    {
        // The map has to be emptied while the two personalities still exist, because they are
        // members of this fixture and the map does not own them.
        driver->personalities_.RemoveAll();
        DriverTest::TearDown();
    }
    // Activation needs a name in both the map and the registry. The flag leaves out the registry
    // entry, so that a test can supply one half alone.
    void Install(const OLECHAR* key, kvx::IPersonality* personality, bool registered)
    {
        driver->personalities_.SetAt(key, kvx::ComPtr<kvx::IPersonality>(personality));
        if (registered) {
            driver->Identity().personalityRegistry.SetAt(key, kvx::CIdentityRecord::PersonalityEntry{});
        }
    }
    HRESULT Activate(const OLECHAR* name) { return driver->ActivatePersonality(Bstr(name)); }

    // The map holds references to these until TearDown empties it.
    Events log;
    // Both objects write to the log by reference, so it has to be declared before them and be
    // destroyed after them.
    LoggingPersonality first{log, "first"};
    LoggingPersonality second{log, "second"};
};

TEST_F(PersonalityTest, NameMissingFromRegistryOrMapIsNotInstalled)
{
    // One name is only in the map and another only in the registry. Each has to fail just like a
    // name that is in neither.
    Install(OLESTR("mapped"), &first, false);
    driver->Identity().personalityRegistry.SetAt(OLESTR("registered"), kvx::CIdentityRecord::PersonalityEntry{});
    for (const OLECHAR* name : {OLESTR("mapped"), OLESTR("registered"), OLESTR("none"), OLESTR("")}) {
        SCOPED_TRACE(kvx::ToNarrow(name));
        EXPECT_EQ(Activate(name), kPersonalityNotInstalled);
        EXPECT_EQ(TakeThreadError().description, "Korvanix: Personality is not installed.");
    }
    // A null string is treated as a name that is not installed and gives the same code and text.
    EXPECT_EQ(driver->ActivatePersonality(nullptr), kPersonalityNotInstalled);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: Personality is not installed.");
    EXPECT_TRUE(log.empty());
}

TEST_F(PersonalityTest, ActivationDeactivatesTheOthersUnlessItFails)
{
    Install(OLESTR("first"), &first, true);
    Install(OLESTR("second"), &second, true);

    EXPECT_EQ(Activate(OLESTR("FIRST")), S_OK);  // the name is looked up in lower case
    // The requested personality is activated first, and the other is deactivated only after that
    // has succeeded.
    EXPECT_EQ(log, (Events{"Activate first", "Deactivate second"}));
    log.clear();
    // The failing personality's own code is returned. The log then shows no deactivation, so the
    // personality that was active stays so.
    EXPECT_EQ(Activate(OLESTR("second")), E_ABORT);
    EXPECT_EQ(log, (Events{"Activate second"}));
}

}  // namespace
