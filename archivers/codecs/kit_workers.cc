/*
 * Picks a thread count and runs queued jobs on threads started on demand. Submit and Run share the
 * queue, the idle count and the stop flag under one mutex, but a job runs with it released, so
 * jobs overlap and may end out of order. A job must catch its own exceptions: one that leaves Run
 * ends the process.
 */
#include "kit_workers.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

namespace kit {

unsigned WorkerCount() {
    if (const char *forced = std::getenv("BRENVIK_THREADS")) {
        char *end = nullptr;
        unsigned long n = std::strtoul(forced, &end, 10);
        // The whole string must be a number: "8x" and "0" fall through to the CPU count, while
        // "500" gives 64.
        if (end != forced && *end == '\0' && n >= 1)
            return static_cast<unsigned>(std::min<unsigned long>(n, kMaxThreads));
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned n = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::min(n, kMaxThreads);
}

WorkerPool::WorkerPool(unsigned threads) : most_(std::max(1u, threads)) {
    threads_.reserve(most_);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void WorkerPool::Submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        // With one thread idle and one job still queued, a second job makes 2 > 1 and starts a
        // thread.
        if (jobs_.size() > idle_ && threads_.size() < most_) {
            ++idle_; // counted idle until it takes its first job
            threads_.emplace_back([this] { Run(); });
        }
    }
    ready_.notify_one();
}

void WorkerPool::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // A stop alone does not end the thread: it leaves only once the queue is empty.
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        --idle_;
        lock.unlock();
        job();
        job = nullptr; // what it holds goes before the thread waits again
        lock.lock();
        ++idle_;
    }
}

} // namespace kit
