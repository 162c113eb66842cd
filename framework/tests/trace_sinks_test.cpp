// Trace sinks of a driver object: found in the sink category at Initialize,
// called with each finished outermost record of the calls through the
// interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/tests/test_driver.h"
#include "platform/catmgr.h"
#include "platform/clock.h"
#include "platform/cocreate.h"
#include "platform/com_impl.h"
#include "testing/test_support.h"
#include "testing/trace_sink.h"
#include "trace/trace_context.h"

namespace {

using kvx::Bstr;
using kvx::ComPtr;
using kvx::WString;
using kvx::testing::DriverTest;
using kvx::testing::RegisteredSinkClass;
using kvx::testing::SinkBehaviour;
using kvx::testing::TakeThreadError;

// Sink classes of the tests.
constexpr CLSID kFirstSink = {0x5D1C0E01, 0x7A41, 0x4F0B, {0x9C, 0x11, 0x2E, 0x61, 0x0A, 0x3B, 0x11, 0x01}};
// The callback test depends on call order: it registers kFirstSink before kSecondSink and expects
// the first to be called first.
constexpr CLSID kSecondSink = {0x5D1C0E01, 0x7A41, 0x4F0B, {0x9C, 0x11, 0x2E, 0x61, 0x0A, 0x3B, 0x11, 0x02}};
constexpr CLSID kThirdSink = {0x5D1C0E01, 0x7A41, 0x4F0B, {0x9C, 0x11, 0x2E, 0x61, 0x0A, 0x3B, 0x11, 0x03}};
constexpr CLSID kFourthSink = {0x5D1C0E01, 0x7A41, 0x4F0B, {0x9C, 0x11, 0x2E, 0x61, 0x0A, 0x3B, 0x11, 0x04}};
constexpr CLSID kFifthSink = {0x5D1C0E01, 0x7A41, 0x4F0B, {0x9C, 0x11, 0x2E, 0x61, 0x0A, 0x3B, 0x11, 0x05}};
// Entered in the sink category without a RegisteredSinkClass, so a lookup lists it but has nothing
// to create.
constexpr CLSID kUninstalledSink = {0x5D1C0E01, 0x7A41, 0x4F0B, {0x9C, 0x11, 0x2E, 0x61, 0x0A, 0x3B, 0x11, 0x06}};
// Used with SinkBehaviour::NoObject, which adds nothing to the sink count; the sink that throws is
// registered under kThirdSink.
constexpr CLSID kThrowingClass = {0x5D1C0E01, 0x7A41, 0x4F0B, {0x9C, 0x11, 0x2E, 0x61, 0x0A, 0x3B, 0x11, 0x07}};

// The outermost records of a trace file, each from its '<' to the line end
// after its end tag, as the sinks receive them.
std::vector<std::string> FileRecords(const std::string& file)
{
    std::vector<std::string> records;
    // The single tab selects outermost records: a nested one is indented by two tabs, so its line
    // does not match and stays part of the text around it.
    const std::string start = "\r\n\t<Method ";
    size_t at = file.find(start);
    while (at != std::string::npos) {
        const size_t from = at + 3;  // past CR LF TAB
        // The search starts behind the current match, so the same record is not found again.
        const size_t next = file.find(start, from);
        // A record runs up to and including the CR LF in front of the next one, the last one up to
        // the closing root tag. With matches at 100 and 250, from is 103 and end is 252, which
        // gives 149 characters.
        const size_t end = next != std::string::npos ? next + 2 : file.rfind("</TraceRecords>");
        records.push_back(file.substr(from, end - from));
        at = next;
    }
    return records;
}

// The records' method names, in order.
std::vector<std::string> MethodNames(const std::vector<std::string>& records)
{
    std::vector<std::string> names;
    for (const std::string& record : records) {
        // Six is the length of Name=" including the quote. The first occurrence belongs to the
        // outer method, because a record begins with that method's own tag; nested names come
        // later. A record must contain the attribute.
        const size_t at = record.find("Name=\"") + 6;
        names.push_back(record.substr(at, record.find('"', at) - at));
    }
    return names;
}

// Adds to the driver fixture the three interfaces the tests call and a folder for trace files. The
// usual path is to register sink classes, call Init, make calls through the interfaces, Close, and
// then compare the file's records with what the sinks logged.
class TraceSinksTest : public DriverTest {
protected:
    void SetUp() override
    {
        // Creates the driver, so it has to come before the queries on it.
        DriverTest::SetUp();
        ASSERT_EQ(driver->QueryInterface(kvx::IID_IIviDriver, inherent.OutVoid()), S_OK);
        ASSERT_EQ(driver->QueryInterface(kvx::IID_IIviDriverOperation, operation.OutVoid()), S_OK);
        ASSERT_EQ(driver->QueryInterface(kvx::IID_IIviDriverUtility, utility.OutVoid()), S_OK);
    }
    void TearDown() override
    {
        // The interface pointers are released while the driver still exists. Its Release only
        // counts and the unique_ptr owns the object, so a pointer released after the base TearDown
        // would call into a destroyed driver.
        inherent.Reset();
        operation.Reset();
        utility.Reset();
        DriverTest::TearDown();
    }

