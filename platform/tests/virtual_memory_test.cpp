/*
 * Checks the page allocation calls from three sides: a block's life from allocation to release,
 * queries about memory the allocator did not hand out, and refused arguments. Each test releases
 * the blocks it allocates, so none relies on another's state.
 */
#include "platform/virtual_memory.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

TEST(VirtualMemory, BlocksArePageAlignedZeroFilledAndWritable)
{
    // 12388 bytes, deliberately not a whole number of pages, so the size reported below must be
    // the requested one, not 16384.
    constexpr SIZE_T kSize = 3 * 4096 + 100;
    auto* block = static_cast<unsigned char*>(VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0u);
    for (SIZE_T i = 0; i < kSize; ++i) {
        ASSERT_EQ(block[i], 0) << "byte " << i;
    }
    block[kSize - 1] = 0x5A;
    EXPECT_EQ(block[kSize - 1], 0x5A);

    MEMORY_BASIC_INFORMATION info{};
    // Offset 5000 lies in the second page, yet the answer must describe the whole block from its
    // start.
    ASSERT_EQ(VirtualQuery(block + 5000, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.BaseAddress, block);
    EXPECT_EQ(info.RegionSize, kSize);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));

    EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), TRUE);
    // Querying a released address still succeeds; only the state changes.
    ASSERT_EQ(VirtualQuery(block, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
}

TEST(VirtualMemory, QueryTellsWhetherOtherMemoryIsMapped)
{
    MEMORY_BASIC_INFORMATION info{};
    int local = 0;
    ASSERT_EQ(VirtualQuery(&local, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    // A buffer one byte short gets 0, not a partial answer.
    EXPECT_EQ(VirtualQuery(&local, &info, sizeof info - 1), 0u);
    EXPECT_EQ(VirtualQuery(&local, nullptr, sizeof info), 0u);
}

TEST(VirtualMemory, RefusesOtherForms)
{
    // Each call departs from the accepted form in one argument: size, allocation type, then
    // protection.
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, 0x02), nullptr);

    void* block = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(VirtualFree(block, 4096, MEM_RELEASE), FALSE);  // a release names no size
    EXPECT_EQ(VirtualFree(block, 0, 0x4000), FALSE);
    int notABlock = 0;
    EXPECT_EQ(VirtualFree(&notABlock, 0, MEM_RELEASE), FALSE);
    // Succeeds only if the refused releases above left the block allocated.
    EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), TRUE);
    EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), FALSE);  // already released
}

}  // namespace
