// What the parallel compressors share: the stream interface the tar writer feeds (tar's
// OpenCompressedWriter hands libarchive's output to it), and the pipeline that compresses
// blocks on workers and writes them in order.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "kit_workers.h"

namespace kit {

// Where compressed bytes go. A failed write throws kit::WriteError (kit_io.h).
using ByteSink = std::function<void(const char *data, size_t size)>;

// Writes all of it to fd with kit::WriteAll; `path` names the file in the message.
ByteSink FdSink(int fd, const std::string &path);

// Appends data[0, size) to `piece`, calling `full()` (which takes the piece and empties it)
// each time it reaches `pieceSize` bytes: the cut depends only on the bytes, not on how they
// were written.
template <typename Full>
void CutIntoPieces(std::string &piece, size_t pieceSize, const char *data, size_t size,
                   Full &&full) {
    while (size > 0) {
        const size_t n = std::min(size, pieceSize - piece.size());
        piece.append(data, n);
        data += n;
        size -= n;
        if (piece.size() == pieceSize)
            full();
    }
}

class StreamCompressor {
public:
    virtual ~StreamCompressor() = default;
    virtual void Write(const char *data, size_t size) = 0;
    virtual void Finish() = 0; // the rest, then the trailer; once

    // Finish, with a failure thrown as KitError: the sink's WriteError (kDiskFull,
    // kWriteFailed), else kInternal naming `what`. Call it after archive_write_close:
    // libarchive drops what its close callback says.
    void Close(const std::string &what);
};

// Blocks compressed on a pool, handed to the sink in the order they were added. At most
// `maxInFlight` batches of blocks wait at once: the caller then writes the oldest before adding
// more. A block added with a small `cost` (its input bytes) joins a batch with the small blocks
// after it, run by one worker in one go: many tiny members would otherwise wake a thread each,
// and the wake-ups cost more than the work. A batch is given to the pool once it holds
// kBatchCost bytes or kBatchBlocks blocks, or when its first block is wanted. What each block
// gives does not depend on the batching, so neither do the bytes written.
class OrderedBlocks {
public:
    static constexpr size_t kBatchCost = size_t{64} * 1024;
    static constexpr size_t kBatchBlocks = 64;
    static constexpr size_t kAlone = ~size_t{0}; // a block of unknown cost: a batch of its own

    // With maxWaitingBytes, no batch is begun either while the blocks done but not yet handed
    // on hold more than that: a deep queue then costs memory only where blocks are small.
    OrderedBlocks(unsigned threads, size_t maxInFlight, size_t maxWaitingBytes = 0);
    ~OrderedBlocks();
    // `work` runs on a worker; `done` runs on the caller's thread, in order.
    void Add(std::function<std::string()> work, std::function<void(std::string &)> done,
             size_t cost = kAlone);
    // `step` runs on the caller's thread after the `done` of every block added before it.
    void Then(std::function<void()> step);
    void DrainAll();

private:
    struct Batch;
    void DrainOne();
    void SubmitOpen();
    struct Pending {
        std::shared_ptr<Batch> batch; // null for a step
        size_t index;
        std::function<void(std::string &)> done;
    };
    WorkerPool pool_;
    size_t maxInFlight_, maxWaitingBytes_;
    std::atomic<size_t> waitingBytes_{0}; // of the blocks done and not yet handed on
    size_t batches_ = 0;                  // begun and not yet handed on whole
    std::shared_ptr<Batch> open_;         // gathering small blocks, not yet given to the pool
    std::deque<Pending> pending_;
};

} // namespace kit
