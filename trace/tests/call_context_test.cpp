/*
 * Checks the description of a traced call and the stack of calls in progress. A CCallContext
 * carries an interface id and names and derives a display name from them; a CCallContextScope puts
 * a context on a CCallContextStack for the length of a block. The last test shares one context
 * between threads through a function-local static.
 */
#include "trace/call_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kvx {
namespace {

constexpr IID kIidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kIidB = {0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

struct DisplayNameCase {
    const OLECHAR* interfaceName;
    const OLECHAR* methodName;
    const OLECHAR* displayName;
};

TEST(CallContext, DisplayNameDropsOnlyExactAccessorPrefixes)
{
    // The prefix match is exact and case-sensitive, and drops one prefix at most: "put_get_X"
    // becomes "get_X", while "Get_Output" stays whole. A name that is just "get_" leaves nothing
    // after the dot.
    const DisplayNameCase cases[] = {
        {OLESTR("IIviFgenOutput"), OLESTR("put_Enabled"), OLESTR("IIviFgenOutput.Enabled")},
        {OLESTR("IKorvanix"), OLESTR("get_Output"), OLESTR("IKorvanix.Output")},
        {OLESTR("IIviDriver"), OLESTR("Initialize"), OLESTR("IIviDriver.Initialize")},
        {OLESTR("IIviDriver"), OLESTR("Get_Output"), OLESTR("IIviDriver.Get_Output")},
        {OLESTR("IIviDriver"), OLESTR("PUT_x"), OLESTR("IIviDriver.PUT_x")},
        {OLESTR("I"), OLESTR("put"), OLESTR("I.put")},
        {OLESTR("I"), OLESTR("abc"), OLESTR("I.abc")},
        {OLESTR("I"), OLESTR(""), OLESTR("I.")},
        {OLESTR("I"), OLESTR("get_"), OLESTR("I.")},
        {OLESTR("I"), OLESTR("put_get_X"), OLESTR("I.get_X")},
    };
    for (const auto& c : cases) {
        CCallContext context(kIidA, c.interfaceName, c.methodName);
        EXPECT_EQ(context.DisplayName(), c.displayName) << ToNarrow(c.methodName);
        EXPECT_EQ(context.MethodName(), c.methodName);
        EXPECT_EQ(context.InterfaceName(), c.interfaceName);
        EXPECT_EQ(context.InterfaceId(), kIidA);
    }
}

TEST(CallContextStack, TopIsInnermostAndEmptyStackFails)
{
    CCallContextStack stack;
    const CCallContext* top = nullptr;
    EXPECT_EQ(stack.Top(&top), E_FAIL);
    EXPECT_EQ(stack.Pop(), E_FAIL);

    CCallContext outer(kIidA, OLESTR("IIviDriver"), OLESTR("Initialize"));
    CCallContext inner(kIidB, OLESTR("IIviDriverUtility"), OLESTR("Reset"));
    {
        // The stack holds pointers, as Top returns the address of outer itself, so a context has
        // to outlive its scope. That is why both are declared before the blocks.
        CCallContextScope outerScope(stack, outer);
        ASSERT_EQ(stack.Top(&top), S_OK);
        EXPECT_EQ(top, &outer);
        {
            CCallContextScope innerScope(stack, inner);
            ASSERT_EQ(stack.Top(&top), S_OK);
            EXPECT_EQ(top->InterfaceId(), kIidB);
            EXPECT_EQ(stack.Size(), 2u);
        }
        ASSERT_EQ(stack.Top(&top), S_OK);
        EXPECT_EQ(top, &outer);
    }
    EXPECT_TRUE(stack.Empty());
}

TEST(CallContextStack, ScopePopsOnEarlyReturn)
{
    CCallContextStack stack;
    CCallContext context(kIidA, OLESTR("IIviFgenOutput"), OLESTR("get_Enabled"));
    auto refuse = [&]() -> HRESULT {
        CCallContextScope scope(stack, context);
        return E_POINTER;  // refused at once
    };
    EXPECT_EQ(refuse(), E_POINTER);
    EXPECT_TRUE(stack.Empty());
}

TEST(CallContextStack, DeepNestingGivesItsExtraRoomBack)
{
    CCallContextStack stack;
    CCallContext context(kIidA, OLESTR("IIviFgenOutput"), OLESTR("get_Enabled"));
    EXPECT_EQ(stack.Capacity(), CCallContextStack::kKeptCapacity);
    for (int i = 0; i < 20; ++i) {
        stack.Push(&context);
    }
    // Growth may reserve more than was asked for, so only a lower bound is checked here. Once the
    // last entry is popped, the capacity must be exactly the kept one again.
    EXPECT_GE(stack.Capacity(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(stack.Pop(), S_OK);
    }
    EXPECT_EQ(stack.Capacity(), CCallContextStack::kKeptCapacity);
    EXPECT_EQ(stack.Pop(), E_FAIL);
}

TEST(CallContext, SharedRecordIsBuiltOnceAcrossThreads)
{
    static std::atomic<int> builds{0};
    auto get = []() -> const CCallContext& {
        // The language runs the initialiser of a local static once and makes other threads wait
        // for it, so builds ends at 1.
        static const CCallContext record = [] {
            ++builds;
            return CCallContext(kIidA, OLESTR("IIviFgen"), OLESTR("get_Output"));
        }();
        return record;
    };
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own slot without a lock or a
    // reallocation.
    std::vector<const CCallContext*> seen(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] { seen[i] = &get(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(builds.load(), 1);
    for (const CCallContext* p : seen) {
        EXPECT_EQ(p, seen[0]);
        EXPECT_EQ(p->DisplayName(), OLESTR("IIviFgen.Output"));
    }
}

}  // namespace
}  // namespace kvx
