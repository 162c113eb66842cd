#include "generator/worker_pool.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace kvx {

namespace {

// Pieces of fewer samples are not worth waking a thread for.
constexpr std::size_t kDefaultMinimumPiece = std::size_t{1} << 16;

}  // namespace

struct CWorkerPool::Job {
    const std::function<void(std::size_t)>* piece = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    std::size_t helpers = 0;  // helpers running pieces of this job; guarded by the pool's mutex_
};

CWorkerPool::CWorkerPool(unsigned threads)
    : threads_(threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency())),
      minimumPiece_(kDefaultMinimumPiece)
{
}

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
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || (job_ != nullptr && jobNumber_ != seen); });
        if (stop_) {
            return;
        }
        seen = jobNumber_;
        Job& job = *job_;
        ++job.helpers;
        lock.unlock();
        RunPieces(job);
        lock.lock();
        if (--job.helpers == 0) {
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
        ++jobNumber_;
    }
    wake_.notify_all();
    RunPieces(job);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = nullptr;  // helpers that have not joined yet stay out
        finished_.wait(lock, [&] { return job.helpers == 0; });
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

}  // namespace kvx
