// Runs tasks on several threads that start their calls together, for the
// tests of code that threads share.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace kvx::testing {

// Runs each task on threadsPerTask threads at once, each thread with its own
// index (0, 1, ...; thread i runs task i % tasks.size()), and waits for all
// of them. Each thread calls `done` after its task.
inline void RunTogether(
    const std::vector<std::function<void(int)>>& tasks, int threadsPerTask, const std::function<void()>& done = [] {})
{
    std::atomic<int> waiting{0};
    const int count = static_cast<int>(tasks.size()) * threadsPerTask;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            ++waiting;
            while (waiting.load() < count) {
                std::this_thread::yield();
            }
            tasks[static_cast<std::size_t>(i) % tasks.size()](i);
            done();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace kvx::testing
