// Errors that reach the calling thread, for Korvanix_GetError(VI_NULL, ...):
// calls refused for a session that is not valid, and an init whose trace file
// cannot be made.
#include <cstdio>
#include <string>

#include "ivic/tests/ivic_fixture.h"
#include "testing/unmade_trace_files.h"

namespace kvx::testing {
namespace {

constexpr ViStatus kInvalidSession = IVISESSION_ERROR_INVALID_SESSION;
// The cast is needed because 0x80000000 lies above the largest positive ViStatus; as a signed
// 32-bit value it is -2147483648, a failing status.
constexpr ViStatus kComFailure = static_cast<ViStatus>(0x80000000);

class ThreadErrorTest : public IvicTest {};

// The text Korvanix_error_message gives the status.
std::string StatusText(ViStatus status)
{
    ViChar text[256] = {};
    // EXPECT is used because ASSERT can only stand in a function that returns void. The buffer
    // starts zeroed, so the text stays terminated even if the call writes nothing.
    EXPECT_EQ(Korvanix_error_message(VI_NULL, status, text), VI_SUCCESS);
    return text;
}

ViStatus OpenSimulated(ViSession* vi)
{
    // The resource parameter is not const, hence the cast of the literal.
    return Korvanix_InitWithOptions(const_cast<ViChar*>("PXI0::CARDS"), VI_FALSE, VI_FALSE, "Simulate=true", vi);
}

// ---- a session that is not valid ---------------------------------------------------

struct RefusedCall {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and must make
    // their own arguments.
    ViStatus (*call)();
};
// GoogleTest finds this by argument lookup and prints the row's name in its messages instead of
// the struct's bytes.
void PrintTo(const RefusedCall& row, std::ostream* os) { *os << row.name; }

class InvalidSessionTest : public ThreadErrorTest, public ::testing::WithParamInterface<RefusedCall> {};

TEST_P(InvalidSessionTest, TheStatusAndItsTextReachTheThread)
{
    EXPECT_EQ(GetParam().call(), kInvalidSession);
    const RecordedError error = TakeError(VI_NULL);
    EXPECT_EQ(error.status, kInvalidSession);
    EXPECT_EQ(error.text, StatusText(kInvalidSession));
    // Without this check the comparison above would also pass when both texts are empty.
    EXPECT_FALSE(error.text.empty());
    // GetError took it.
    EXPECT_EQ(TakeError(VI_NULL).status, VI_SUCCESS);
}

// The name becomes part of the test's name, so it must be unique in this list and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, InvalidSessionTest,
    ::testing::Values(
        RefusedCall{"SetterBeforeInit", [] { return Korvanix_ConfigureOutputEnabled(VI_NULL, "Channel1", VI_TRUE); }},
        RefusedCall{
            "AttributeSetterBeforeInit",
            [] { return Korvanix_SetAttributeViReal64(VI_NULL, "Channel1", KORVANIX_ATTR_FUNC_AMPLITUDE, 1.0); }},
        RefusedCall{"GetterOfAHandleNeverGiven",
                    [] {
                        // A proper out pointer, so that the handle is the only thing the call can
                        // object to.
                        ViInt32 count = 0;
                        return Korvanix_GetAttributeViInt32(123456, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &count);
                    }},
        RefusedCall{"ResetOfAClosedSession",
                    [] {
                        ViSession vi = VI_NULL;
                        EXPECT_EQ(OpenSimulated(&vi), VI_SUCCESS);
                        EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
                        // vi still holds the old handle value after the close, which is what the
                        // call must refuse.
                        return Korvanix_reset(vi);
                    }},
        RefusedCall{"SecondClose",
                    [] {
                        ViSession vi = VI_NULL;
                        EXPECT_EQ(OpenSimulated(&vi), VI_SUCCESS);
                        EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
                        return Korvanix_close(vi);
                    }}),
    [](const ::testing::TestParamInfo<RefusedCall>& info) { return std::string(info.param.name); });

// A refusal for a session that is not valid records nothing on the valid
// sessions of the thread.
TEST_F(ThreadErrorTest, AnInvalidSessionLeavesAValidSessionsErrorAlone)
{
    ViSession vi = VI_NULL;
    ASSERT_EQ(OpenSimulated(&vi), VI_SUCCESS);
    EXPECT_EQ(Korvanix_reset(VI_NULL), kInvalidSession);
    // The valid session is asked first; the thread's own error must still be there for the next
    // line.
    EXPECT_EQ(TakeError(vi).status, VI_SUCCESS);
    EXPECT_EQ(TakeError(VI_NULL).status, kInvalidSession);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// ---- a trace file that cannot be made ---------------------------------------------

class UnmadeTraceFileTest : public ThreadErrorTest, public ::testing::WithParamInterface<UnmadeTraceFile> {
protected:
    // GoogleTest builds a new fixture object for each test, so no two rows share a directory.
    TempDir dir;
};

TEST_P(UnmadeTraceFileTest, InitRecordsTheFileAndTheReasonForTheThread)
{
    const UnmadeTraceFile& row = GetParam();
    // Prepare runs before init, and the name it returns ends the option string as the value of
    // TraceName.
    const std::string options = "Simulate=true, DriverSetup=Trace=true, TraceName=" + row.Prepare(dir);
    // Any value but VI_NULL will do: the check below then shows that the failing init cleared the
    // handle itself.
    ViSession vi = 77;
    EXPECT_EQ(Korvanix_InitWithOptions(const_cast<ViChar*>("PXI0::CARDS"), VI_FALSE, VI_FALSE, options.c_str(), &vi),
              kComFailure);
    EXPECT_EQ(vi, VI_NULL);
    const RecordedError error = TakeError(VI_NULL);
    EXPECT_EQ(error.status, kComFailure);
    // The generic status names the HRESULT after the driver's text.
    char named[32];
    // An hr of 0x80070005 gives " (HRESULT 0x80070005)", 21 characters and a terminator, which
    // fits the 32. The cast is there because %X takes an unsigned value.
    std::snprintf(named, sizeof named, " (HRESULT 0x%08X)", static_cast<unsigned>(row.hr));
    EXPECT_EQ(error.text, row.ErrorText(dir) + named);
}

INSTANTIATE_TEST_SUITE_P(Files, UnmadeTraceFileTest, ::testing::ValuesIn(kUnmadeTraceFiles), UnmadeTraceFileName);

}  // namespace
}  // namespace kvx::testing
