// The worker pool that spreads the pieces of an update over threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "generator/worker_pool.h"

namespace kvx::testing {
namespace {

// One thread, or a count of 0 or 1, takes Run's plain loop on the caller; 3 and 1000 pieces on a
// larger pool go through the helpers.
TEST(WorkerPoolTest, RunsEveryPieceOnceAndReturnsWhenAllHaveRun)
{
    for (unsigned threads : {1u, 2u, 4u, 16u}) {
        SCOPED_TRACE(threads);
        CWorkerPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
            std::vector<int> runs(count, 0);  // each piece writes its own element
            // The plain int needs no lock: fetch_add gives each index to one thread, and Run waits
            // for the helpers to leave the job before it returns.
            pool.Run(count, [&](std::size_t i) { ++runs[i]; });
            EXPECT_EQ(runs, std::vector<int>(count, 1));
        }
    }
}

TEST(WorkerPoolTest, TakesTheMachinesCoresByDefault)
{
    CWorkerPool pool;
    // hardware_concurrency may answer 0 when the count is unknown, hence the floor of 1.
    EXPECT_EQ(pool.Threads(), std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_GT(pool.MinimumPiece(), 0u);
    pool.SetMinimumPiece(0);
    EXPECT_EQ(pool.MinimumPiece(), 1u);
}

TEST(WorkerPoolTest, PiecesRunOnMoreThanOneThread)
{
    CWorkerPool pool(4);
    std::mutex lock;
    std::set<std::thread::id> ids;
    std::atomic<int> arrived{0};
    // Each of the first four pieces waits until four pieces have begun, so four threads must run them.
    pool.Run(4, [&](std::size_t) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(std::this_thread::get_id());
        }
        ++arrived;
        // The deadline turns a pool with too few threads into a failed check on ids instead of a
        // hang.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (arrived.load() < 4 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    });
    EXPECT_EQ(ids.size(), 4u);
}

TEST(WorkerPoolTest, TheFirstExceptionIsRethrownAfterThePiecesEnd)
{
    CWorkerPool pool(4);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.Run(2000,
                          [&](std::size_t i) {
                              // Without skipping, the other 1999 pieces would all count, so a
                              // lower total shows that indexes drawn after the failure were passed
                              // over.
                              if (i == 3) throw std::runtime_error("piece 3");
                              // The pause keeps the other threads from finishing all the pieces
                              // before the failure is seen.
                              std::this_thread::sleep_for(std::chrono::microseconds(50));
                              ++ran;
                          }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), 1999) << "pieces after the failure are skipped";
    // The pool serves the next job.
    std::atomic<int> again{0};
    pool.Run(100, [&](std::size_t) { ++again; });
    EXPECT_EQ(again.load(), 100);
}

TEST(WorkerPoolTest, AJobInsideAPieceRunsOnItsThread)
{
    CWorkerPool pool(3);
    std::atomic<int> inner{0};
    pool.Run(6, [&](std::size_t) {
        const std::thread::id self = std::this_thread::get_id();
        // The outer Run still holds busy_, so this call loops on its own thread: 6 outer pieces
        // times 5 make 30.
        pool.Run(5, [&](std::size_t) {
            EXPECT_EQ(std::this_thread::get_id(), self);
            ++inner;
        });
    });
    EXPECT_EQ(inner.load(), 30);
}

TEST(WorkerPoolTest, ThreadsSharingAPoolEachGetTheirJobDone)
{
    CWorkerPool pool(4);
    constexpr int kCallers = 4;
    constexpr std::size_t kPieces = 500;
    std::vector<std::vector<int>> results(kCallers, std::vector<int>(kPieces, 0));
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            // One caller at a time wins busy_ and gets the helpers; the others run their pieces
            // themselves. Each writes its own row, so every element ends at 20.
            for (int round = 0; round < 20; ++round) pool.Run(kPieces, [&](std::size_t i) { ++results[size_t(c)][i]; });
        });
    }
    for (std::thread& t : callers) t.join();
    for (const std::vector<int>& r : results) EXPECT_EQ(r, std::vector<int>(kPieces, 20));
}

TEST(WorkerPoolTest, APoolThatNeverRanEndsAtOnce)
{
    for (int i = 0; i < 50; ++i) {
        // No helper has started here, so the destructor has nothing to join.
        CWorkerPool pool(8);
    }
    CWorkerPool used(8);
    // Now helpers exist, and the destructor must wake and join them whether they still watch for a
    // job or already sleep.
    used.Run(8, [](std::size_t) {});
}

}  // namespace
}  // namespace kvx::testing
