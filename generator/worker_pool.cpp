#include "generator/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace kvx {

namespace {

// Pieces of fewer samples are not worth waking a thread for.
constexpr std::size_t kDefaultMinimumPiece = std::size_t{1} << 16;

// How long a thread that waits for the other side looks before it sleeps: a helper for the next job
// (an update runs its jobs back to back), the caller for the helpers' last pieces.
constexpr auto kWatch = std::chrono::microseconds(100);

// Whether done() came true within kWatch.
template <class Done>
bool Watch(Done&& done)
{
    const auto until = std::chrono::steady_clock::now() + kWatch;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

struct CWorkerPool::Job {
    const std::function<void(std::size_t)>* piece = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    // Helpers running pieces of this job; they join under the pool's mutex_ while job_ names the job.
    std::atomic<std::size_t> helpers{0};
};

CWorkerPool::CWorkerPool(unsigned threads)
    : threads_(threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency())),
      minimumPiece_(kDefaultMinimumPiece)
{}

CWorkerPool::~CWorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

void CWorkerPool::StartHelpers()
{
    if (!helpers_.empty()) {
        return;
    }
    for (unsigned t = 1; t < threads_; ++t) {
        try {
            helpers_.emplace_back(&CWorkerPool::HelperLoop, this);
        } catch (const std::exception&) {
            break;  // the threads started so far do the work
        }
    }
}

void CWorkerPool::RunPieces(Job& job)
{
    for (;;) {
        const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count) {
            return;
        }
        if (job.failed.load(std::memory_order_relaxed)) {
            continue;
        }
        try {
            (*job.piece)(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(job.errorMutex);
            if (!job.error) {
                job.error = std::current_exception();
            }
            job.failed.store(true, std::memory_order_relaxed);
        }
    }
}

void CWorkerPool::HelperLoop()
{
    std::size_t seen = 0;
    for (;;) {
        (void)Watch([&] { return jobNumber_.load(std::memory_order_relaxed) != seen; });
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || (job_ != nullptr && jobNumber_.load() != seen); });
        if (stop_) {
            return;
        }
        seen = jobNumber_.load();
        Job& job = *job_;
        job.helpers.fetch_add(1);
        lock.unlock();
        RunPieces(job);
        if (job.helpers.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> guard(mutex_);  // the caller is between its check and its wait, or waits
            finished_.notify_all();
        }
    }
}

void CWorkerPool::Run(std::size_t count, const std::function<void(std::size_t)>& piece)
{
    bool idle = false;
    if (count <= 1 || threads_ <= 1 || !busy_.compare_exchange_strong(idle, true)) {
        for (std::size_t i = 0; i < count; ++i) {
            piece(i);
        }
        return;
    }
    struct Release {
        std::atomic<bool>& busy;
        ~Release() { busy.store(false); }
    } release{busy_};

    Job job;
    job.piece = &piece;
    job.count = count;
    StartHelpers();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        jobNumber_.fetch_add(1);
    }
    wake_.notify_all();
    RunPieces(job);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = nullptr;  // helpers that have not joined yet stay out
    }
    if (!Watch([&] { return job.helpers.load() == 0; })) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return job.helpers.load() == 0; });
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

}  // namespace kvx
