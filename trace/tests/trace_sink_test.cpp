// The trace context's sinks: created from the sink category, called with the
// text of each finished outermost record.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/errorinfo.h"
#include "testing/test_support.h"
#include "testing/trace_sink.h"
#include "trace/method_trace.h"
#include "trace/trace_context.h"

namespace kvx {
namespace {

using testing::RecordingSink;
using testing::RegisteredSinkClass;
using testing::TakeThreadError;

// The bytes come back unchanged because the stream is binary, so the CR LF line ends still compare
// equal to an event's text. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The n-th class of sinks of these tests.
CLSID SinkClass(unsigned n)
{
    // Adding n to the first field keeps the identifiers distinct: n = 69 gives 0x3A7E5305.
    return {0x3A7E52C0 + n, 0x14D2, 0x4C3A, {0x8E, 0x77, 0x51, 0x0C, 0x9B, 0x2D, 0x60, 0x10}};
}

// Members are destroyed in reverse order of declaration. The context, declared last, goes first:
// it closes its file while the directory still exists and drops its sink references while the
// sinks are alive. Keep it last.
class TraceSinkTest : public ::testing::Test {
protected:
    // Any error object left on the thread is taken off first, so that the error checks see what
    // the test itself caused. Tracing must be on, since CreateTraceListeners makes no sinks
    // otherwise.
    void SetUp() override
    {
        (void)TakeThreadError();
        trace_.SetTrace(true);
        trace_.SetBaseName(OLESTR("Korvanix"));
        trace_.SetTraceName(ToWide(File()));
        trace_.SetTraceSaveInterval(1000);
    }
    void TearDown() override { (void)TakeThreadError(); }

    std::string File() const { return dir_.file("sinks.xml"); }
    // One record of a call without parameters, as an entry point writes it.
    void Call(std::string_view method)
    {
        // The record gets the address of the result, which must stay valid until the record ends
        // with this scope. The event goes out at that end, so tests can look at the sinks once
        // Call returns.
        static const HRESULT result = S_OK;
        CMethodTrace record(&trace_, "IIviDriverOperation", method, &result, {});
    }

