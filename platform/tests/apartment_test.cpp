/*
 * Runs sequences of CoInitializeEx, CoInitialize and CoUninitialize and compares each HRESULT with
 * the expected one, then reads kvx::com::ThreadInitCount to see which calls were counted. Each
 * scenario gets a new thread, because the state under test belongs to a thread and would otherwise
 * carry over into the next scenario. A table covers plain call sequences; separate tests cover
 * flags, bad arguments and two threads at once.
 */
#include "platform/apartment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Runs body on a thread of its own, which starts outside any apartment.
template <class Body>
void OnFreshThread(Body body)
{
    // Joining before returning lets the bodies capture locals by reference, and it keeps the
    // scenarios strictly one after another.
    std::thread(body).join();
}

enum class Call { Multithreaded, SingleThreaded, Uninitialize };

struct Step {
    Call call;
    HRESULT expected;  // ignored for Uninitialize
};

struct SequenceRow {
    const char* name;
    std::vector<Step> steps;
    // S_OK and S_FALSE both add one, RPC_E_CHANGED_MODE adds nothing, and Uninitialize takes one
    // off but stops at zero. For "undoing an S_FALSE" the count goes 1, 2, 1.
    ULONG countAfter;
};

const SequenceRow kSequences[] = {
    {"first call enters the apartment", {{Call::Multithreaded, S_OK}}, 1},
    {"the same kind again is counted",
     {{Call::Multithreaded, S_OK}, {Call::Multithreaded, S_FALSE}, {Call::Multithreaded, S_FALSE}},
     3},
    {"the other kind is refused and not counted",
     {{Call::SingleThreaded, S_OK},
      {Call::Multithreaded, RPC_E_CHANGED_MODE},
      {Call::Multithreaded, RPC_E_CHANGED_MODE}},
     1},
    {"multithreaded refuses single-threaded",
     {{Call::Multithreaded, S_OK}, {Call::SingleThreaded, RPC_E_CHANGED_MODE}},
     1},
    {"undoing an S_FALSE keeps the apartment",
     {{Call::Multithreaded, S_OK}, {Call::Multithreaded, S_FALSE}, {Call::Uninitialize, S_OK}},
     1},
    {"a thread that left may enter the other kind",
     {{Call::SingleThreaded, S_OK}, {Call::Uninitialize, S_OK}, {Call::Multithreaded, S_OK}},
     1},
    {"uninitialising without an apartment does nothing",
     {{Call::Uninitialize, S_OK}, {Call::Uninitialize, S_OK}, {Call::SingleThreaded, S_OK}},
     1},
};

TEST(Apartment, InitialisationsAreCountedPerKind)
{
    for (const SequenceRow& row : kSequences) {
        SCOPED_TRACE(row.name);
        OnFreshThread([&] {
            for (const Step& step : row.steps) {
                switch (step.call) {
                case Call::Multithreaded:
                    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), step.expected);
                    break;
                case Call::SingleThreaded:
                    EXPECT_EQ(CoInitialize(nullptr), step.expected);
                    break;
                case Call::Uninitialize:
                    CoUninitialize();
                    break;
                }
            }
            EXPECT_EQ(kvx::com::ThreadInitCount(), row.countAfter);
        });
    }
}

TEST(Apartment, TheFlagsChooseTheKind)
{
    OnFreshThread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_SPEED_OVER_MEMORY), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
        // The first and third calls are counted and the refused second one is not, which gives 2.
        EXPECT_EQ(kvx::com::ThreadInitCount(), 2u);
    });
}

TEST(Apartment, BadArgumentsAreRefusedWithoutCounting)
{
    OnFreshThread([] {
        int reserved = 0;
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
        EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, 0x10), E_INVALIDARG);
        // Three refused calls must leave zero, or the next call would not count as a first entry
        // and could not answer S_OK.
        EXPECT_EQ(kvx::com::ThreadInitCount(), 0u);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "the thread is still free to choose";
    });
}

TEST(Apartment, EachThreadHasItsOwnApartment)
{
    OnFreshThread([] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // The inner thread runs while the outer one is still inside its apartment, so state shared
        // between threads would show here as a count of 1 or a refusal.
        OnFreshThread([] {
            EXPECT_EQ(kvx::com::ThreadInitCount(), 0u);
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        });
        EXPECT_EQ(kvx::com::ThreadInitCount(), 1u);
        // The outer thread is still single-threaded, although the inner one chose the other kind
        // in the meantime.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    });
}

}  // namespace
