#include "kit_parallel_stream.h"

#include <unistd.h>

#include <exception>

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

struct OrderedBlocks::Batch {
    std::vector<std::function<std::string()>> work;
    std::vector<std::string> out;
    std::vector<std::exception_ptr> error;
    size_t cost = 0, left = 0; // left: blocks not yet handed on
    std::promise<void> ran;
    std::shared_future<void> finished = ran.get_future().share();
};

OrderedBlocks::OrderedBlocks(unsigned threads, size_t maxInFlight, size_t maxWaitingBytes)
    : pool_(threads), maxInFlight_(maxInFlight < 1 ? 1 : maxInFlight),
      maxWaitingBytes_(maxWaitingBytes) {}

OrderedBlocks::~OrderedBlocks() {
    // A job still running refers only to what it owns; wait for each before the pool goes.
    for (Pending &p : pending_)
        if (p.batch && p.batch != open_)
            p.batch->finished.wait();
}

void OrderedBlocks::Add(std::function<std::string()> work, std::function<void(std::string &)> done,
                        size_t cost) {
    if (open_ && (cost > kBatchCost - std::min(kBatchCost, open_->cost) ||
                  open_->work.size() >= kBatchBlocks))
        SubmitOpen();
    if (!open_) {
        while (batches_ >= maxInFlight_ ||
               (maxWaitingBytes_ > 0 && !pending_.empty() && waitingBytes_ > maxWaitingBytes_))
            DrainOne();
        open_ = std::make_shared<Batch>();
        ++batches_;
    }
    pending_.push_back({open_, open_->work.size(), std::move(done)});
    open_->work.push_back(std::move(work));
    ++open_->left;
    open_->cost = cost >= kBatchCost ? kBatchCost : open_->cost + cost;
    if (open_->cost >= kBatchCost)
        SubmitOpen();
}

void OrderedBlocks::SubmitOpen() {
    std::shared_ptr<Batch> batch = std::move(open_);
    open_.reset();
    batch->out.resize(batch->work.size());
    batch->error.resize(batch->work.size());
    // The blocks' inputs are freed with the batch, on the caller's thread that made them: freed
    // on the workers, the allocator's locks were fought over, a futex wait every few members.
    pool_.Submit([this, batch] {
        for (size_t i = 0; i < batch->work.size(); ++i) {
            try {
                batch->out[i] = batch->work[i]();
                waitingBytes_ += batch->out[i].size();
            } catch (...) {
                batch->error[i] = std::current_exception();
            }
        }
        batch->ran.set_value();
    });
}

void OrderedBlocks::Then(std::function<void()> step) {
    // Steps hold no data, but they too wait in bounded numbers (a few per block of a batch).
    while (pending_.size() >= 4 * kBatchBlocks * maxInFlight_ + 64)
        DrainOne();
    pending_.push_back({nullptr, 0, [step = std::move(step)](std::string &) { step(); }});
}

void OrderedBlocks::DrainOne() {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    std::string out;
    if (p.batch) {
        if (p.batch == open_)
            SubmitOpen();
        p.batch->finished.wait();
        if (--p.batch->left == 0)
            --batches_;
        if (p.batch->error[p.index])
            std::rethrow_exception(p.batch->error[p.index]); // what the worker threw
        out = std::move(p.batch->out[p.index]);
        waitingBytes_ -= out.size();
    }
    p.done(out);
}

void OrderedBlocks::DrainAll() {
    while (!pending_.empty())
        DrainOne();
}

} // namespace kit
