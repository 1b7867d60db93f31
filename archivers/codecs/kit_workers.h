// Worker threads for the parallel codecs.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kit {

// The most threads a job uses, however many CPUs there are: memory stays under
// 64 MiB + 8 MiB per thread with the codecs' blocks in flight.
inline constexpr unsigned kMaxThreads = 64;

// Threads a parallel job may use: BRENVIK_THREADS (a number from 1) when set, so that tests
// and benchmarks can force a count; else the CPUs this process may run on
// (sched_getaffinity, which taskset and cgroups narrow); never more than kMaxThreads.
unsigned WorkerCount();

// Up to a fixed number of threads taking jobs in the order they were given. The caller keeps
// each job's result and collects them in its own order. A thread is started only when a job
// finds none idle: a small job (one tiny file) starts one thread, not one per CPU.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool(); // finishes the jobs given, then joins
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void Submit(std::function<void()> job);
    unsigned size() const { return most_; }

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    unsigned most_ = 1;
    size_t idle_ = 0; // threads waiting for a job, or started and not yet at their first
    std::vector<std::thread> threads_;
};

} // namespace kit
