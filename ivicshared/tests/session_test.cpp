/*
 * Exercises the session functions: handles and their limit, data pointers, the recursive lock,
 * error records and failures armed on purpose. The fixture notes the number of live sessions
 * before a test and compares it afterwards, so a test must dispose what it creates. An error lives
 * either in a session or, under VI_NULL, in the calling thread, and a read that fills a buffer
 * also clears it, so the order of setting and reading matters. Threaded tests join their threads
 * before judging results, and where a thread must be blocked they poll the count of lock waiters
 * instead of sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ivicshared/ivicshared.h"
#include "ivicshared/ivicshared_testing.h"

namespace {

// The sign of the 32-bit status separates the kinds: 0xBFFA0001 has the top bit set and is
// negative, an error, while 0x3FFA0065 is positive, a warning. The first-error rows depend on this
// difference.
constexpr ViStatus kInstrumentError = static_cast<ViStatus>(0xBFFA0001);
constexpr ViStatus kWarning = static_cast<ViStatus>(0x3FFA0065);
constexpr ViStatus kOtherError = static_cast<ViStatus>(0xBFFA0020);
constexpr ViStatus kOtherWarning = static_cast<ViStatus>(0x3FFA0066);

// The caller owns the session and must dispose it, or TearDown reports it. A failed New is only
// recorded, since ASSERT macros cannot be used in a function that returns a value, so the caller
// then goes on with whatever handle is in vi.
ViSession NewSession()
{
    ViSession vi = VI_NULL;
    EXPECT_EQ(IviSession_New(&vi), VI_SUCCESS);
    return vi;
}

// Waits (without a time limit) until n threads wait for the session's lock.
void AwaitWaiters(ViSession vi, ViInt32 n)
{
    // The count is -1 once the session is disposed, which stays below n, so this must be called
    // while the session is alive or it spins for ever.
    while (IviSessionTest_LockWaiters(vi) < n) {
        std::this_thread::yield();
    }
}

struct ErrorRead {
    // What GetError itself returned; code is the status that was recorded.
    ViStatus result;
    ViStatus code;
    std::string text;
};

// The buffer is 256 bytes whatever bufferSize says, so bufferSize must not exceed that. It must
// not be 0 either: GetError would then write no terminator and the string built from the x-filled
// buffer would run past its end. A successful read also clears the error, so a second call gives
// VI_SUCCESS and an empty text.
ErrorRead ReadError(ViSession vi, ViInt32 bufferSize = 256)
{
    ErrorRead read{};
    std::vector<ViChar> buffer(256, 'x');
    read.result = IviSession_GetError(vi, bufferSize, &read.code, buffer.data());
    read.text = buffer.data();
    return read;
}

// Every test leaves as many sessions as it found and nothing armed.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { live_ = IviSessionTest_LiveSessions(); }
    void TearDown() override
    {
        // A status of VI_SUCCESS disarms an operation. An injection left armed would otherwise
        // strike the first matching call of a later test.
        for (auto op : {IVISESSION_TEST_NEW, IVISESSION_TEST_SET_DATA_PTR, IVISESSION_TEST_DISPOSE}) {
            IviSessionTest_FailNext(op, VI_SUCCESS);
        }
        // Tests run one after another on the same thread, so an error left under VI_NULL would
        // still be there for the next one and, being first, could hide what that test records.
        IviSession_ClearError(VI_NULL);
        EXPECT_EQ(IviSessionTest_LiveSessions(), live_) << "a session was left behind";
    }

private:
    ViInt32 live_ = 0;
};

TEST_F(SessionTest, HandlesAreNonZeroAndNeverHandedOutTwice)
{
    // Kept over all rounds, so a handle disposed in the first round and given out again in the
    // second fails the insert.
    std::set<ViSession> seen;
    for (int round = 0; round < 3; ++round) {
        std::vector<ViSession> sessions;
        for (int i = 0; i < 50; ++i) {
            const ViSession vi = NewSession();
            EXPECT_NE(vi, static_cast<ViSession>(VI_NULL));
            EXPECT_TRUE(seen.insert(vi).second) << "handle " << vi << " handed out again";
            sessions.push_back(vi);
        }
        // Compared with the 50 sessions of this round and not with a count taken beforehand, so
        // this holds only if no session was alive when the test began.
        EXPECT_EQ(IviSessionTest_LiveSessions(), static_cast<ViInt32>(sessions.size()));
        for (ViSession vi : sessions) {
            EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
        }
    }
}

// A session made and disposed again and again (each new one where the last
// one was) never gets a handle handed out before, however often that is.
TEST_F(SessionTest, HandlesStayUniqueOverManySessionsOneAfterAnother)
{
    std::set<ViSession> seen;
    // 70,000 is more than the 65,536 values of 16 bits, so a 16-bit counter in the handle would
    // have come round and repeated within the loop. ASSERT stops at the first repeat instead of
    // reporting thousands.
    for (int i = 0; i < 70000; ++i) {
        const ViSession vi = NewSession();
        ASSERT_NE(vi, static_cast<ViSession>(VI_NULL));
        ASSERT_TRUE(seen.insert(vi).second) << "handle " << vi << " handed out again after " << i << " sessions";
        ASSERT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
    }
}

// At most 65,536 sessions exist at once (fewer where the handles of a place
// are used up, as the test before does to one); one more is refused until one
// ends.
TEST_F(SessionTest, NewBeyondTheLiveSessionsLimitFailsUntilOneIsDisposed)
{
    constexpr ViInt32 kLimit = 65536;
    std::vector<ViSession> sessions;
    // Starts non-zero and is assigned only by a failing New, so the check for VI_NULL below also
    // shows that the loop reached a refusal.
    ViSession refused = 1;
    ViStatus status = VI_SUCCESS;
    // With 65,536 sessions made the condition still allows one more attempt. If that succeeds, the
    // loop ends at 65,537 with VI_SUCCESS and the status check fails; without the bound a missing
    // limit would never end the loop.
    while (status == VI_SUCCESS && sessions.size() <= static_cast<size_t>(kLimit)) {
        ViSession vi = VI_NULL;
        status = IviSession_New(&vi);
        if (status == VI_SUCCESS) {
            sessions.push_back(vi);
        } else {
            refused = vi;
        }
    }
    EXPECT_EQ(status, IVISESSION_ERROR_OUT_OF_RESOURCES);
    EXPECT_EQ(refused, static_cast<ViSession>(VI_NULL));
    EXPECT_LE(IviSessionTest_LiveSessions(), kLimit);
    // The exact number cannot be demanded, because places whose handles are used up lower it; more
    // than 32,768 must still be possible.
    EXPECT_GT(IviSessionTest_LiveSessions(), kLimit / 2);
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(IviSession_Dispose(sessions.back()), VI_SUCCESS);
    // The replacement takes the disposed handle's slot in the vector, so the loop below disposes
    // it with the others.
    sessions.back() = NewSession();
    EXPECT_NE(sessions.back(), static_cast<ViSession>(VI_NULL));
    for (ViSession vi : sessions) {
        IviSession_Dispose(vi);
    }
}

TEST_F(SessionTest, HandlesAreUniqueAcrossThreads)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    // Sized before the threads start, so each thread appends to its own inner vector and no lock
    // is needed around them.
    std::vector<std::vector<ViSession>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ViSession vi = VI_NULL;
                IviSession_New(&vi);
                made[t].push_back(vi);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<ViSession> all;
    for (const auto& list : made) {
        for (ViSession vi : list) {
            EXPECT_NE(vi, static_cast<ViSession>(VI_NULL));
            all.insert(vi);
            IviSession_Dispose(vi);
        }
    }
    // A handle given to two threads enters the set once, which would leave fewer than the 400
    // expected.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST_F(SessionTest, NullPointersAreRefused)
{
    EXPECT_EQ(IviSession_New(nullptr), IVISESSION_ERROR_NULL_POINTER);
    const ViSession vi = NewSession();
    EXPECT_EQ(IviSession_GetDataPtr(vi, nullptr), IVISESSION_ERROR_NULL_POINTER);
    // Recorded first so that the refused GetError has an error it could wrongly clear.
    IviSession_SetError(vi, kInstrumentError, "kept");
    ViChar buffer[16];
    EXPECT_EQ(IviSession_GetError(vi, sizeof buffer, nullptr, buffer), IVISESSION_ERROR_NULL_POINTER);
    EXPECT_EQ(ReadError(vi).text, "kept") << "the refused call must not touch the error";
    IviSession_Dispose(vi);
}

// Each operation on a session that does not exist fails and does nothing.
struct SessionCall {
    const char* name;
    bool threadErrorForNull;  // VI_NULL names the thread's error
    std::function<ViStatus(ViSession)> call;
};

// Each entry passes otherwise valid arguments, so the session is the only thing that can be
// refused. GetError uses size 0 with a null buffer, a plain size query.
const SessionCall kSessionCalls[] = {
    {"Dispose", false, [](ViSession vi) { return IviSession_Dispose(vi); }},
    {"SetDataPtr", false, [](ViSession vi) { return IviSession_SetDataPtr(vi, nullptr); }},
    {"GetDataPtr", false,
     [](ViSession vi) {
         ViAddr data = nullptr;
         return IviSession_GetDataPtr(vi, &data);
     }},
    {"Lock", false, [](ViSession vi) { return IviSession_Lock(vi, nullptr); }},
    {"Unlock", false, [](ViSession vi) { return IviSession_Unlock(vi, nullptr); }},
    {"SetError", true, [](ViSession vi) { return IviSession_SetError(vi, kInstrumentError, "x"); }},
    {"GetError", true,
     [](ViSession vi) {
         ViStatus code = 0;
         return IviSession_GetError(vi, 0, &code, nullptr);
     }},
    {"ClearError", true, [](ViSession vi) { return IviSession_ClearError(vi); }},
};

TEST_F(SessionTest, CallsOnASessionThatDoesNotExistFail)
{
    const ViSession disposed = NewSession();
    IviSession_Dispose(disposed);
    const ViSession neverMade = disposed + 1000000;
    struct Target {
        const char* name;
        ViSession vi;
    };
    for (const Target& target :
         {Target{"VI_NULL", VI_NULL}, Target{"disposed", disposed}, Target{"never created", neverMade}}) {
        for (const SessionCall& c : kSessionCalls) {
            // Under VI_NULL these calls work on the thread's own error and succeed. Running
            // SetError here would also leave a record that the last check of this test would find.
            if (target.vi == VI_NULL && c.threadErrorForNull) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + " on a session " + target.name);
            EXPECT_EQ(c.call(target.vi), IVISESSION_ERROR_INVALID_SESSION);
        }
    }
    EXPECT_EQ(IviSessionTest_LockWaiters(disposed), -1);
    EXPECT_EQ(ReadError(VI_NULL).code, VI_SUCCESS) << "nothing was recorded for the thread";
}

TEST_F(SessionTest, EachSessionKeepsItsDataPointer)
{
    const ViSession a = NewSession();
    const ViSession b = NewSession();
    // Pointing at itself makes the start value non-null, so the null seen afterwards must have
    // been written by GetDataPtr.
    ViAddr data = &data;
    ASSERT_EQ(IviSession_GetDataPtr(a, &data), VI_SUCCESS);
    EXPECT_EQ(data, nullptr) << "a new session has no data pointer";

    int cookieA = 1;
    int cookieB = 2;
    EXPECT_EQ(IviSession_SetDataPtr(a, &cookieA), VI_SUCCESS);
    EXPECT_EQ(IviSession_SetDataPtr(b, &cookieB), VI_SUCCESS);
    EXPECT_EQ(IviSession_GetDataPtr(a, &data), VI_SUCCESS);
    EXPECT_EQ(data, &cookieA);
    EXPECT_EQ(IviSession_GetDataPtr(b, &data), VI_SUCCESS);
    EXPECT_EQ(data, &cookieB);

    // A cookie stored as the pointer comes back as it went in.
    EXPECT_EQ(IviSession_SetDataPtr(a, reinterpret_cast<ViAddr>(static_cast<uintptr_t>(0x300u))), VI_SUCCESS);
    EXPECT_EQ(IviSession_GetDataPtr(a, &data), VI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data), 0x300u);
    IviSession_Dispose(a);
    IviSession_Dispose(b);
}

TEST_F(SessionTest, TheLockIsRecursiveForItsOwner)
{
    const ViSession vi = NewSession();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS);
    }
    EXPECT_EQ(IviSession_Unlock(vi, nullptr), IVISESSION_ERROR_LOCK_NOT_HELD) << "taken three times";
    IviSession_Dispose(vi);
}

// A thread may hold the lock 65,535 times over; one more Lock is refused and
// changes nothing.
TEST_F(SessionTest, TheLocksDepthHasALimit)
{
    constexpr int kMaxDepth = 65535;
    const ViSession vi = NewSession();
    for (int i = 0; i < kMaxDepth; ++i) {
        ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS) << "lock number " << i + 1;
    }
    ViBoolean flag = VI_FALSE;
    // The refused Lock must leave both the flag and the depth alone. The loop below counts the
    // depth by unlocking until a call fails: exactly 65,535 releases show that the extra attempt
    // was not counted.
    EXPECT_EQ(IviSession_Lock(vi, &flag), IVISESSION_ERROR_OUT_OF_RESOURCES);
    EXPECT_EQ(flag, VI_FALSE);
    int released = 0;
    while (IviSession_Unlock(vi, nullptr) == VI_SUCCESS) {
        ++released;
    }
    EXPECT_EQ(released, kMaxDepth);
    IviSession_Dispose(vi);
}

// A thread that held the lock of a disposed session holds nothing of the
// sessions made after it: their locks are free, its old handle is refused.
TEST_F(SessionTest, AHolderOfADisposedSessionHoldsNoLaterSession)
{
    for (int round = 0; round < 3; ++round) {
        const ViSession old = NewSession();
        ASSERT_EQ(IviSession_Lock(old, nullptr), VI_SUCCESS);
        // Taken twice, so that a depth carried over into the next session would show as an extra
        // successful Unlock at the end of the round.
        ASSERT_EQ(IviSession_Lock(old, nullptr), VI_SUCCESS);
        ASSERT_EQ(IviSession_Dispose(old), VI_SUCCESS);
        const ViSession next = NewSession();

        ViStatus other = -1;
        // The lock has to be tried from another thread: on this one a wrongly inherited hold would
        // look like an ordinary recursive Lock. If the lock were not free, this thread would wait
        // and the join would hang.
        std::thread([&] {
            other = IviSession_Lock(next, nullptr);
            IviSession_Unlock(next, nullptr);
        }).join();
        EXPECT_EQ(other, VI_SUCCESS) << "the new session's lock is free";
        EXPECT_EQ(IviSession_Unlock(next, nullptr), IVISESSION_ERROR_LOCK_NOT_HELD);
        EXPECT_EQ(IviSession_Unlock(old, nullptr), IVISESSION_ERROR_INVALID_SESSION);
        EXPECT_EQ(IviSession_Lock(old, nullptr), IVISESSION_ERROR_INVALID_SESSION);
        ASSERT_EQ(IviSession_Lock(next, nullptr), VI_SUCCESS);
        EXPECT_EQ(IviSession_Unlock(next, nullptr), VI_SUCCESS);
        EXPECT_EQ(IviSession_Unlock(next, nullptr), IVISESSION_ERROR_LOCK_NOT_HELD) << "taken once";
        IviSession_Dispose(next);
    }
}

// The callerHasLock flag: what a call does for the flag's value, and how
// many times the thread holds the lock afterwards (from 1 before the call).
struct FlagRow {
    const char* name;
    bool lock;  // Lock, else Unlock
    ViBoolean before;
    ViBoolean after;
    // Counted from the one hold taken before the call. Lock with VI_FALSE goes from 1 to 2 and
    // sets the flag to VI_TRUE; Unlock with VI_TRUE goes from 1 to 0 and sets it to VI_FALSE.
    int depthAfter;
};

const FlagRow kFlagRows[] = {
    {"Lock with VI_FALSE takes the lock", true, VI_FALSE, VI_TRUE, 2},
    {"Lock with VI_TRUE does nothing", true, VI_TRUE, VI_TRUE, 1},
    {"Unlock with VI_TRUE releases", false, VI_TRUE, VI_FALSE, 0},
    {"Unlock with VI_FALSE does nothing", false, VI_FALSE, VI_FALSE, 1},
};

TEST_F(SessionTest, CallerHasLockSaysWhetherToTakeOrRelease)
{
    for (const FlagRow& row : kFlagRows) {
        SCOPED_TRACE(row.name);
        const ViSession vi = NewSession();
        ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
        ViBoolean flag = row.before;
        EXPECT_EQ(row.lock ? IviSession_Lock(vi, &flag) : IviSession_Unlock(vi, &flag), VI_SUCCESS);
        EXPECT_EQ(flag, row.after);
        int depth = 0;
        // With a null flag Unlock always tries to release, so the number of successes is the depth
        // the row's call left behind. The loop also frees the lock before Dispose.
        while (IviSession_Unlock(vi, nullptr) == VI_SUCCESS) {
            ++depth;
        }
        EXPECT_EQ(depth, row.depthAfter);
        IviSession_Dispose(vi);
    }
}

TEST_F(SessionTest, OnlyTheOwnerUnlocksAndOthersWait)
{
    const ViSession vi = NewSession();
    ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);

    // Another thread cannot release it, with or without the flag, and its
    // flag stays as it was.
    std::thread([&] {
        ViBoolean flag = VI_TRUE;
        EXPECT_EQ(IviSession_Unlock(vi, &flag), IVISESSION_ERROR_LOCK_NOT_HELD);
        EXPECT_EQ(flag, VI_TRUE);
        EXPECT_EQ(IviSession_Unlock(vi, nullptr), IVISESSION_ERROR_LOCK_NOT_HELD);
    }).join();

    // It waits for the owner; what the owner wrote before releasing is seen.
    int written = 0;
    // Not a success value, so the final check passes only if the waiting Lock returned VI_SUCCESS.
    ViStatus waited = -1;
    std::thread waiter([&] {
        ViBoolean flag = VI_FALSE;
        waited = IviSession_Lock(vi, &flag);
        EXPECT_EQ(flag, VI_TRUE);
        EXPECT_EQ(written, 1);
        EXPECT_EQ(IviSession_Unlock(vi, &flag), VI_SUCCESS);
    });
    // Without this the owner could release before the other thread reaches Lock, and the test
    // would pass without any waiting. The plain int written needs no atomic: it is set before the
    // owner's Unlock and read after the waiter's Lock, so the lock orders the two.
    AwaitWaiters(vi, 1);
    written = 1;
    EXPECT_EQ(IviSession_Unlock(vi, nullptr), VI_SUCCESS) << "the bad unlocks changed nothing";
    waiter.join();
    EXPECT_EQ(waited, VI_SUCCESS);
    EXPECT_EQ(IviSessionTest_LockWaiters(vi), 0);
    EXPECT_EQ(IviSession_Unlock(vi, nullptr), IVISESSION_ERROR_LOCK_NOT_HELD);
    IviSession_Dispose(vi);
}

TEST_F(SessionTest, TheLockSerialisesThreads)
{
    const ViSession vi = NewSession();
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // A fresh VI_FALSE makes the first Lock take the lock and turn the flag to
                // VI_TRUE, which in turn makes the last Unlock release it. The depth goes 1, 2, 1,
                // 0 in each pass.
                ViBoolean flag = VI_FALSE;
                IviSession_Lock(vi, &flag);
                IviSession_Lock(vi, nullptr);  // again, as a nested call would
                ++counter;
                IviSession_Unlock(vi, nullptr);
                IviSession_Unlock(vi, &flag);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads times 2,000 passes. The counter is not atomic, so two threads inside the lock at
    // once could lose increments and leave less than 8,000.
    EXPECT_EQ(counter, 8000);
    IviSession_Dispose(vi);
}

TEST_F(SessionTest, DisposeWakesTheWaitersWithAnInvalidSession)
{
    const ViSession vi = NewSession();
    ASSERT_EQ(IviSession_Lock(vi, nullptr), VI_SUCCESS);
    constexpr int kWaiters = 3;
    // Both vectors have their full size before the threads start, and each thread writes only its
    // own element. Starting at VI_SUCCESS means the error seen later must come from Lock.
    std::vector<ViStatus> results(kWaiters, VI_SUCCESS);
    std::vector<ViBoolean> flags(kWaiters, VI_FALSE);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] { results[i] = IviSession_Lock(vi, &flags[i]); });
    }
    // A thread that reached Lock only after Dispose would get the same status without ever having
    // waited, so all three must be blocked first.
    AwaitWaiters(vi, kWaiters);
    EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS) << "Dispose does not wait for the lock";
    for (auto& t : waiters) {
        t.join();
    }
    for (int i = 0; i < kWaiters; ++i) {
        EXPECT_EQ(results[i], IVISESSION_ERROR_INVALID_SESSION);
        EXPECT_EQ(flags[i], VI_FALSE);
    }
    EXPECT_EQ(IviSession_Unlock(vi, nullptr), IVISESSION_ERROR_INVALID_SESSION);
}

// Dispose from one thread while others lock, unlock and use the session: each
// call either works or finds the session gone.
TEST_F(SessionTest, DisposeRacingTheSessionsUsersIsSafe)
{
    for (int round = 0; round < 100; ++round) {
        const ViSession vi = NewSession();
        std::atomic<bool> go{false};
        std::vector<std::thread> users;
        for (int t = 0; t < 3; ++t) {
            users.emplace_back([&] {
                // Holds the threads until all three exist, so that their calls overlap with
                // Dispose instead of finishing before it or starting after it.
                while (!go) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < 50; ++i) {
                    ViBoolean flag = VI_FALSE;
                    const ViStatus locked = IviSession_Lock(vi, &flag);
                    ASSERT_TRUE(locked == VI_SUCCESS || locked == IVISESSION_ERROR_INVALID_SESSION);
                    // The results of this call and of GetDataPtr are not checked, since the
                    // session may vanish between any two calls, even while this thread holds its
                    // lock.
                    IviSession_SetError(vi, kInstrumentError, "racing");
                    ViAddr data = nullptr;
                    IviSession_GetDataPtr(vi, &data);
                    // After a failed Lock the flag is still VI_FALSE, so this Unlock has nothing
                    // to release; it gives VI_SUCCESS or, with the session gone, the
                    // invalid-session error.
                    const ViStatus unlocked = IviSession_Unlock(vi, &flag);
                    ASSERT_TRUE(unlocked == VI_SUCCESS || unlocked == IVISESSION_ERROR_INVALID_SESSION);
                    if (locked != VI_SUCCESS) {
                        return;
                    }
                }
            });
        }
        go = true;
        EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
        for (auto& t : users) {
            t.join();
        }
    }
}

TEST_F(SessionTest, EachThreadHasItsOwnErrorUnderVINull)
{
    ASSERT_EQ(IviSession_SetError(VI_NULL, kInstrumentError, "main thread"), VI_SUCCESS);
    std::thread([] {
        EXPECT_EQ(ReadError(VI_NULL).code, VI_SUCCESS) << "another thread starts without one";
        IviSession_SetError(VI_NULL, kWarning, "other thread");
        const ErrorRead read = ReadError(VI_NULL);
        EXPECT_EQ(read.code, kWarning);
        EXPECT_EQ(read.text, "other thread");
    }).join();
    const ErrorRead read = ReadError(VI_NULL);
    EXPECT_EQ(read.result, VI_SUCCESS);
    EXPECT_EQ(read.code, kInstrumentError);
    EXPECT_EQ(read.text, "main thread");
}

TEST_F(SessionTest, EachSessionHasOneErrorSharedByItsThreads)
{
    const ViSession a = NewSession();
    const ViSession b = NewSession();
    IviSession_SetError(a, kInstrumentError, "first");
    // Joined at once, so the record is complete before this thread reads it. The reads below then
    // show that a session's error does not depend on the thread that set it.
    std::thread([&] { IviSession_SetError(b, kWarning, "from another thread"); }).join();
    IviSession_SetError(VI_NULL, kWarning, "the thread's");

    ErrorRead read = ReadError(a);
    EXPECT_EQ(read.code, kInstrumentError);
    EXPECT_EQ(read.text, "first");
    read = ReadError(b);
    EXPECT_EQ(read.code, kWarning);
    EXPECT_EQ(read.text, "from another thread");
    EXPECT_EQ(ReadError(VI_NULL).text, "the thread's");

    // This record is accepted only because ReadError(a) above cleared "first"; an error still in
    // place would have kept its text and the empty description would not be seen.
    IviSession_SetError(a, kInstrumentError, nullptr);
    read = ReadError(a);
    EXPECT_EQ(read.code, kInstrumentError);
    EXPECT_EQ(read.text, "") << "a VI_NULL description is an empty one";

    IviSession_SetError(b, kWarning, "cleared");
    EXPECT_EQ(IviSession_ClearError(b), VI_SUCCESS);
    read = ReadError(b);
    EXPECT_EQ(read.code, VI_SUCCESS);
    EXPECT_EQ(read.text, "");
    IviSession_Dispose(a);
    IviSession_Dispose(b);
}

// GetError's copy of a 10-byte description, and whether it clears the error.
struct CopyRow {
    const char* name;
    bool nullBuffer;
    ViInt32 bufferSize;
    // VI_SUCCESS when the whole text fitted, else the size needed with the terminator: 10
    // characters + 1 = 11.
    ViStatus result;
    const char* written;  // null: the buffer is untouched
    bool cleared;
};

// Size 10 leaves room for 9 characters and the terminator, giving "012345678", and the error is
// cleared although the text was cut. Only a null buffer or size 0 counts as a query and keeps it.
// A negative size means no limit, so the buffer must be large enough by itself.
const CopyRow kCopyRows[] = {
    {"null buffer", true, 32, 11, nullptr, false},
    {"size 0", false, 0, 11, nullptr, false},
    {"size 11 holds all", false, 11, VI_SUCCESS, "0123456789", true},
    {"size 10 truncates", false, 10, 11, "012345678", true},
    {"size 1 gives an empty text", false, 1, 11, "", true},
    {"negative size copies all", false, -1, VI_SUCCESS, "0123456789", true},
};

TEST_F(SessionTest, GetErrorFollowsTheBufferRule)
{
    for (const CopyRow& row : kCopyRows) {
        SCOPED_TRACE(row.name);
        IviSession_SetError(VI_NULL, kInstrumentError, "0123456789");
        std::vector<ViChar> buffer(32, 'x');
        // Ends the string comparison below inside the buffer even if GetError wrote no terminator.
        buffer.back() = '\0';
        ViStatus code = VI_SUCCESS;
        EXPECT_EQ(IviSession_GetError(VI_NULL, row.bufferSize, &code, row.nullBuffer ? nullptr : buffer.data()),
                  row.result);
        EXPECT_EQ(code, kInstrumentError);
        if (row.written) {
            EXPECT_STREQ(buffer.data(), row.written);
        } else {
            EXPECT_EQ(buffer[0], 'x');
        }
        // Shows whether the row's call cleared the error, and empties the thread's record for the
        // next row.
        const ErrorRead after = ReadError(VI_NULL);
        EXPECT_EQ(after.code, row.cleared ? VI_SUCCESS : kInstrumentError);
        EXPECT_EQ(after.text, row.cleared ? "" : "0123456789");
    }
}

// A sequence of records and reads of one error, and what GetError gives at
// the end.
struct Step {
    enum Action { Set, Read, SizeQuery, Clear } action;
    // Used by Set only; the other actions are written as {Step::Read} and keep these defaults.
    ViStatus status = VI_SUCCESS;
    const char* text = "";
};
Step Set(ViStatus status, const char* text) { return {Step::Set, status, text}; }
struct FirstErrorRow {
    const char* name;
    std::vector<Step> steps;
    ViStatus reported;
    const char* text;
};

// An error takes the place of a warning, otherwise the first record stays until it is read or
// cleared. In the warning, error, error row "second" replaces "first", and "third" then finds an
// error in place and is dropped.
const FirstErrorRow kFirstErrorRows[] = {
    {"a later error does not replace an error",
     {Set(kInstrumentError, "first"), Set(kOtherError, "second")},
     kInstrumentError,
     "first"},
    {"a later warning does not replace an error",
     {Set(kInstrumentError, "first"), Set(kWarning, "second")},
     kInstrumentError,
     "first"},
    {"a later warning does not replace a warning",
     {Set(kWarning, "first"), Set(kOtherWarning, "second")},
     kWarning,
     "first"},
    {"an error replaces a warning",
     {Set(kWarning, "first"), Set(kInstrumentError, "second"), Set(kOtherError, "third")},
     kInstrumentError,
     "second"},
    {"a success record replaces nothing",
     {Set(kInstrumentError, "first"), Set(VI_SUCCESS, "second")},
     kInstrumentError,
     "first"},
    {"GetError makes room for the next error",
     {Set(kInstrumentError, "first"), {Step::Read}, Set(kOtherError, "second")},
     kOtherError,
     "second"},
    {"ClearError makes room for the next error",
     {Set(kInstrumentError, "first"), {Step::Clear}, Set(kOtherError, "second")},
     kOtherError,
     "second"},
    {"a size query keeps the first error",
     {Set(kInstrumentError, "first"), {Step::SizeQuery}, Set(kOtherError, "second")},
     kInstrumentError,
     "first"},
};

TEST_F(SessionTest, TheFirstErrorSinceTheLastReadIsReported)
{
    for (const bool onSession : {true, false}) {
        for (const FirstErrorRow& row : kFirstErrorRows) {
            SCOPED_TRACE(std::string(row.name) + (onSession ? " (session)" : " (thread)"));
            // A session row starts with an empty record because its session is new. All thread
            // rows share one record and rely on the reads at the end of the row before to leave it
            // empty.
            const ViSession vi = onSession ? NewSession() : VI_NULL;
            for (const Step& step : row.steps) {
                ViStatus code = VI_SUCCESS;
                switch (step.action) {
                case Step::Set:
                    EXPECT_EQ(IviSession_SetError(vi, step.status, step.text), VI_SUCCESS);
                    break;
                case Step::Read:
                    ReadError(vi);
                    break;
                case Step::SizeQuery:
                    // Size 0 asks only for the size needed, 6 for "first" with its terminator, and
                    // leaves the record in place.
                    EXPECT_GT(IviSession_GetError(vi, 0, &code, nullptr), 0);
                    break;
                case Step::Clear:
                    EXPECT_EQ(IviSession_ClearError(vi), VI_SUCCESS);
                    break;
                }
            }
            const ErrorRead read = ReadError(vi);
            EXPECT_EQ(read.result, VI_SUCCESS);
            EXPECT_EQ(read.code, row.reported);
            EXPECT_EQ(read.text, row.text);
            EXPECT_EQ(ReadError(vi).code, VI_SUCCESS) << "reading it cleared it";
            if (onSession) {
                IviSession_Dispose(vi);
            }
        }
    }
}

TEST_F(SessionTest, TruncationNeverSplitsAUtf8Character)
{
    // "Aé€" is 1 + 2 + 3 bytes.
    const std::string text = "A\xC3\xA9\xE2\x82\xAC";
    struct Row {
        ViInt32 size;
        std::string written;
    };
    // One byte goes to the terminator. Size 3 leaves two bytes, which would hold A and half of the
    // second character, so only A is written. Size 6 leaves five, two short characters plus two of
    // the last one's three bytes, so the last is dropped. Size 7 fits everything.
    for (const Row& row : {Row{2, "A"}, Row{3, "A"}, Row{4, "A\xC3\xA9"}, Row{6, "A\xC3\xA9"}, Row{7, text}}) {
        SCOPED_TRACE("buffer size " + std::to_string(row.size));
        IviSession_SetError(VI_NULL, kInstrumentError, text.c_str());
        const ErrorRead read = ReadError(VI_NULL, row.size);
        // The size asked for is that of the whole text, 6 bytes + 1, however little was written.
        EXPECT_EQ(read.result, row.size == 7 ? VI_SUCCESS : 7);
        EXPECT_EQ(read.text, row.written);
    }
}

// An injected failure: the call fails with the status given and has no
// effect; the call after it works again.
TEST_F(SessionTest, InjectedNewFailureCreatesNothing)
{
    const ViStatus injected = IVISESSION_ERROR_OUT_OF_RESOURCES;
    const ViInt32 before = IviSessionTest_LiveSessions();
    IviSessionTest_FailNext(IVISESSION_TEST_NEW, injected);
    // A non-zero start value shows that the failing New itself sets the handle to VI_NULL.
    ViSession vi = 12345;
    EXPECT_EQ(IviSession_New(&vi), injected);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    EXPECT_EQ(IviSessionTest_LiveSessions(), before);
    EXPECT_EQ(IviSession_New(&vi), VI_SUCCESS) << "one failure only";
    IviSession_Dispose(vi);
}

TEST_F(SessionTest, InjectedSetDataPtrFailureKeepsThePointer)
{
    const ViSession vi = NewSession();
    int kept = 0;
    int other = 0;
    IviSession_SetDataPtr(vi, &kept);
    IviSessionTest_FailNext(IVISESSION_TEST_SET_DATA_PTR, kInstrumentError);
    // The session is checked before the injection is used up, so the armed status is still there
    // for the valid call that follows.
    EXPECT_EQ(IviSession_SetDataPtr(VI_NULL, &other), IVISESSION_ERROR_INVALID_SESSION)
        << "a call that fails by itself leaves the injection armed";
    EXPECT_EQ(IviSession_SetDataPtr(vi, &other), kInstrumentError);
    ViAddr data = nullptr;
    IviSession_GetDataPtr(vi, &data);
    EXPECT_EQ(data, &kept);
    // The same call succeeds now, as one injection serves a single failure.
    EXPECT_EQ(IviSession_SetDataPtr(vi, &other), VI_SUCCESS);
    IviSession_GetDataPtr(vi, &data);
    EXPECT_EQ(data, &other);
    IviSession_Dispose(vi);
}

TEST_F(SessionTest, InjectedDisposeFailureKeepsTheSession)
{
    const ViSession vi = NewSession();
    IviSession_SetError(vi, kWarning, "still here");
    IviSessionTest_FailNext(IVISESSION_TEST_DISPOSE, kInstrumentError);
    EXPECT_EQ(IviSession_Dispose(vi), kInstrumentError);
    // The handle must still work after the failed Dispose, and the session must still have its
    // error.
    EXPECT_EQ(ReadError(vi).text, "still here");
    EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
    EXPECT_EQ(IviSession_Dispose(vi), IVISESSION_ERROR_INVALID_SESSION);
}

TEST_F(SessionTest, AnInjectionIsDisarmedByStatusZero)
{
    IviSessionTest_FailNext(IVISESSION_TEST_NEW, kInstrumentError);
    // Arming the same operation again replaces the earlier status, and VI_SUCCESS leaves nothing
    // to inject.
    IviSessionTest_FailNext(IVISESSION_TEST_NEW, VI_SUCCESS);
    const ViSession vi = NewSession();
    EXPECT_NE(vi, static_cast<ViSession>(VI_NULL));
    IviSession_Dispose(vi);
}

}  // namespace
