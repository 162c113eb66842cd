/*
 * Checks the test controls of the simulated driver: injected faults, the handle list, device names
 * and the call log. Tests set up cards with Use, open them by name and then compare what the
 * driver calls return with what the simulator reports through Calls, Writes, OpenHandles and
 * Register. Faults are matched against each counted call by operation, device and register, and
 * stay until they are used up or ClearFaults or a reset removes them. The last test runs the same
 * calls from several threads, which share the log and the handle list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vcrd/tests/sim_test.h"

namespace {

using namespace vcrd_sim;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using vcrd_test::Card;
using vcrd_test::ErrorOf;
using vcrd_test::SimTest;

// Opens one handle on each of two cards before the test body runs. Faults injected by a test
// therefore do not see these opens, but the call log does.
class TwoCardTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        Use({{Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)}});
        h0 = vcrd_hOpen("/dev/vcrd0");
        h1 = vcrd_hOpen("/dev/vcrd1");
        ASSERT_NE(h0, 0u);
        ASSERT_NE(h1, 0u);
    }
    drv_handle h0 = 0, h1 = 0;
};

// ---- faults -------------------------------------------------------------------------

TEST_F(TwoCardTest, RegisterFaultOnOneCard)
{
    // Operation, device and register must all match for this fault to fire; a field left at its
    // default does not restrict the match. Without nth it fires on every match. The three passing
    // writes below each miss exactly one of the conditions.
    Fault fault;
    fault.op = Op::SetParam64;
    fault.device = "/dev/vcrd1";
    fault.reg = 20000;
    fault.error = 0x77;
    fault.text = "PLL did not lock.";
    InjectFault(fault);

    for (int i = 0; i < 2; ++i) {  // every matching call fails
        EXPECT_EQ(vcrd_dwSetParam_i64(h1, 20000, 2000000), 0x77u);
        const auto e = ErrorOf(h1);
        EXPECT_EQ(e.value, 0x77);
        EXPECT_EQ(e.reg, 20000u);
        EXPECT_EQ(e.text, "PLL did not lock.");
    }
    EXPECT_EQ(Register("/dev/vcrd1", 20000), 1000000);       // the write did not happen
    EXPECT_EQ(vcrd_dwSetParam_i64(h0, 20000, 2000000), 0u);  // other card
    EXPECT_EQ(vcrd_dwSetParam_i64(h1, 10000, 1024), 0u);     // other register
    EXPECT_EQ(vcrd_dwSetParam_i32(h1, 20000, 2000000), 0u);  // other operation
    EXPECT_EQ(ErrorOf(h0).value, 0);

    ClearFaults();
    EXPECT_EQ(vcrd_dwSetParam_i64(h1, 20000, 3000000), 0u);
}

TEST_F(TwoCardTest, NthCallFailsOnce)
{
    Fault fault;
    // With no filter, calls on both cards count together: the read is 1, the open is 2 and the
    // invalidate on h1 is 3, which fails. After that the fault is spent.
    fault.nth = 3;
    fault.error = 0x55;
    InjectFault(fault);
    int32 value = 0;
    EXPECT_EQ(vcrd_dwGetParam_i32(h0, 2000, &value), 0u);
    vcrd_vClose(vcrd_hOpen("/dev/vcrd0"));                   // the open counts, the close does not
    vcrd_dwGetErrorInfo_i32(h0, nullptr, nullptr, nullptr);  // nor does the error fetch
    EXPECT_EQ(vcrd_dwInvalidateBuf(h1, VCRD_BUF_DATA), 0x55u);
    EXPECT_EQ(ErrorOf(h1).text, "Injected failure.");
    EXPECT_EQ(vcrd_dwInvalidateBuf(h1, VCRD_BUF_DATA), 0u);
    EXPECT_EQ(vcrd_dwGetParam_i32(h0, 2000, &value), 0u);
}

TEST_F(TwoCardTest, NthMatchingCallCountsOnlyMatches)
{
    Fault fault;
    fault.op = Op::GetParam32;
    fault.device = "/dev/vcrd0";
    // The read of register 2000 on h0 is match 1. The write has another operation and the read on
    // h1 another device, so the read of 1100 is match 2 and fails.
    fault.nth = 2;
    InjectFault(fault);
    int32 value = 0;
    EXPECT_EQ(vcrd_dwGetParam_i32(h0, 2000, &value), 0u);
    EXPECT_EQ(vcrd_dwSetParam_i32(h0, 30010, 10), 0u);
    EXPECT_EQ(vcrd_dwGetParam_i32(h1, 2000, &value), 0u);
    value = 5;
    EXPECT_EQ(vcrd_dwGetParam_i32(h0, 1100, &value), static_cast<uint32>(VCRD_ERR_INJECTED));
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(value, 5);
    EXPECT_EQ(vcrd_dwGetParam_i32(h0, 1100, &value), 0u);
}

TEST_F(TwoCardTest, TransferFaults)
{
    Fault fault;
    fault.op = Op::DefTransfer;
    // For buffer calls the register field of a fault is compared with the buffer type.
    fault.reg = VCRD_BUF_DATA;
    fault.device = "/dev/vcrd1";
    InjectFault(fault);
    std::int16_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(vcrd_dwDefTransfer_i64(h0, VCRD_BUF_DATA, 0, 0, data, 0, sizeof data), 0u);
    EXPECT_EQ(vcrd_dwDefTransfer_i64(h1, VCRD_BUF_DATA, 0, 0, data, 0, sizeof data), VCRD_ERR_INJECTED);
    // This write needs a defined data buffer, so its error shows that the failed transfer left
    // none behind on the card.
    EXPECT_EQ(vcrd_dwSetParam_i32(h1, 100, 0x30000), VCRD_ERR_NOBUFFER);  // nothing was defined
}

TEST_F(SimTest, RefusingDevices)
{
    CardSet set{{Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)}};
    // Adds the device that is opened as sync0; without it the name would not open at all and the
    // refusal would prove nothing.
    set.triLink = true;
    Use(set);
    RefuseOpen("/dev/vcrd1");
    RefuseOpen(VCRD_DEVICE_TRILINK);
    EXPECT_NE(vcrd_hOpen("/dev/vcrd0"), 0u);
    EXPECT_EQ(vcrd_hOpen("/dev/vcrd1"), 0u);
    EXPECT_EQ(ErrorOf(0).text, "Device refused to open.");
    EXPECT_EQ(vcrd_hOpen("/dev/vcrd1"), 0u);  // until the faults are cleared
    EXPECT_EQ(vcrd_hOpen("sync0"), 0u);
    ClearFaults();
    EXPECT_NE(vcrd_hOpen("/dev/vcrd1"), 0u);
    EXPECT_NE(vcrd_hOpen("sync0"), 0u);
}

TEST_F(TwoCardTest, FirstOfSeveralFaultsWins)
{
    Fault a;
    a.reg = 30010;
    a.error = 1;
    Fault b;
    b.device = "tcpip::box::inst0::instr";
    InjectFault(b);  // names no card here
    b.device = "/dev/vcrd0";
    b.error = 2;
    b.nth = 1;
    // The order of injection decides which error is returned: a goes in before this second form of
    // b, so its error 1 wins. The fault b is still counted on that call, and with nth at 1 it is
    // used up, which is why the write to 30000 passes.
    InjectFault(a);
    InjectFault(b);
    EXPECT_EQ(vcrd_dwSetParam_i32(h0, 30010, 5), 1u);  // b fired on the same call and is used up
    EXPECT_EQ(vcrd_dwSetParam_i32(h0, 30000, 5), 0u);

    // A fault with error value 0 still fails the call.
    ClearFaults();
    Fault zero;
    zero.error = 0;
    InjectFault(zero);
    EXPECT_EQ(vcrd_dwSetParam_i32(h0, 30000, 5), static_cast<uint32>(VCRD_ERR_INJECTED));
}

TEST_F(SimTest, NetworkFaultsMatchWithoutCase)
{
    CardSet set;
    set.boxes.push_back({"Box", 2, 0, 0, {Card(VCRD_FAMILY_QV2, 2)}});
    Use(set);
    // The fault is written in another case than both the box name and the name used to open it,
    // and still has to match.
    RefuseOpen("tcpip::box::INST0::instr");
    EXPECT_EQ(vcrd_hOpen("TCPIP::Box::inst0::INSTR"), 0u);
}

// ---- handles ------------------------------------------------------------------------

TEST_F(SimTest, HandlesPerOpen)
{
    Use({{Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)}});
    const drv_handle a = vcrd_hOpen("/dev/vcrd0");
    const drv_handle b = vcrd_hOpen("/dev/vcrd1");
    const drv_handle c = vcrd_hOpen("/dev/vcrd0");  // a second handle of one card
    EXPECT_EQ(a, 1u);                               // handles count from 1 after a reset
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    vcrd_vClose(b);
    vcrd_vClose(b);      // twice: ignored
    vcrd_vClose(12345);  // unknown: ignored
    vcrd_vClose(0);

    // The list comes in ascending handle order, so a stands before c, and the closed b is gone.
    const auto open = OpenHandles();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].handle, a);
    EXPECT_EQ(open[0].device, "/dev/vcrd0");
    EXPECT_EQ(open[1].handle, c);
    EXPECT_EQ(open[1].device, "/dev/vcrd0");

    // Both handles reach the same card.
    ASSERT_EQ(vcrd_dwSetParam_i32(a, 30010, 777), 0u);
    EXPECT_EQ(Get64(c, 30010), 777);

    // A new handle never repeats a closed one.
    const drv_handle d = vcrd_hOpen("/dev/vcrd1");
    EXPECT_NE(d, b);
    EXPECT_GT(d, c);

    // A reset closes what is open, so a handle from before it is refused like any closed one.
    Reset();
    EXPECT_THAT(OpenHandles(), IsEmpty());
    int32 value = 0;
    EXPECT_EQ(vcrd_dwGetParam_i32(a, 2000, &value), VCRD_ERR_INVALIDHANDLE);
}

// ---- device names ---------------------------------------------------------------------

TEST_F(SimTest, NetworkDeviceNames)
{
    CardSet set{{Card(VCRD_FAMILY_QV2, 2)}};
    set.boxes.push_back({"10.0.0.5", 6, 5120, 17, {Card(VCRD_FAMILY_QV4_X8, 8, 1), Card(VCRD_FAMILY_QV2, 2, 2)}});
    set.boxes.push_back({"lab-box", 2, 1, 1, {Card(VCRD_FAMILY_QV2, 4)}});
    Use(set);
    EXPECT_EQ(NetworkDevice("10.0.0.5", 1), "TCPIP::10.0.0.5::inst1::INSTR");
    // The name helpers just build strings; this set has a single local card, yet LocalDevice(3)
    // gives a name.
    EXPECT_EQ(LocalDevice(3), "/dev/vcrd3");

    // Local names must match in case, network names need not. The instance must be written as a
    // plain number, so inst00 is refused, as is a name without the instance part. sync0 fails
    // because this set has no triLink.
    const struct {
        const char* name;
        bool opens;
    } rows[] = {
        {"/dev/vcrd0", true},
        {"/dev/vcrd1", false},
        {"/DEV/VCRD0", false},
        {"TCPIP::10.0.0.5::inst0::INSTR", true},
        {"TCPIP::10.0.0.5::inst1::INSTR", true},
        {"TCPIP::10.0.0.5::inst2::INSTR", false},
        {"tcpip::10.0.0.5::INST1::instr", true},
        {"TCPIP::10.0.0.6::inst0::INSTR", false},
        {"TCPIP::lab-box::inst0::INSTR", true},
        {"TCPIP::LAB-BOX::inst0::INSTR", true},
        {"TCPIP::lab-box::inst00::INSTR", false},
        {"TCPIP::lab-box::INSTR", false},
        {"TCPIP::localhost::inst0::INSTR", false},
        {"sync0", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(vcrd_hOpen(row.name) != 0, row.opens) << row.name;

    const drv_handle net = vcrd_hOpen("TCPIP::10.0.0.5::inst1::INSTR");
    // The top byte follows the box's first number, 6 or 2, and the next byte follows the card:
    // 0x52 for both QV2 cards here and 0x57 for the QV4_X8 card.
    EXPECT_EQ(Get64(net, 400000), 0x06520000);  // "Rk6.52x"
    EXPECT_EQ(Get64(net, 400001), 5120);
    EXPECT_EQ(Get64(net, 400004), 17);
    EXPECT_EQ(Get64(net, 2030), 2);
    EXPECT_EQ(Get64(vcrd_hOpen("TCPIP::10.0.0.5::inst0::INSTR"), 400000), 0x06570000);
    EXPECT_EQ(Get64(vcrd_hOpen("TCPIP::lab-box::inst0::INSTR"), 400000), 0x02520000);
}

// ---- call log ---------------------------------------------------------------------------

TEST_F(TwoCardTest, CallLogInOrder)
{
    // Drops the two opens of the fixture, so that the first entry is the first write below.
    ClearCalls();
    int64 value = 0;
    std::int16_t data[4] = {};
    vcrd_dwSetParam_i32(h0, 11000, 15);
    vcrd_dwSetParam_i64(h1, 20000, 2000000);
    vcrd_dwGetParam_i64(h0, 1140, &value);
    vcrd_dwSetParam_i32(h0, 12345, 1);
    vcrd_dwInvalidateBuf(h0, VCRD_BUF_DATA);
    vcrd_dwDefTransfer_i64(h0, VCRD_BUF_DATA, 0, 0, data, 0, sizeof data);
    vcrd_dwGetErrorInfo_i32(h0, nullptr, nullptr, nullptr);
    vcrd_vClose(h1);
    vcrd_hOpen("/dev/vcrd5");

    const auto calls = Calls();
    // This has to be an ASSERT: the loop below runs over calls and indexes expected with the same
    // i, so a longer log would read past the table.
    ASSERT_EQ(calls.size(), 9u);
    const struct {
        Op op;
        drv_handle handle;
        const char* device;
        int32 reg;
        int64 value;
        uint32 result;
    } expected[] = {
        {Op::SetParam32, h0, "/dev/vcrd0", 11000, 15, 0},
        {Op::SetParam64, h1, "/dev/vcrd1", 20000, 2000000, 0},
        {Op::GetParam64, h0, "/dev/vcrd0", 1140, 500000000, 0},
        {Op::SetParam32, h0, "/dev/vcrd0", 12345, 1, VCRD_ERR_REGISTER},
        {Op::InvalidateBuf, h0, "/dev/vcrd0", VCRD_BUF_DATA, 0, 0},
        {Op::DefTransfer, h0, "/dev/vcrd0", VCRD_BUF_DATA, 8, 0},
        {Op::GetErrorInfo, h0, "/dev/vcrd0", 0, VCRD_ERR_REGISTER, VCRD_ERR_REGISTER},
        {Op::Close, h1, "/dev/vcrd1", 0, 0, 0},
        {Op::Open, 0, "/dev/vcrd5", 0, 0, VCRD_ERR_NODEVICE},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].op, expected[i].op);
        EXPECT_EQ(calls[i].handle, expected[i].handle);
        EXPECT_EQ(calls[i].device, expected[i].device);
        EXPECT_EQ(calls[i].reg, expected[i].reg);
        EXPECT_EQ(calls[i].value, expected[i].value);
        EXPECT_EQ(calls[i].result, expected[i].result);
    }
    EXPECT_STREQ(OpName(calls[5].op), "vcrd_dwDefTransfer_i64");
    // Writes leaves out the refused write to 12345 and the buffer calls, but takes 32-bit and
    // 64-bit writes alike.
    EXPECT_THAT(Writes("/dev/vcrd0"), ElementsAre(Pair(11000, 15)));
    EXPECT_THAT(Writes("/dev/vcrd1"), ElementsAre(Pair(20000, 2000000)));
}

TEST_F(TwoCardTest, CallLogKeepsTheLatest)
{
    const std::size_t old = CallLimit();
    // Of the five writes 0 to 4, the log keeps the newest three; the older ones and the fixture's
    // opens are pushed out.
    SetCallLimit(3);
    for (int32 i = 0; i < 5; ++i) vcrd_dwSetParam_i32(h0, 30010, i);
    EXPECT_THAT(Writes("/dev/vcrd0"), ElementsAre(Pair(30010, 2), Pair(30010, 3), Pair(30010, 4)));
    SetCallLimit(old);
    ClearCalls();
    EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(TwoCardTest, CallLogKeepsItsOrderWhenTheLimitChangesAfterWrapping)
{
    const std::size_t old = CallLimit();
    SetCallLimit(4);
    for (int32 i = 0; i < 10; ++i) vcrd_dwSetParam_i32(h0, 30010, i);  // wrapped twice and a half
    // Raising the limit must keep the four entries 6 to 9 in order, although the oldest need not
    // lie at the start of the storage after wrapping. Writes 10 and 11 then fill the log to six.
    SetCallLimit(6);
    for (int32 i = 10; i < 12; ++i) vcrd_dwSetParam_i32(h0, 30010, i);
    EXPECT_THAT(Writes("/dev/vcrd0"), ElementsAre(Pair(30010, 6), Pair(30010, 7), Pair(30010, 8), Pair(30010, 9),
                                                  Pair(30010, 10), Pair(30010, 11)));
    vcrd_dwSetParam_i32(h0, 30010, 12);
    // Write 12 has pushed out 6; lowering the limit must then drop from the old end and keep 11
    // and 12.
    SetCallLimit(2);
    EXPECT_THAT(Writes("/dev/vcrd0"), ElementsAre(Pair(30010, 11), Pair(30010, 12)));
    // A limit of 0 empties the log and turns recording off.
    SetCallLimit(0);
    vcrd_dwSetParam_i32(h0, 30010, 13);
    EXPECT_THAT(Calls(), IsEmpty());
    SetCallLimit(old);
}

// ---- threads ------------------------------------------------------------------------------

TEST_F(SimTest, ManyThreadsAtOnce)
{
    Use({{Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 4)}});
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    // Each thread adds to its own element and the vector is not resized, so the counters need no
    // lock. They are read after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const drv_handle h = vcrd_hOpen(t % 2 ? "/dev/vcrd1" : "/dev/vcrd0");
            // Threads 0 and 1 share register 30010 but on different cards, and threads 6 and 7 use
            // 30310. No two threads write the same register of one card, so each must read back
            // its own value.
            const int32 reg = 30010 + 100 * (t / 2);  // each thread its own channel
            for (int i = 0; i < kRounds; ++i) {
                // Starts at -1, which no round writes, so a read that stores nothing is counted as
                // a failure.
                int32 value = -1;
                failures[t] += vcrd_dwSetParam_i32(h, reg, i) != 0;
                failures[t] += vcrd_dwGetParam_i32(h, reg, &value) != 0 || value != i;
                failures[t] += vcrd_dwSetParam_i32(h, 12345, i) != VCRD_ERR_REGISTER;
                failures[t] += vcrd_test::ErrorOf(h).value != VCRD_ERR_REGISTER;
            }
            vcrd_vClose(h);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    // Per thread there is one open and one close, and per round two writes, one read and one error
    // fetch: 8 * (2 + 4 * 500) = 16016 entries. The call limit in force must be at least that
    // large.
    EXPECT_EQ(Calls().size(), static_cast<std::size_t>(kThreads * (2 + 4 * kRounds)));
    EXPECT_THAT(OpenHandles(), IsEmpty());
}

}  // namespace
