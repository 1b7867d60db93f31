#include "kit_workers.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

namespace kit {

unsigned WorkerCount() {
    if (const char *forced = std::getenv("BRENVIK_THREADS")) {
        char *end = nullptr;
        unsigned long n = std::strtoul(forced, &end, 10);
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

WorkerPool::WorkerPool(unsigned threads) {
    threads = std::max(1u, threads);
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Run(); });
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
    }
    ready_.notify_one();
}

void WorkerPool::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace kit
