/*
 * Works out a thread count, and runs queued tasks on a fixed set of threads. Submit, the workers
 * and the destructor share the queue and the stop flag under mutex_. Idle workers sleep on wake_
 * until either changes.
 */
#include "kit_pool.h"

#include <sched.h>

#include <cstdlib>
#include <string>

namespace kit {

int WorkerThreads() {
    if (const char *forced = std::getenv("BRENVIK_THREADS")) {
        char *end = nullptr;
        const long n = std::strtol(forced, &end, 10);
        // Text such as "8x" or "0" is ignored and the affinity count is used.
        if (end != forced && *end == '\0' && n >= 1 && n <= 256)
            return static_cast<int>(n);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

WorkerPool::WorkerPool(int threads) {
    threads_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so a worker about to sleep cannot miss the wake-up.
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void WorkerPool::Submit(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::Run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_)
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs unlocked, so other workers can take tasks meanwhile.
        task();
    }
}

} // namespace kit