    testing::ScopedRegistry registry_;
    testing::TempDir dir_;
    // Sinks that a test gives the context; they outlive it.
    RecordingSink sink_;
    RecordingSink other_;
    CTraceContext trace_;
};

TEST_F(TraceSinkTest, ClassesAreFetchedInBatchesAndEachMadeOnce)
{
    // More classes than one batch holds.
    std::vector<std::unique_ptr<RegisteredSinkClass>> classes;
    // The context asks for 64 classes at a time, so 70 take a second fetch, which brings the
    // remaining 6 and ends the loop.
    for (unsigned n = 0; n < 70; ++n) {
        classes.push_back(std::make_unique<RegisteredSinkClass>(SinkClass(n)));
    }
    ASSERT_EQ(trace_.CreateTraceListeners(), S_OK);
    EXPECT_EQ(trace_.GetSinkCount(), 70u);
    ASSERT_EQ(trace_.StartTraceFile(), S_OK);
    Call("put_Cache");
    for (const auto& sinks : classes) {
        EXPECT_EQ(sinks->log().created, 1);
        ASSERT_EQ(sinks->log().events.size(), 1u);
    }
    trace_.ClearSinks();
    for (const auto& sinks : classes) {
        EXPECT_EQ(sinks->log().live, 0);
    }
}

TEST_F(TraceSinkTest, TraceOffReleasesTheSinksAndMakesNone)
{
    RegisteredSinkClass sinks(SinkClass(0));
    trace_.AddSink(&sink_);
    trace_.SetTrace(false);
    // The list is cleared before the trace setting is looked at, so this releases the added sink
    // and returns without creating the registered one.
    EXPECT_EQ(trace_.CreateTraceListeners(), S_OK);
    EXPECT_EQ(trace_.GetSinkCount(), 0u);
    EXPECT_EQ(sink_.refs(), 0u);
    EXPECT_EQ(sinks.log().created, 0);
}

TEST_F(TraceSinkTest, EventIsTheRecordFromItsFirstAngleBracketAndIsInTheFileFirst)
{
    std::string fileAtEvent;
    // Read from inside the sink, while the trace file is still open; finished records otherwise
    // wait in the context's buffer until a block is written.
    sink_.log().onEvent = [&](const testing::TraceEvent&) { fileAtEvent = ReadAll(File()); };
    trace_.AddSink(&sink_);
    ASSERT_EQ(trace_.StartTraceFile(), S_OK);
    Call("put_Cache");
    EXPECT_EQ(trace_.GetEventText(), "");

    ASSERT_EQ(sink_.log().events.size(), 1u);
    const testing::TraceEvent& event = sink_.log().events[0];
    EXPECT_EQ(event.processId, clock::CurrentProcessId());
    EXPECT_EQ(event.baseName, "Korvanix");
    EXPECT_EQ(event.kind, CTraceContext::kRecordEvent);
    // The mirrored text begins with the end of the root's start tag, a line break and a tab, which
    // are cut off before sending.
    EXPECT_TRUE(event.text.starts_with("<Method Name=\"put_Cache\" Interface=\"IIviDriverOperation\"")) << event.text;
    EXPECT_TRUE(event.text.ends_with("\t</Method>\r\n")) << event.text;
    // The record was handed to the file before the sink was called.
    EXPECT_TRUE(fileAtEvent.ends_with("\t" + event.text)) << fileAtEvent;
    trace_.CloseTraceFile();
}

TEST_F(TraceSinkTest, TextWithoutARecordIsNotSent)
{
    trace_.AddSink(&sink_);
    ASSERT_EQ(trace_.StartTraceFile(), S_OK);
    // The mirrored text is an attribute alone, with no '<' to mark where a record begins, so the
    // flush discards it.
    trace_.WriteAttribute("Stray", OLESTR("x"));  // mirrored while the root's start tag is open
    ASSERT_NE(trace_.GetEventText(), "");
    trace_.FlushTraceEvent();
    EXPECT_EQ(trace_.GetEventText(), "");
    EXPECT_EQ(sink_.log().invokes, 0);
}

TEST_F(TraceSinkTest, PendingErrorObjectIsTheThreadsAgainAfterTheSinks)
{
    sink_.log().behaviour = testing::SinkBehaviour::FailInvoke;
    trace_.AddSink(&sink_);

    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Out()), S_OK);
    OLECHAR description[] = OLESTR("the call's failure");
    create->SetDescription(description);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.OutVoid()), S_OK);
    ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);

    // The sink's failure is not passed on: the result is S_OK even so.
    EXPECT_EQ(trace_.FireTraceEvent(CTraceContext::kRecordEvent, "<Method/>\r\n"), S_OK);
    EXPECT_EQ(sink_.log().invokes, 1);
    EXPECT_EQ(TakeThreadError().description, "the call's failure");

    // The check above took the error object off the thread, so this event starts with none pending
    // and must leave none.
    EXPECT_EQ(trace_.FireTraceEvent(CTraceContext::kRecordEvent, "<Method/>\r\n"), S_OK);
    EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(TraceSinkTest, SinkThatReplacesTheSinksDuringItsCallLeavesTheOthersCalled)
{
    RegisteredSinkClass registered(SinkClass(0));
    // This empties the context's list in the middle of an event; the event's own copy of the list
    // holds references that keep both sinks alive until it ends.
    sink_.log().onEvent = [&](const testing::TraceEvent&) { (void)trace_.CreateTraceListeners(); };
    trace_.AddSink(&sink_);
    trace_.AddSink(&other_);
    ASSERT_EQ(trace_.StartTraceFile(), S_OK);
    Call("put_Cache");
    EXPECT_EQ(sink_.log().events.size(), 1u);
    EXPECT_EQ(other_.log().events.size(), 1u);  // called from the list the event began with
    EXPECT_EQ(sink_.refs(), 0u);
    EXPECT_EQ(other_.refs(), 0u);
    EXPECT_EQ(trace_.GetSinkCount(), 1u);
    Call("get_Cache");
    // One event, not two: this sink was made during the first event, after that event had copied
    // its list.
    EXPECT_EQ(registered.log().events.size(), 1u);
    trace_.CloseTraceFile();
}

}  // namespace
}  // namespace kvx