    // Initialize through the interface, simulated, with the driver setup
    // `setup` after the trace file's name.
    HRESULT Init(const std::string& traceFile, const std::string& setup = "Trace=true")
    {
        // Init("off.xml", "Trace=false") yields
        // Simulate=true,DriverSetup=TraceName=<folder>/off.xml,Trace=false. The caller's setup
        // replaces the default Trace=true, so a test that passes its own setup must include
        // Trace=true if it wants tracing.
        const WString options = OLESTR("Simulate=true,DriverSetup=TraceName=") +
                                kvx::ToWide(dir.file(traceFile) + "," + setup);
        const Bstr resource(OLESTR("R"));
        const Bstr optionString(options);
        return inherent->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, optionString);
    }
    std::string FileText(const std::string& name) const
    {
        // Binary mode keeps the CR LF pairs that FileRecords searches for and that the sinks'
        // texts contain. A file that cannot be opened reads as an empty string.
        std::ifstream in(dir.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A few calls, one of them with records nested in its own, then Close.
    void CallAndClose()
    {
        // A failed ASSERT leaves this helper only, not the test that called it; the helper returns
        // void because ASSERT requires that.
        VARIANT_BOOL cache = VARIANT_FALSE;
        ASSERT_EQ(operation->put_Cache(VARIANT_FALSE), S_OK);
        ASSERT_EQ(operation->get_Cache(&cache), S_OK);
        ASSERT_EQ(utility->ResetWithDefaults(), S_OK);
        ASSERT_EQ(inherent->Close(), S_OK);
    }
    size_t SinkCount() const { return driver->GetTraceContext()->GetSinkCount(); }

    // These members are constructed before SetUp creates the driver and destroyed after TearDown
    // has destroyed it, so both last for the driver's whole life.
    kvx::testing::ScopedRegistry registry;
    kvx::testing::TempDir dir;
    ComPtr<IIviDriver> inherent;
    ComPtr<IIviDriverOperation> operation;
    ComPtr<IIviDriverUtility> utility;
};

TEST_F(TraceSinksTest, EachSinkReceivesEveryOutermostRecordOnceWithTheFilesText)
{
    RegisteredSinkClass first(kFirstSink);
    RegisteredSinkClass second(kSecondSink);
    ASSERT_EQ(Init("both.xml"), S_OK);
    EXPECT_EQ(SinkCount(), 2u);
    CallAndClose();

    const std::vector<std::string> records = FileRecords(FileText("both.xml"));
    // Initialize leaves no record of its own; the first one comes from the first call after it.
    EXPECT_EQ(MethodNames(records), (std::vector<std::string>{"put_Cache", "get_Cache", "ResetWithDefaults", "Close"}));
    // The nested records travel inside their outer one.
    EXPECT_NE(records[2].find("\t\t<Method Name=\"put_Cache\""), std::string::npos) << records[2];
    for (RegisteredSinkClass* sinks : {&first, &second}) {
        EXPECT_EQ(sinks->log().created, 1);
        // Compares number, order and exact text at once, so a record sent twice, or a nested one
        // sent separately, would fail here.
        EXPECT_EQ(sinks->log().Texts(), records);
        for (const kvx::testing::TraceEvent& event : sinks->log().events) {
            // The number tells which object of the class got the event; with a single Initialize
            // there is just the first.
            EXPECT_EQ(event.sink, 1);
            EXPECT_EQ(event.processId, kvx::clock::CurrentProcessId());
            EXPECT_EQ(event.baseName, "Korvanix");
            EXPECT_EQ(event.kind, 1);
        }
    }
}

TEST_F(TraceSinksTest, WithoutASinkNothingIsCollected)
{
    ASSERT_EQ(Init("none.xml"), S_OK);
    EXPECT_EQ(SinkCount(), 0u);
    ASSERT_EQ(operation->put_Cache(VARIANT_FALSE), S_OK);
    // With no sink to send to, the finished record is not kept as event text either, although it
    // still goes to the file.
    EXPECT_EQ(driver->GetTraceContext()->GetEventText(), "");
    ASSERT_EQ(inherent->Close(), S_OK);
    // The two records are put_Cache and Close.
    EXPECT_EQ(FileRecords(FileText("none.xml")).size(), 2u);
}

TEST_F(TraceSinksTest, SinksAreLookedForOnlyWhileTraceIsOn)
{
    RegisteredSinkClass sinks(kFirstSink);
    ASSERT_EQ(Init("off.xml", "Trace=false"), S_OK);
    // The class is registered and could be created, so the zero comes from Trace=false alone.
    EXPECT_EQ(SinkCount(), 0u);
    EXPECT_EQ(sinks.log().created, 0);
}

TEST_F(TraceSinksTest, EachInitializeReleasesTheSinksOfTheOneBefore)
{
    RegisteredSinkClass sinks(kFirstSink);
    ASSERT_EQ(Init("one.xml"), S_OK);
    ASSERT_EQ(operation->put_Cache(VARIANT_FALSE), S_OK);
    ASSERT_EQ(inherent->Close(), S_OK);
    EXPECT_EQ(sinks.log().live, 1);  // sinks stay until the next Initialize

    ASSERT_EQ(Init("two.xml"), S_OK);
    // Two objects made and one alive means the second Initialize released the first object and
    // created its own.
    EXPECT_EQ(sinks.log().created, 2);
    EXPECT_EQ(sinks.log().live, 1);
    ASSERT_EQ(operation->put_Cache(VARIANT_TRUE), S_OK);
    ASSERT_EQ(inherent->Close(), S_OK);
    // Each record reached the one sink alive when it was written.
    std::vector<std::string> expected = FileRecords(FileText("one.xml"));
    const std::vector<std::string> second = FileRecords(FileText("two.xml"));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(sinks.log().Texts(), expected);
    // Each run logs put_Cache and Close. Event 1 is therefore the Close of one.xml, heard by
    // object 1, and event 2 the put_Cache of two.xml, heard by object 2.
    ASSERT_EQ(sinks.log().events.size(), 4u);
    EXPECT_EQ(sinks.log().events[1].sink, 1);
    EXPECT_EQ(sinks.log().events[2].sink, 2);

    // An Initialize that does not trace keeps none; neither does one that
    // fails.
    ASSERT_EQ(Init("three.xml", "Trace=false"), S_OK);
    // The old sink goes even though this Initialize looks for no new ones, so the release does not
    // depend on tracing being on.
    EXPECT_EQ(sinks.log().live, 0);
    ASSERT_EQ(inherent->Close(), S_OK);
    ASSERT_EQ(Init("four.xml"), S_OK);
    ASSERT_EQ(inherent->Close(), S_OK);
    EXPECT_EQ(sinks.log().live, 1);
    // The path names a subfolder that the test does not create.
    EXPECT_TRUE(FAILED(Init("missing/five.xml")));
    (void)TakeThreadError();
    EXPECT_EQ(sinks.log().live, 1);  // made by the failed Initialize, which traced
    // Same order as in TearDown: pointers first, then the driver. Destroying the driver must
    // release the last sink without another Initialize.
    inherent.Reset();
    operation.Reset();
    utility.Reset();
    driver.reset();
    EXPECT_EQ(sinks.log().live, 0);
}

TEST_F(TraceSinksTest, SinksThatCannotBeCalledArePassedOver)
{
    // The unusable classes surround one working class, kFifthSink, which must still get the full
    // set of records.
    RegisteredSinkClass noMember(kFirstSink, SinkBehaviour::NoMember);
    RegisteredSinkClass failing(kSecondSink, SinkBehaviour::FailInvoke);
    RegisteredSinkClass throwing(kThirdSink, SinkBehaviour::Throw);
    RegisteredSinkClass noDispatch(kFourthSink, SinkBehaviour::NoDispatch);
    RegisteredSinkClass recording(kFifthSink);
    RegisteredSinkClass noObject(kThrowingClass, SinkBehaviour::NoObject);
    kvx::testing::RegisterInSinkCategory(kUninstalledSink);  // listed, but no class to make

    ASSERT_EQ(Init("skip.xml"), S_OK);
    // The four are noMember, failing, throwing and recording. noDispatch is created but dropped
    // again, and neither noObject nor the uninstalled class yields an object.
    EXPECT_EQ(SinkCount(), 4u);
    EXPECT_EQ(noDispatch.log().created, 1);
    EXPECT_EQ(noDispatch.log().live, 0);
    CallAndClose();

    const std::vector<std::string> records = FileRecords(FileText("skip.xml"));
    EXPECT_EQ(recording.log().Texts(), records);
    // A sink without the member stays in the count but is not invoked. The failing and throwing
    // sinks are invoked for all four records, so one failure does not take a sink out of later
    // calls.
    EXPECT_EQ(noMember.log().invokes, 0);
    EXPECT_EQ(failing.log().invokes, static_cast<int>(records.size()));
    EXPECT_EQ(throwing.log().invokes, static_cast<int>(records.size()));
    // No sink's error object is left on the thread.
    EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(TraceSinksTest, FailingCallKeepsItsErrorObjectForTheCaller)
{
    // Registered ahead of the recording sink and failing with an error object of its own, which
    // could replace the driver's error on the thread.
    RegisteredSinkClass failing(kFirstSink, SinkBehaviour::FailInvoke);
    RegisteredSinkClass recording(kSecondSink);
    ASSERT_EQ(Init("error.xml"), S_OK);

    // The call fails in the driver itself; the sinks run when its record is finished, before the
    // caller can look at the error.
    EXPECT_TRUE(FAILED(operation->ClearInterchangeWarnings()));
    const kvx::testing::CapturedError error = TakeThreadError();
    EXPECT_TRUE(error.present);
    EXPECT_NE(error.description, "the sink's own failure");
    EXPECT_FALSE(error.description.empty());
    ASSERT_EQ(recording.log().events.size(), 1u);
    // The record carries the same description the caller gets, so the sinks hear of a failed call
    // together with its message.
    EXPECT_NE(recording.log().events[0].text.find("Message=\"" + error.description + "\""), std::string::npos)
        << recording.log().events[0].text;

    // After a call that succeeds the thread has no error object.
    ASSERT_EQ(operation->put_Cache(VARIANT_TRUE), S_OK);
    EXPECT_FALSE(TakeThreadError().present);
    // One invoke for the failed call and one for put_Cache.
    EXPECT_EQ(failing.log().invokes, 2);
}

// The category manager's stand-in for the tests: it cannot list anything.
class UnlistingCategories final : public kvx::ComImpl<ICatInformation> {
public:
    STDMETHOD(EnumCategories)(LCID, IEnumCATEGORYINFO**) override { return E_NOTIMPL; }
    STDMETHOD(GetCategoryDesc)(REFCATID, LCID, LPWSTR*) override { return E_NOTIMPL; }
    STDMETHOD(EnumClassesOfCategories)(ULONG, const CATID[], ULONG, const CATID[], IEnumGUID** classes) override
    {
        *classes = nullptr;
        // Differs from the E_NOTIMPL of the other methods, so the result checked at the end of the
        // test can be traced to this listing call.
        return E_ACCESSDENIED;
    }
    STDMETHOD(IsClassOfCategories)(REFCLSID, ULONG, const CATID[], ULONG, const CATID[]) override { return E_NOTIMPL; }
    STDMETHOD(EnumImplCategoriesOfClass)(REFCLSID, IEnumGUID**) override { return E_NOTIMPL; }
    STDMETHOD(EnumReqCategoriesOfClass)(REFCLSID, IEnumGUID**) override { return E_NOTIMPL; }
};

struct ManagerFailure {
    const char* name;
    HRESULT created;  // S_OK: a manager is made, but it cannot list
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const ManagerFailure& failure, std::ostream* os) { *os << failure.name; }

class UnreachableSinksTest : public TraceSinksTest, public ::testing::WithParamInterface<ManagerFailure> {
protected:
    // Takes the test's category manager out again, so that later tests do not look for sinks
    // through it. Being in TearDown, it also runs when an ASSERT ends the test early.
    void TearDown() override
    {
        (void)kvx::com::UnregisterClassFactory(CLSID_StdComponentCategoriesMgr);
        TraceSinksTest::TearDown();
    }
};

TEST_P(UnreachableSinksTest, InitializeTracesWithoutSinks)
{
    RegisteredSinkClass sinks(kFirstSink);
    // The first run uses the normal category manager and leaves one live sink, so the later count
    // of zero shows a release and not merely a missing sink.
    ASSERT_EQ(Init("before.xml"), S_OK);
    ASSERT_EQ(inherent->Close(), S_OK);
    ASSERT_EQ(sinks.log().live, 1);

    const HRESULT created = GetParam().created;
    // From here on, creating the category manager runs this lambda: it either fails outright or
    // hands out a manager that cannot list classes.
    ASSERT_EQ(kvx::com::RegisterClassCreator(CLSID_StdComponentCategoriesMgr,
                                             [created](IUnknown*, REFIID riid, void** ppv) {
                                                 *ppv = nullptr;
                                                 if (FAILED(created)) {
                                                     return created;
                                                 }
                                                 ComPtr<ICatInformation> manager;
                                                 KVX_RETURN_IF_FAILED(
                                                     (kvx::MakeComObject<UnlistingCategories>(manager.Out())));
                                                 // The query takes a reference for the caller; the
                                                 // local pointer gives up its own on return.
                                                 return manager->QueryInterface(riid, ppv);
                                             }),
              S_OK);
    // Sinks are optional: Initialize succeeds and the file is traced although the lookup fails.
    ASSERT_EQ(Init("without.xml"), S_OK);
    EXPECT_EQ(SinkCount(), 0u);
    EXPECT_EQ(sinks.log().live, 0);
    ASSERT_EQ(operation->put_Cache(VARIANT_FALSE), S_OK);
    EXPECT_EQ(driver->GetTraceContext()->GetEventText(), "");
    ASSERT_EQ(inherent->Close(), S_OK);
    EXPECT_EQ(MethodNames(FileRecords(FileText("without.xml"))), (std::vector<std::string>{"put_Cache", "Close"}));
    EXPECT_EQ(sinks.log().events.size(), 1u);  // the Close of the first file
    // Called directly, the lookup does report the failure: for NoManager the creator's result, for
    // NoList the one from EnumClassesOfCategories.
    EXPECT_EQ(driver->GetTraceContext()->CreateTraceListeners(), FAILED(created) ? created : E_ACCESSDENIED);
}

// The names become the ends of the test names, so they must be unique and made of characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Failures, UnreachableSinksTest,
                         ::testing::Values(ManagerFailure{"NoManager", E_ACCESSDENIED}, ManagerFailure{"NoList", S_OK}),
                         [](const ::testing::TestParamInfo<ManagerFailure>& info) { return info.param.name; });

TEST_F(TraceSinksTest, SinkThatCallsBackIntoTheDriverGetsEachRecordOnce)
{
    RegisteredSinkClass calling(kFirstSink);
    RegisteredSinkClass recording(kSecondSink);
    IIviDriverOperation* operationOfDriver = operation.get();
    calling.log().onEvent = [operationOfDriver](const kvx::testing::TraceEvent& event) {
        // This condition ends the recursion. The call-back's own get_Cache record is sent to this
        // sink too, and without the check it would trigger another call, and so on.
        if (event.text.find("Name=\"put_Cache\"") != std::string::npos) {
            VARIANT_BOOL cache = VARIANT_FALSE;
            EXPECT_EQ(operationOfDriver->get_Cache(&cache), S_OK);
        }
    };
    ASSERT_EQ(Init("back.xml"), S_OK);
    ASSERT_EQ(operation->put_Cache(VARIANT_TRUE), S_OK);
    ASSERT_EQ(inherent->Close(), S_OK);

    const std::vector<std::string> records = FileRecords(FileText("back.xml"));
    // put_Cache is written to the file before the sinks are called, so the record of the call made
    // inside the sink comes after it.
    EXPECT_EQ(MethodNames(records), (std::vector<std::string>{"put_Cache", "get_Cache", "Close"}));
    // The first sink heard put_Cache before it called; the second heard the
    // call-back's record while the first was still in its call.
    EXPECT_EQ(calling.log().Texts(), records);
    EXPECT_EQ(MethodNames(recording.log().Texts()), (std::vector<std::string>{"get_Cache", "put_Cache", "Close"}));
    std::vector<std::string> heard = recording.log().Texts();
    std::vector<std::string> written = records;
    // The two sinks hear the records in different orders. Sorting both lists leaves a comparison
    // that still catches a lost or repeated record.
    std::sort(heard.begin(), heard.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(heard, written);
}

TEST_F(TraceSinksTest, RecordStartedBeforeTheSizeLimitStoppedTheFileIsStillSent)
{
    RegisteredSinkClass sinks(kFirstSink);
    // With both values zero the stop comes inside the first call, while its outer record is still
    // open, and not only after a large file.
    ASSERT_EQ(Init("limit.xml", "Trace=true,TraceSizeMax=0,TraceSaveInterval=0"), S_OK);
    // The first nested record's save check stops the file; the outer record
    // started before and is ended and sent.
    ASSERT_EQ(utility->ResetWithDefaults(), S_OK);
    EXPECT_EQ(driver->GetTraceContext()->GetState(), kvx::TraceState::StoppedBySize);
    ASSERT_EQ(operation->put_Cache(VARIANT_TRUE), S_OK);  // no record: not sent
    ASSERT_EQ(inherent->Close(), S_OK);

    const std::vector<std::string> records = FileRecords(FileText("limit.xml"));
    // Close leaves no record either, since the file has already been stopped.
    EXPECT_EQ(MethodNames(records), (std::vector<std::string>{"ResetWithDefaults"}));
    EXPECT_EQ(sinks.log().Texts(), records);
}

}  // namespace
