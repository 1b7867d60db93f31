// Extraction on every core: a kit::MemberReader over the same records as BgaReader that
// decodes members ahead on workers and hands them on in archive order. Small members are
// decoded whole, many to a worker's turn; a large one is streamed through a few chunks (a
// BZA member's blocks decoded on every core by the kit's block decoder, a GZA member's one
// deflate stream on one worker while the members after it are decoded on the others). What
// is decoded ahead is bounded, and each member is checked in full (sizes, the stream's end,
// bzip2's CRCs) before its last bytes are handed on.
#pragma once

#include "bga_reader.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace kit {
class WorkerPool;
}

namespace brenvik::bga {

class ParallelBgaReader : public kit::MemberReader {
public:
    // The archive held in the `size` bytes at `base` of `fd` (not owned, kept open), decoded on
    // `threads` workers; `archive` names it in messages.
    ParallelBgaReader(int fd, std::string archive, uint64_t base, uint64_t size, unsigned threads);
    ~ParallelBgaReader() override;

    bool Next(kit::Member &member) override;
    size_t Read(char *buf, size_t n) override;

    struct Slot;

private:
    struct Item {
        Record record;
        std::shared_ptr<Slot> slot; // none for a folder or a member refused as it stands
        uint64_t weight = 0;        // of the bytes ahead it may hold
        bool holds = false;         // a large BZA member: nothing is started behind it
        std::exception_ptr error;   // the walk stopped here
    };
    void TopUp();
    void SubmitBatch(std::vector<Item *> &batch);

    int fd_;
    std::string archive_;
    Source src_;
    uint64_t base_;
    unsigned threads_;
    uint64_t next_ = 0;
    bool started_ = false, walked_ = false;
    bool held_ = false;         // a large BZA member ahead has not been passed yet
    bool currentHolds_ = false; // it is the current member
    std::exception_ptr walkError_;
    std::deque<Item> ahead_;
    uint64_t aheadWeight_ = 0;
    std::shared_ptr<Slot> current_;
    std::string chunk_;
    size_t chunkAt_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::unique_ptr<kit::WorkerPool> pool_;
};

} // namespace brenvik::bga
