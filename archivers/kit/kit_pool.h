// A small fixed pool of worker threads for the archivers' parallel creation, and the number of
// threads a job may use.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kit {

// The threads this process may run on (its CPU affinity, sched_getaffinity), at least 1. The
// environment variable BRENVIK_THREADS (1 to 256) overrides it, so that tests can compare the
// output of different thread counts on any machine.
int WorkerThreads();

// Runs tasks on `threads` threads in the order they were submitted. The destructor drops the
// tasks not yet started and waits for the running ones, so a job that fails can unwind at once.
class WorkerPool {
public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // A task must not throw: it stores its failure for whoever waits on its result.
    void Submit(std::function<void()> task);

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace kit
