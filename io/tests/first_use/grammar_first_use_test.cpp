// Its own executable: nothing else in the process has used a grammar before
// these threads do.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/format_grammar.h"

namespace kvx {
namespace {

TEST(FormatGrammarFirstUse, ThreadsSplittingAtFirstUseAgree)
{
    constexpr int kThreads = 4;
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::vector<size_t> counts(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own slot of vectors sized beforehand, so no lock is needed;
        // i is copied because the loop goes on changing it.
        threads.emplace_back([&, i] {
            FormatItemList items;
            results[i] = (i % 2 == 0) ? ParseWriteFormat(":FREQ %.6e;:VOLT %d\n", items)
                                      : ParseReadFormat("%d,%lf\n", items);
            counts[i] = items.size();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(S_OK, results[i]);
        // The write format splits into ":FREQ ", "%.6e", ";:VOLT ", "%d" and "\n", the read format
        // into "%d", ",", "%lf" and "\n".
        EXPECT_EQ(i % 2 == 0 ? 5u : 4u, counts[i]);
    }
    const CFormatRegex* a = nullptr;
    const CFormatRegex* b = nullptr;
    ASSERT_EQ(S_OK, GetWriteFormatRegex(&a));
    ASSERT_EQ(S_OK, GetWriteFormatRegex(&b));
    // Equal pointers show that both calls hand out one matcher.
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace kvx
