/*
 * Checks how sample data reaches the memory of a simulated card, and how a card is started and
 * stopped. A transfer takes two steps: a definition names the host buffer, and command 0x30000
 * then copies it. The tests follow a definition through its life: it belongs to one handle, serves
 * one transfer, blocks a second definition until it is used or invalidated, and is checked against
 * the card memory both when it is made and when it runs.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "vcrd/tests/sim_test.h"

namespace {

using namespace vcrd_sim;
using vcrd_test::Card;
using vcrd_test::ErrorOf;
using vcrd_test::SimTest;

constexpr int32 kCommand = 100;
// Written to register 100, this copies the defined buffer into the card memory.
constexpr int32 kTransfer = 0x30000;

class TransferTest : public SimTest {
protected:
    // The base SetUp empties the simulation, so it has to run before the card is configured;
    // afterwards it would remove the card again.
    void SetUp() override
    {
        SimTest::SetUp();
        h = OpenFirst({{Card(VCRD_FAMILY_QV2, 2)}});
        // 1024 samples for each of the two channels, 4096 bytes in all.
        samples.resize(2 * 1024);
        // Counts from -1000 up to 1047, so each sample is different and a shifted copy cannot
        // pass.
        std::iota(samples.begin(), samples.end(), std::int16_t{-1000});
    }
    // Offset and length are in bytes, not samples; the offset counts within the card memory.
    uint32 Define(void* data, uint64 offset, uint64 length)
    {
        return vcrd_dwDefTransfer_i64(h, VCRD_BUF_DATA, VCRD_DIR_PCTOCARD, 0, data, offset, length);
    }
    uint64 Bytes() const { return samples.size() * sizeof(std::int16_t); }

    drv_handle h = 0;
    // The definition refers to this buffer without owning it, so it must not be resized between
    // Define and the command.
    std::vector<std::int16_t> samples;
};

TEST_F(TransferTest, TransferCommandCopiesTheHostBuffer)
{
    // The driver's sequence.
    ASSERT_EQ(vcrd_dwSetParam_i32(h, 295130, 5000), 0u);
    // Nothing is defined yet, but this succeeds all the same, so a driver can begin each transfer
    // with it.
    ASSERT_EQ(vcrd_dwInvalidateBuf(h, VCRD_BUF_DATA), 0u);
    ASSERT_EQ(Define(samples.data(), 0, Bytes()), 0u);
    EXPECT_TRUE(MemoryBytes("/dev/vcrd0").empty());  // nothing moves before the command
    ASSERT_EQ(vcrd_dwSetParam_i32(h, kCommand, kTransfer), 0u);

    EXPECT_EQ(MemorySamples("/dev/vcrd0"), samples);
    EXPECT_EQ(MemoryBytes("/dev/vcrd0").size(), Bytes());
    EXPECT_EQ(MemoryBytes("/dev/vcrd0")[0], 0x18);  // -1000 = 0xFC18, low byte first
    EXPECT_EQ(MemoryBytes("/dev/vcrd0")[1], 0xFC);

    // Changing the host buffer afterwards does not reach the card.
    samples[0] = 7;
    EXPECT_EQ(MemorySamples("/dev/vcrd0")[0], -1000);
}

TEST_F(TransferTest, OffsetTransferKeepsTheRest)
{
    ASSERT_EQ(Define(samples.data(), 0, Bytes()), 0u);
    ASSERT_EQ(vcrd_dwSetParam_i32(h, kCommand, kTransfer), 0u);
    std::vector<std::int16_t> patch = {1, 2, 3};
    // Byte offset 4 is sample 2 and 6 bytes are three samples, so samples 2 to 4 change while 1
    // and 5 must keep their values. No invalidate is needed first, because the earlier transfer
    // has used up its definition.
    ASSERT_EQ(Define(patch.data(), 4, 6), 0u);
    ASSERT_EQ(vcrd_dwSetParam_i32(h, kCommand, kTransfer), 0u);
    const auto memory = MemorySamples("/dev/vcrd0");
    EXPECT_EQ(memory[1], samples[1]);
    EXPECT_EQ(memory[2], 1);
    EXPECT_EQ(memory[4], 3);
    EXPECT_EQ(memory[5], samples[5]);
}

TEST_F(TransferTest, CommandNeedsADefinedBuffer)
{
    EXPECT_EQ(vcrd_dwSetParam_i32(h, kCommand, kTransfer), VCRD_ERR_NOBUFFER);
    EXPECT_EQ(ErrorOf(h).text, "Transfer command without a defined transfer buffer.");

    // An invalidated definition is gone.
    ASSERT_EQ(Define(samples.data(), 0, Bytes()), 0u);
    ASSERT_EQ(vcrd_dwInvalidateBuf(h, VCRD_BUF_DATA), 0u);
    EXPECT_EQ(vcrd_dwSetParam_i32(h, kCommand, kTransfer), VCRD_ERR_NOBUFFER);

    // So is one whose transfer has run.
    ASSERT_EQ(Define(samples.data(), 0, Bytes()), 0u);
    ASSERT_EQ(vcrd_dwSetParam_i32(h, kCommand, kTransfer), 0u);
    EXPECT_EQ(vcrd_dwSetParam_i32(h, kCommand, kTransfer), VCRD_ERR_NOBUFFER);

    // A definition belongs to its handle.
    const drv_handle other = vcrd_hOpen("/dev/vcrd0");
    ASSERT_EQ(Define(samples.data(), 0, Bytes()), 0u);
    // Both handles are open on the same card, yet the buffer pending on h does not serve the other
    // one.
    EXPECT_EQ(vcrd_dwSetParam_i32(other, kCommand, kTransfer), VCRD_ERR_NOBUFFER);
}

TEST_F(TransferTest, SecondDefinitionNeedsAnInvalidate)
{
    ASSERT_EQ(Define(samples.data(), 0, Bytes()), 0u);
    EXPECT_EQ(Define(samples.data(), 0, Bytes()), VCRD_ERR_BUFDEFINED);
    EXPECT_EQ(vcrd_dwInvalidateBuf(h, VCRD_BUF_DATA), 0u);
    EXPECT_EQ(vcrd_dwInvalidateBuf(h, VCRD_BUF_DATA), 0u);  // nothing defined is fine
    EXPECT_EQ(Define(samples.data(), 0, Bytes()), 0u);
}

TEST_F(TransferTest, RefusedDefinitions)
{
    ASSERT_TRUE(SetRegister("/dev/vcrd0", 10202, 16));  // 16 samples x 2 channels = 64 bytes
    std::int16_t data[64] = {};
    // The accepted row comes last because its definition stays pending and would stand in the way
    // of another. It fills the memory exactly, 32 + 32 = 64 bytes. In the row before it, offset
    // and length would add up to 1 in 64 bits and seem to fit.
    const struct {
        uint32 type, direction, notify;
        void* buffer;
        uint64 offset, length;
        uint32 result;
        // Null means the text is not compared; an empty text means that no error may be left.
        const char* text;
    } rows[] = {
        {1001, 0, 0, data, 0, 8, VCRD_ERR_BUFTYPE, "Buffer type 1001 is not supported."},
        {1000, 1, 0, data, 0, 8, VCRD_ERR_TRANSFER, "Invalid transfer definition: direction 1."},
        {1000, 0, 4096, data, 0, 8, VCRD_ERR_TRANSFER, "Invalid transfer definition: notify size 4096."},
        {1000, 0, 0, nullptr, 0, 8, VCRD_ERR_NULLPOINTER, "Null pointer passed for the data buffer."},
        {1000, 0, 0, data, 0, 0, VCRD_ERR_TRANSFER, "Invalid transfer definition: length 0."},
        {1000, 0, 0, data, 0, 65, VCRD_ERR_MEMORY,
         "The transfer does not fit the card memory (65 bytes at offset 0 of 64 bytes)."},
        {1000, 0, 0, data, 2, 63, VCRD_ERR_MEMORY,
         "The transfer does not fit the card memory (63 bytes at offset 2 of 64 bytes)."},
        {1000, 0, 0, data, ~0ULL, 2, VCRD_ERR_MEMORY, nullptr},  // no wrap-around
        {1000, 0, 0, data, 32, 32, 0, ""},
    };
    for (const auto& row : rows) {
        // Three null pointers clear the handle's error, so a text left by the previous row cannot
        // be taken for this one's.
        vcrd_dwGetErrorInfo_i32(h, nullptr, nullptr, nullptr);
        EXPECT_EQ(vcrd_dwDefTransfer_i64(h, row.type, row.direction, row.notify, row.buffer, row.offset, row.length),
                  row.result);
        if (row.text) {
            EXPECT_EQ(ErrorOf(h).text, row.text);
        }
    }
    EXPECT_EQ(vcrd_dwInvalidateBuf(h, 1001), VCRD_ERR_BUFTYPE);
}

TEST_F(TransferTest, MemoryShrunkAfterTheDefinitionIsCheckedAgain)
{
    ASSERT_EQ(Define(samples.data(), 0, Bytes()), 0u);
    // Leaves room for 64 bytes, while the pending definition holds 4096.
    ASSERT_TRUE(SetRegister("/dev/vcrd0", 10202, 16));
    EXPECT_EQ(vcrd_dwSetParam_i32(h, kCommand, kTransfer), VCRD_ERR_MEMORY);
    // The refused command must not copy even the part that would fit.
    EXPECT_TRUE(MemoryBytes("/dev/vcrd0").empty());
}

TEST_F(TransferTest, TriLinkHasNoMemory)
{
    Use({{Card(VCRD_FAMILY_QV2, 2)}, {}, true});
    const drv_handle sync = vcrd_hOpen("sync0");
    // Two bytes at offset 0 would fit any card; the module refuses them because it has no sample
    // memory at all.
    EXPECT_EQ(vcrd_dwDefTransfer_i64(sync, VCRD_BUF_DATA, 0, 0, samples.data(), 0, 2), VCRD_ERR_MEMORY);
}

TEST_F(SimTest, StartStopAndRunning)
{
    Use({{Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)}});
    const drv_handle h0 = vcrd_hOpen("/dev/vcrd0");
    const drv_handle h1 = vcrd_hOpen("/dev/vcrd1");
    EXPECT_FALSE(IsRunning("/dev/vcrd0"));

    ASSERT_EQ(vcrd_dwSetParam_i32(h0, kCommand, 12), 0u);
    EXPECT_TRUE(IsRunning("/dev/vcrd0"));
    // The running state belongs to each card, so starting one leaves its neighbour stopped.
    EXPECT_FALSE(IsRunning("/dev/vcrd1"));
    ASSERT_EQ(vcrd_dwSetParam_i32(h0, kCommand, 12), 0u);  // starting again is fine
    EXPECT_TRUE(IsRunning("/dev/vcrd0"));

    ASSERT_EQ(vcrd_dwSetParam_i32(h1, kCommand, 64), 0u);  // stopping a stopped card too
    ASSERT_EQ(vcrd_dwSetParam_i32(h0, kCommand, 64), 0u);
    EXPECT_FALSE(IsRunning("/dev/vcrd0"));

    ASSERT_EQ(vcrd_dwSetParam_i32(h0, kCommand, 12), 0u);
    vcrd_vClose(h0);  // closing a handle does not stop the card
    EXPECT_TRUE(IsRunning("/dev/vcrd0"));
    // A device that does not exist counts as not running.
    EXPECT_FALSE(IsRunning("/dev/vcrd7"));
}

}  // namespace
