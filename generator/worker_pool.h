// A small pool of threads that share the pieces of one job with the thread
// that asks for it. The waveform updates of a driver object use the pool it
// owns to build sample tables and lay them out in the card buffers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kvx {

class CWorkerPool {
public:
    // `threads`: how many threads run a job, the calling thread included; 0
    // takes the machine's number of cores. The helper threads start with the
    // first job that has more than one piece.
    explicit CWorkerPool(unsigned threads = 0);
    // Stops and joins the helper threads.
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // How many threads run a job, the calling thread included.
    unsigned Threads() const { return threads_; }

    // The smallest piece worth a thread of its own, in samples; the callers
    // split their work into pieces of at least this size.
    std::size_t MinimumPiece() const { return minimumPiece_; }
    void SetMinimumPiece(std::size_t samples) { minimumPiece_ = samples == 0 ? 1 : samples; }

    // Runs piece(i) for every i below `count` on the helper threads and the
    // calling thread, and returns when every piece has run. After a piece
    // throws, the pieces not yet started are skipped and the first exception
    // is rethrown here. A job asked for while another runs on the pool (from
    // another thread, or from inside a piece) runs on its calling thread alone.
    void Run(std::size_t count, const std::function<void(std::size_t)>& piece);

private:
    struct Job;
    void StartHelpers();
    void HelperLoop();
    static void RunPieces(Job& job);

    unsigned threads_;
    std::size_t minimumPiece_;
    std::atomic<bool> busy_{false};

    std::mutex mutex_;
    std::condition_variable wake_;      // helpers: a new job or stop
    std::condition_variable finished_;  // the caller: the last helper left the job
    Job* job_ = nullptr;                // the job helpers may join; guarded by mutex_
    // Counts jobs, so that a helper joins each one once; written under mutex_, read by helpers that
    // wait a moment for the next job before they sleep.
    std::atomic<std::size_t> jobNumber_{0};
    bool stop_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace kvx
