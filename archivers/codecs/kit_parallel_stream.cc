#include "kit_parallel_stream.h"

#include <unistd.h>

#include "kit_entry.h"
#include "kit_io.h"

namespace kit {

ByteSink FdSink(int fd, const std::string &path) {
    return [fd, path](const char *data, size_t size) { WriteAll(fd, data, size, path); };
}

void StreamCompressor::Close(const std::string &what) {
    try {
        Finish();
    } catch (const KitError &) {
        throw; // a write that failed, named and sorted by WriteAll
    } catch (const std::exception &e) {
        throw KitError(kInternal, "cannot compress " + what + ": " + e.what());
    }
}

OrderedBlocks::OrderedBlocks(unsigned threads, size_t maxInFlight, size_t maxWaitingBytes)
    : pool_(threads), maxInFlight_(maxInFlight < 1 ? 1 : maxInFlight),
      maxWaitingBytes_(maxWaitingBytes) {}

OrderedBlocks::~OrderedBlocks() {
    // A job still running refers only to what it owns; wait for each before the pool goes.
    for (Pending &p : pending_)
        if (p.result.valid())
            p.result.wait();
}

void OrderedBlocks::Add(std::function<std::string()> work,
                        std::function<void(std::string &)> done) {
    while (blocks_ >= maxInFlight_ ||
           (maxWaitingBytes_ > 0 && !pending_.empty() && waitingBytes_ > maxWaitingBytes_))
        DrainOne();
    auto task = std::make_shared<std::packaged_task<std::string()>>([this, work = std::move(work)] {
        std::string bytes = work();
        waitingBytes_ += bytes.size();
        return bytes;
    });
    pending_.push_back({task->get_future(), std::move(done), true});
    ++blocks_;
    pool_.Submit([task] { (*task)(); });
}

void OrderedBlocks::Then(std::function<void()> step) {
    // Steps hold no data, but they too wait in bounded numbers.
    while (pending_.size() >= 8 * maxInFlight_ + 64)
        DrainOne();
    std::promise<std::string> none;
    none.set_value({});
    pending_.push_back(
        {none.get_future(), [step = std::move(step)](std::string &) { step(); }, false});
}

void OrderedBlocks::DrainOne() {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    if (p.block)
        --blocks_;
    std::string out = p.result.get(); // rethrows what the worker threw
    waitingBytes_ -= out.size();
    p.done(out);
}

void OrderedBlocks::DrainAll() {
    while (!pending_.empty())
        DrainOne();
}

} // namespace kit
