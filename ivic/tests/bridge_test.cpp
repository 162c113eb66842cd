// Opening and closing sessions: every failure of init and close, what each
// leaves behind, the apartments of the calling threads, and the statuses the
// bridge maps from the driver's HRESULTs.
#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ivic/tests/ivic_fixture.h"
#include "platform/apartment.h"

namespace kvx::testing::bridge_test {
namespace {

// ViStatus is signed 32-bit, so these unsigned hex literals need the cast. Their top bit is set,
// which makes them negative and so errors. kComFailure is what a failed HRESULT without a status
// of its own becomes. kInjected is passed to IviSessionTest_FailNext and expected back unchanged.
constexpr ViStatus kCannotRecover = static_cast<ViStatus>(0xBFFA0000);
constexpr ViStatus kNullPointerStatus = static_cast<ViStatus>(0xBFFA0058);
constexpr ViStatus kComFailure = static_cast<ViStatus>(0x80000000);
constexpr ViStatus kInjected = static_cast<ViStatus>(0xBFFA3004);

class BridgeTest : public IvicTest {};

// The entry point takes a writable ViChar*, hence the const_cast on a literal; this holds as long
// as the callee doesn't write through it. The return value is passed on unchecked, so each test
// judges it.
ViStatus InitOn(ViSession* vi) { return Korvanix_init(const_cast<ViChar*>("PXI0::CARDS"), VI_FALSE, VI_FALSE, vi); }

TEST_F(BridgeTest, InitWithoutASessionPointerRecordsNothing)
{
    EXPECT_EQ(InitOn(nullptr), kNullPointerStatus);
    // TakeError(VI_NULL) reads the error kept for the calling thread, which is where a failure
    // goes when there is no session to hold it. VI_SUCCESS here means nothing was recorded.
    EXPECT_EQ(TakeError(VI_NULL).status, VI_SUCCESS);
}

// The text says that the driver is not registered in the registry file it
// was looked for in, and how to register it.
TEST_F(BridgeTest, InitOfAClassThatIsNotRegisteredNamesTheHResultAndTheRegistryFile)
{
    com::UnregisterClassFactory(CLSID_Korvanix);
    // Starting from a nonzero value lets the later check prove that the failed init itself wrote
    // VI_NULL.
    ViSession vi = 1234;
    EXPECT_EQ(InitOn(&vi), kComFailure);
    EXPECT_EQ(vi, VI_NULL);
    const RecordedError error = TakeError(VI_NULL);
    EXPECT_EQ(error.status, kComFailure);
    EXPECT_EQ(error.text,
              "Could not create the IVI-COM driver object (HRESULT 0x80040154): the IVI-COM driver is "
              "not registered in the registry file " +
                  registry::FilePath() +
                  "; register it there with regsvr and the driver library "
                  "(build/platform/regsvr build/com/Korvanix.so), or set KORVANIX_REGISTRY to the registry file "
                  "it is registered in.");
}

TEST_F(BridgeTest, FailedInitializeRecordsTheDriversTextForTheThread)
{
    UseScriptedDriver();
    // Scripted results and descriptions are keyed by the driver method's name. The description
    // becomes the error text that the bridge picks up along with the HRESULT.
    TheScript().results["Initialize"] = kUnknownResource;
    TheScript().descriptions["Initialize"] = "Korvanix: Unknown resource.";
    ViSession vi = 99;
    EXPECT_EQ(InitOn(&vi), static_cast<ViStatus>(0xBFFA0060));
    EXPECT_EQ(vi, VI_NULL);
    const RecordedError error = TakeError(VI_NULL);
    EXPECT_EQ(error.status, static_cast<ViStatus>(0xBFFA0060));
    EXPECT_EQ(error.text, "Korvanix: Unknown resource.");
    // Close is not called on a driver whose Initialize failed. This differs from the later
    // failures, where the driver is already initialized and has to be closed.
    EXPECT_EQ(TheScript().closes, 0);
}

// Cards() is not called here, so the driver has no simulated cards to find. Just the sign of the
// status and the presence of a text are checked, not their exact values.
TEST_F(BridgeTest, InitOnCardsThatDoNotAnswerLeavesNoHandleOpen)
{
    ViSession vi = VI_NULL;
    EXPECT_LT(InitOn(&vi), 0);
    EXPECT_EQ(vi, VI_NULL);
    EXPECT_NE(TakeError(VI_NULL).text, "");
}

// The failures after Initialize succeeded: the driver is closed again, no
// session stays, and the text goes to the thread.
struct LateFailure {
    const char* name;
    // A plain function pointer is enough because the rows use lambdas without captures. It runs
    // after the scripted table is installed and before init, so the failure is armed for that one
    // call.
    void (*arrange)();
    ViStatus status;
    const char* text;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// the raw bytes of the struct.
void PrintTo(const LateFailure& row, std::ostream* os) { *os << row.name; }

class InitLateFailureTest : public BridgeTest, public ::testing::WithParamInterface<LateFailure> {};

// The table is scripted but the driver works on simulated cards, so a driver that was not closed
// would show up as an open card handle.
TEST_P(InitLateFailureTest, ClosesTheDriverAndLeavesNoSession)
{
    UseScriptedTable();
    Cards();
    GetParam().arrange();
    ViSession vi = 77;
    EXPECT_EQ(InitOn(&vi), GetParam().status);
    EXPECT_EQ(vi, VI_NULL);
    const RecordedError error = TakeError(VI_NULL);
    EXPECT_EQ(error.status, GetParam().status);
    EXPECT_EQ(error.text, GetParam().text);
    // TearDown checks that no card handle and no session are left.
}

// The first and last rows fail in the session library, whose own status and text reach the caller.
// The two middle rows fail in the global interface table; there the bridge answers kCannotRecover
// with a text of its own. The row names become part of the test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rows, InitLateFailureTest,
    ::testing::Values(LateFailure{"SessionNotCreated", [] { IviSessionTest_FailNext(IVISESSION_TEST_NEW, kInjected); },
                                  kInjected, "The session library is out of resources."},
                      LateFailure{"NoGlobalTable", [] { TheTableScript().refuseCreation = true; }, kCannotRecover,
                                  "Could not access global interface table."},
                      LateFailure{"RegistrationRefused", [] { TheTableScript().refuseRegister = true; }, kCannotRecover,
                                  "Could not register IVI-COM driver pointer in global interface table."},
                      LateFailure{"DataPointerNotStored",
                                  [] { IviSessionTest_FailNext(IVISESSION_TEST_SET_DATA_PTR, kInjected); }, kInjected,
                                  "The session library is out of resources."}),
    [](const auto& info) { return std::string(info.param.name); });

// Storing the data pointer comes after the registration, so its failure has both to undo. A
// registered pointer holds a reference to the driver: without the revocation, live would stay at 1
// even though Close had been called.
TEST_F(BridgeTest, DataPointerFailureRevokesTheRegistration)
{
    UseScriptedDriver();
    UseScriptedTable();
    IviSessionTest_FailNext(IVISESSION_TEST_SET_DATA_PTR, kInjected);
    ViSession vi = VI_NULL;
    EXPECT_EQ(InitOn(&vi), kInjected);
    EXPECT_EQ(TheScript().closes, 1);
    EXPECT_EQ(TheTableScript().revocations, 1);
    EXPECT_EQ(TheScript().live, 0);
}

TEST_F(BridgeTest, InitializeWarningIsAnsweredWithTheSessionAndItsText)
{
    UseScriptedDriver();
    // The severity bit is clear, so this HRESULT is a success and init has to carry on. It maps to
    // a positive warning status: 0x00047065 becomes 0x3FFA0065.
    TheScript().results["Initialize"] = static_cast<HRESULT>(0x00047065);
    TheScript().descriptions["Initialize"] = "Korvanix: ID Query not supported.";
    ViSession vi = VI_NULL;
    EXPECT_EQ(InitOn(&vi), static_cast<ViStatus>(0x3FFA0065));
    ASSERT_NE(vi, VI_NULL);
    // Since a session exists, the text is recorded on it and not on the thread. The caller owns
    // the session despite the nonzero status and must close it.
    EXPECT_EQ(TakeError(vi).text, "Korvanix: ID Query not supported.");
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_F(BridgeTest, CloseDestroysTheDriverAndASecondCloseFailsInTheFetch)
{
    UseScriptedDriver();
    ViSession vi = VI_NULL;
    ASSERT_EQ(InitOn(&vi), VI_SUCCESS);
    EXPECT_EQ(TheScript().live, 1);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
    EXPECT_EQ(TheScript().live, 0);
    EXPECT_EQ(Korvanix_close(vi), IVISESSION_ERROR_INVALID_SESSION);
}

// Exactly one close may win the session; the others must find it gone and not touch the driver a
// second time. One run could miss a bad interleaving, so the race is repeated with a new session
// each round.
TEST_F(BridgeTest, ClosesRacingOnOneSessionGiveOneTheResultAndTheOthersAnInvalidSession)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    for (int round = 0; round < kRounds; ++round) {
        const ViSession vi = Open();
        std::barrier start(kThreads);
        // The initial 1 is neither of the expected statuses, so a slot that was not written would
        // make the counts fail.
        std::vector<ViStatus> results(kThreads, 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop goes on changing it. The references
            // stay valid since the threads are joined within the round. Each thread writes its own
            // element, so no lock is needed.
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                results[static_cast<std::size_t>(t)] = Korvanix_close(vi);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const auto successes = std::count(results.begin(), results.end(), VI_SUCCESS);
        const auto invalid = std::count(results.begin(), results.end(), IVISESSION_ERROR_INVALID_SESSION);
        ASSERT_EQ(successes, 1) << "round " << round;
        ASSERT_EQ(invalid, kThreads - 1) << "round " << round;
    }
}

TEST_F(BridgeTest, CloseOnCardsClosesTheirHandles)
{
    Cards();
    const ViSession vi = Open("");
    // Shows that the session really held handles; otherwise the empty list after the close would
    // prove nothing.
    EXPECT_FALSE(vcrd_sim::OpenHandles().empty());
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty());
}

TEST_F(BridgeTest, FailedCloseKeepsItsTextForTheThreadAfterTheSessionIsGone)
{
    UseScriptedDriver();
    ViSession vi = VI_NULL;
    ASSERT_EQ(InitOn(&vi), VI_SUCCESS);
    // Set after init so that the session opens normally. Even with Close failing, the driver is
    // released and the session ends, so the text can be fetched only through the thread.
    TheScript().results["Close"] = kIoError;
    TheScript().descriptions["Close"] = "Korvanix: I/O error.";
    EXPECT_EQ(Korvanix_close(vi), static_cast<ViStatus>(0xBFFA4214));
    EXPECT_EQ(TheScript().live, 0);
    const RecordedError error = TakeError(VI_NULL);
    EXPECT_EQ(error.status, static_cast<ViStatus>(0xBFFA4214));
    EXPECT_EQ(error.text, "Korvanix: I/O error.");
}

struct CloseFailure {
    const char* name;
    HRESULT closeResult;
    // Arms the table failure once the session is open, so it strikes during the close and not
    // during init.
    void (*arrange)();
    ViStatus status;
    const char* text;
};
void PrintTo(const CloseFailure& row, std::ostream* os) { *os << row.name; }

class CloseFailureTest : public BridgeTest, public ::testing::WithParamInterface<CloseFailure> {};

TEST_P(CloseFailureTest, DisposesTheSessionAndAnswersTheRow)
{
    UseScriptedDriver();
    UseScriptedTable();
    ViSession vi = VI_NULL;
    ASSERT_EQ(InitOn(&vi), VI_SUCCESS);
    // This first fetch makes the bridge keep its table. Otherwise refuseCreation could already
    // fail the fetch inside close, and the test would not reach the later step in which close
    // obtains a table for the revocation.
    ASSERT_EQ(Korvanix_reset(vi), VI_SUCCESS) << "the fetches have their table";
    TheScript().results["Close"] = GetParam().closeResult;
    GetParam().arrange();
    EXPECT_EQ(Korvanix_close(vi), GetParam().status);
    EXPECT_EQ(TakeError(VI_NULL).text, GetParam().text);
    EXPECT_EQ(Korvanix_GetError(vi, nullptr, 0, nullptr), kNullPointerStatus);
    // The registration the table would not give up kept the driver alive.
    EXPECT_EQ(TheScript().live, 1);
    // Goes straight to the standard table, past the scripted refusals, and revokes the cookie the
    // script noted. That drops the last registration, so the driver does not outlive the test.
    ComPtr<IGlobalInterfaceTable> table;
    ASSERT_EQ(com::CreateStdGlobalInterfaceTable(nullptr, IID_IGlobalInterfaceTable, table.OutVoid()), S_OK);
    EXPECT_EQ(table->RevokeInterfaceFromGlobal(TheTableScript().lastCookie), S_OK);
}

// Close itself succeeds in all rows, so the status comes from the table. In the last row Close
// returns the warning 0x00047068, and the error from the refused revocation takes its place.
INSTANTIATE_TEST_SUITE_P(
    Rows, CloseFailureTest,
    ::testing::Values(CloseFailure{"TableUnavailable", S_OK, [] { TheTableScript().refuseCreation = true; },
                                   kCannotRecover, "Could not access global interface table."},
                      CloseFailure{"RevocationRefused", S_OK, [] { TheTableScript().refuseRevoke = true; },
                                   kCannotRecover,
                                   "Could not remove IVI-COM driver pointer from global interface table."},
                      CloseFailure{"RevocationOverridesAWarning", static_cast<HRESULT>(0x00047068),
                                   [] { TheTableScript().refuseRevoke = true; }, kCannotRecover,
                                   "Could not remove IVI-COM driver pointer from global interface table."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, DisposeFailureStillEndsTheDriver)
{
    UseScriptedDriver();
    ViSession vi = VI_NULL;
    ASSERT_EQ(InitOn(&vi), VI_SUCCESS);
    // The injected failure hits one dispose. The driver is released all the same, but the session
    // stays in the library, so the test disposes of it directly at the end.
    IviSessionTest_FailNext(IVISESSION_TEST_DISPOSE, kInjected);
    EXPECT_EQ(Korvanix_close(vi), kInjected);
    EXPECT_EQ(TheScript().live, 0);
    EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS) << "the failed dispose left the session";
}

// The table is kept for the rest of the process, so this runs in a process
// of its own (the test program run again for this test alone).
bool FetchesWithoutATableFailUntilOneIsKept()
{
    ViSession vi = VI_NULL;
    // Reports through a bool and not through assertions, because in the child process the exit
    // code carries the result.
    if (InitOn(&vi) != VI_SUCCESS) {
        return false;
    }
    // Refused only after init, which needs a table itself to register the driver. The failed fetch
    // leaves the session usable, so its error is read from the session.
    TheTableScript().refuseCreation = true;
    bool ok = Korvanix_reset(vi) == kCannotRecover && TakeError(vi).text == "Could not access global interface table.";
    TheTableScript().refuseCreation = false;
    ok = ok && Korvanix_reset(vi) == VI_SUCCESS;
    // With creation refused again, a successful reset shows that the table from the previous call
    // is reused.
    TheTableScript().refuseCreation = true;
    ok = ok && Korvanix_reset(vi) == VI_SUCCESS;  // the table is kept
    // Close obtains a table of its own for the revocation, so creation must be allowed again.
    // Close also stands first in the return expression, so it runs even when ok is already false.
    TheTableScript().refuseCreation = false;
    return Korvanix_close(vi) == VI_SUCCESS && ok;
}

TEST_F(BridgeTest, AFetchWithoutATableFailsUntilOneIsKept)
{
    // The threadsafe style starts the test program afresh instead of merely forking, so a table
    // kept by an earlier test in this process is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UseScriptedDriver();
    UseScriptedTable();
    EXPECT_EXIT(
        {
            const bool ok = FetchesWithoutATableFailUntilOneIsKept();
            com::UnregisterClassFactory(CLSID_Korvanix);
            com::UnregisterClassFactory(CLSID_StdGlobalInterfaceTable);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BridgeTest, ADriverWithoutTheInterfaceGivesItsQueryInterfaceStatus)
{
    UseScriptedDriver();
    ViSession vi = VI_NULL;
    ASSERT_EQ(InitOn(&vi), VI_SUCCESS);
    // The scripted driver answers the query for the needed interface with 0x80004002. That code
    // has no status of its own, so it becomes kComFailure and the text carries the HRESULT.
    EXPECT_EQ(Korvanix_InitiateGeneration(vi), kComFailure);
    EXPECT_EQ(TakeError(vi).text, "The IVI-COM driver failed with HRESULT 0x80004002.");
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_F(BridgeTest, CallsWithoutASessionGetTheSessionLibrarysStatus)
{
    EXPECT_EQ(Korvanix_reset(VI_NULL), IVISESSION_ERROR_INVALID_SESSION);
    EXPECT_EQ(Korvanix_close(VI_NULL), IVISESSION_ERROR_INVALID_SESSION);
    EXPECT_EQ(Korvanix_InitiateGeneration(123456), IVISESSION_ERROR_INVALID_SESSION);
}

// ---- HRESULT to status ---------------------------------------------------------------

struct Mapping {
    const char* name;
    HRESULT hr;
    // Whether the scripted method leaves an error object: the test sets a description for Reset
    // only when this is true.
    bool withErrorObject;
    ViStatus status;
    const char* recorded;  // what GetError gives afterwards; null: nothing recorded
};
void PrintTo(const Mapping& row, std::ostream* os) { *os << row.name; }

class MappingTest : public BridgeTest, public ::testing::WithParamInterface<Mapping> {};

TEST_P(MappingTest, ResetAnswersTheMappedStatus)
{
    UseScriptedDriver();
    ViSession vi = VI_NULL;
    ASSERT_EQ(InitOn(&vi), VI_SUCCESS);
    TheScript().results["Reset"] = GetParam().hr;
    if (GetParam().withErrorObject) {
        TheScript().descriptions["Reset"] = "driver text";
    }
    EXPECT_EQ(Korvanix_reset(vi), GetParam().status);
    const RecordedError error = TakeError(vi);
    // A null recorded text means that GetError reports success even if the call itself returned an
    // error, as in the row ListedErrorWithoutErrorObject.
    EXPECT_EQ(error.status, GetParam().recorded ? GetParam().status : VI_SUCCESS);
    EXPECT_EQ(error.text, GetParam().recorded ? GetParam().recorded : "");
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// S_FALSE and 0x00040102 become plain VI_SUCCESS and their error object is ignored, while the
// listed warning keeps its text. A listed error without an object records nothing. An unlisted
// error always shares kComFailure, so the HRESULT goes into the text: appended to the driver's
// text if there is one, otherwise in a general sentence.
INSTANTIATE_TEST_SUITE_P(Rows, MappingTest,
                         ::testing::Values(Mapping{"SuccessRecordsNothing", S_OK, true, VI_SUCCESS, nullptr},
                                           Mapping{"WarningRecordsTheText", static_cast<HRESULT>(0x00047065), true,
                                                   static_cast<ViStatus>(0x3FFA0065), "driver text"},
                                           Mapping{"FalseIsASuccess", S_FALSE, true, VI_SUCCESS, nullptr},
                                           Mapping{"MoreDataIsASuccess", static_cast<HRESULT>(0x00040102), true,
                                                   VI_SUCCESS, nullptr},
                                           Mapping{"ListedError", kUnknownChannelName, true,
                                                   static_cast<ViStatus>(0xBFFA0020), "driver text"},
                                           Mapping{"ListedErrorWithoutErrorObject", kUnknownChannelName, false,
                                                   static_cast<ViStatus>(0xBFFA0020), nullptr},
                                           Mapping{"UnlistedErrorNamesTheHResult", E_NOINTERFACE, true, kComFailure,
                                                   "driver text (HRESULT 0x80004002)"},
                                           Mapping{"UnlistedErrorWithoutErrorObject", E_FAIL, false, kComFailure,
                                                   "The IVI-COM driver failed with HRESULT 0x80004005."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, AStaleErrorObjectIsNeverAttachedToAStatus)
{
    UseScriptedDriver();
    ViSession vi = VI_NULL;
    ASSERT_EQ(InitOn(&vi), VI_SUCCESS);
    TheScript().results["Reset"] = kUnknownChannelName;  // leaves no error object
    // COM keeps one error object per thread, so an old one can still be there when a call fails
    // without setting its own. It is planted after init and right before the reset, so that the
    // reset is the call that meets it.
    PutThreadError("stale text of an earlier call");
    EXPECT_EQ(Korvanix_reset(vi), static_cast<ViStatus>(0xBFFA0020));
    const RecordedError error = TakeError(vi);
    EXPECT_EQ(error.status, VI_SUCCESS) << "nothing recorded";
    EXPECT_EQ(error.text, "");
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// ---- apartments ------------------------------------------------------------------

TEST_F(BridgeTest, ASingleThreadedApartmentIsKeptAndCallsWorkInIt)
{
    Cards();
    const ViSession vi = Open("");
    // A new thread starts without an apartment, so S_OK shows that CoInitialize was the first to
    // set one. The driver was opened on another thread and is reached from here through the
    // session.
    std::thread([vi] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ViInt32 count = 0;
        EXPECT_EQ(Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &count), VI_SUCCESS);
        EXPECT_EQ(Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &count), VI_SUCCESS);
        EXPECT_EQ(count, 6);
        // The one initialization is the test's own: two bridge calls added nothing to it, so the
        // single CoUninitialize balances the thread.
        EXPECT_EQ(com::ThreadInitCount(), 1u);
        CoUninitialize();
    }).join();
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_F(BridgeTest, AThreadAlreadyInTheMultithreadedApartmentKeepsItsCount)
{
    Cards();
    const ViSession vi = Open("");
    std::thread([vi] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ViInt32 count = 0;
        EXPECT_EQ(Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &count), VI_SUCCESS);
        // Joining the apartment once more would have raised this to 2 and left the thread's own
        // CoUninitialize one short.
        EXPECT_EQ(com::ThreadInitCount(), 1u);
        CoUninitialize();
    }).join();
    std::thread([vi] {
        ViInt32 count = 0;
        EXPECT_EQ(Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &count), VI_SUCCESS);
        // Here the test initializes nothing, so the count comes from the bridge, and it is still 1
        // after the call has returned.
        EXPECT_EQ(com::ThreadInitCount(), 1u) << "a fresh thread is put into the multithreaded apartment";
    }).join();
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

}  // namespace
}  // namespace kvx::testing::bridge_test
