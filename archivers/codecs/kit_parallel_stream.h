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
// `maxInFlight` blocks wait at once: the caller then writes the oldest before adding more.
class OrderedBlocks {
public:
    // With maxWaitingBytes, no block is added either while the blocks done but not yet handed
    // on hold more than that: a deep queue then costs memory only where blocks are small.
    OrderedBlocks(unsigned threads, size_t maxInFlight, size_t maxWaitingBytes = 0);
    ~OrderedBlocks();
    // `work` runs on a worker; `done` runs on the caller's thread, in order.
    void Add(std::function<std::string()> work, std::function<void(std::string &)> done);
    // `step` runs on the caller's thread after the `done` of every block added before it.
    void Then(std::function<void()> step);
    void DrainAll();

private:
    void DrainOne();
    struct Pending {
        std::future<std::string> result;
        std::function<void(std::string &)> done;
        bool block;
    };
    WorkerPool pool_;
    size_t maxInFlight_, maxWaitingBytes_;
    std::atomic<size_t> waitingBytes_{0}; // of the blocks done and not yet handed on
    size_t blocks_ = 0;                   // of pending_, those that are blocks (not steps)
    std::deque<Pending> pending_;
};

} // namespace kit
