#include "bga_parallel_reader.h"

#include "kit_entry.h"
#include "kit_io.h"
#include "kit_parallel_bzip2.h"
#include "kit_workers.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace brenvik::bga {

namespace {

// A member is decoded whole when both its sizes are at most this; else it is streamed.
constexpr uint64_t kSmall = 1 << 20;
// A batch of small members for one worker's turn closes at this many bytes or members.
constexpr uint64_t kBatchBytes = 1 << 20;
constexpr size_t kBatchMembers = 256;
// A streamed member's bytes wait in chunks of this, at most kChunks at once.
constexpr size_t kChunk = 1 << 20;
constexpr size_t kChunks = 4;
constexpr size_t kInput = 256 << 10;

struct Stopped {};

// Damage found by a worker, handed on as the serial reader would throw it.
struct Damage {
    int32_t code;
    std::string text;
};

[[noreturn]] void Damaged(const std::string &why) {
    throw Damage{kit::kCorruptArchive, "damaged data: " + why};
}

// A BZA record's data is one bzip2 stream that fills it: a block after the stream's last one, or
// bytes after its end (the 48-bit end marker and the 32-bit stream CRC, padded to a byte), are
// damage. Told each block as the search finds it.
std::function<void(const kit::Bzip2BlockSpan &)> OneStream(size_t size) {
    auto ended = std::make_shared<bool>(false);
    return [ended, size](const kit::Bzip2BlockSpan &span) {
        if (*ended)
            Damaged("data after the end of the compressed stream");
        if (span.last) {
            *ended = true;
            if ((span.endBit + 48 + 32 + 7) / 8 != size)
                Damaged("data after the end of the compressed stream");
        }
    };
}

void ReadExactly(int fd, uint64_t offset, char *buf, size_t n) {
    while (n > 0) {
        const ssize_t r = pread(fd, buf, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw Damage{kit::kArchiveNotFound,
                         "cannot read the archive: " + kit::ErrnoText(errno)};
        if (r == 0)
            Damaged("truncated data");
        buf += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
}

// The window bits of a GZIP payload: a gzip member, a zlib stream or raw deflate, as the serial
// reader tells them.
int InflateBits(const unsigned char *head, size_t n) {
    if (n >= 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8)
        return 15 + 16;
    if (n >= 2 && (head[0] & 0x0F) == 8 && (head[0] >> 4) <= 7 &&
        ((head[0] << 8) | head[1]) % 31 == 0)
        return 15;
    return -15;
}

// One inflate state a worker, reset for every member.
struct Inflater {
    z_stream z{};
    Inflater() {
        if (inflateInit2(&z, -15) != Z_OK)
            throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&z); }
};

} // namespace

// One member's decoded bytes on their way from a worker to the reader, in order.
struct ParallelBgaReader::Slot {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> chunks;
    bool closed = false, cancelled = false;
    std::optional<Damage> damage;

    // Waits while a streamed member's chunks fill the room; throws Stopped once nobody reads.
    void Push(std::string bytes, bool bounded) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return cancelled || !bounded || chunks.size() < kChunks; });
        if (cancelled)
            throw Stopped{};
        chunks.push_back(std::move(bytes));
        changed.notify_all();
    }
    void Close(std::optional<Damage> d) {
        std::lock_guard<std::mutex> lock(mutex);
        damage = std::move(d);
        closed = true;
        changed.notify_all();
    }
    void Cancel() {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        chunks.clear();
        changed.notify_all();
    }
    // The next chunk; false at the end (damage thrown as the serial reader throws it).
    bool Pop(std::string &out) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return closed || !chunks.empty(); });
        if (!chunks.empty()) {
            out = std::move(chunks.front());
            chunks.pop_front();
            changed.notify_all();
            return true;
        }
        if (damage)
            throw kit::KitError(damage->code, damage->text);
        return false;
    }
};

namespace {

using Emit = std::function<void(std::string)>;

// A small member's data decoded whole: its original size exactly, the stream ending with it.
std::string DecodeWhole(const Record &rec, const std::string &data) {
    const uint32_t original = rec.header.originalSize;
    if (rec.header.compressed == 0)
        return data;
    std::string out;
    if (rec.header.method == Method::kGzip) {
        thread_local Inflater inflater;
        z_stream &z = inflater.z;
        const auto *p = reinterpret_cast<const unsigned char *>(data.data());
        if (inflateReset2(&z, InflateBits(p, data.size())) != Z_OK)
            throw std::bad_alloc();
        out.resize(size_t{original} + 1); // a byte more catches a stream that goes on
        z.next_in = const_cast<Bytef *>(p);
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int r = inflate(&z, Z_FINISH);
        const size_t produced = out.size() - z.avail_out;
        if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_STREAM_ERROR)
            Damaged(z.msg ? z.msg : "invalid deflate data");
        if (r == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (produced > original)
            Damaged("more data than the declared size");
        if (r != Z_STREAM_END)
            Damaged("truncated compressed data");
        if (z.avail_in != 0)
            Damaged("data after the end of the compressed stream");
        if (produced != original)
            Damaged("less data than the declared size");
        out.resize(produced);
        return out;
    }
    out.reserve(original);
    try {
        kit::DecodeBzip2Parallel(
            reinterpret_cast<const unsigned char *>(data.data()), data.size(), 1,
            [&](const char *d, size_t n) {
                if (out.size() + n > original)
                    Damaged("more data than the declared size");
                out.append(d, n);
            },
            nullptr, nullptr, OneStream(data.size()));
    } catch (const kit::Bzip2Error &e) {
        Damaged(e.what());
    }
    if (out.size() != original)
        Damaged("less data than the declared size");
    return out;
}

// A large member streamed in chunks: stored bytes read, deflate inflated on this worker.
void StreamMember(int fd, uint64_t base, const Record &rec, const Emit &emit) {
    uint64_t at = base + rec.dataOffset, left = rec.header.compressedSize;
    const uint64_t original = rec.header.originalSize;
    if (rec.header.compressed == 0) {
        while (left > 0) {
            std::string chunk(static_cast<size_t>(std::min<uint64_t>(left, kChunk)), '\0');
            ReadExactly(fd, at, chunk.data(), chunk.size());
            at += chunk.size();
            left -= chunk.size();
            emit(std::move(chunk));
        }
        return;
    }
    thread_local Inflater inflater;
    z_stream &z = inflater.z;
    std::string in(kInput, '\0'), out;
    size_t got = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
    ReadExactly(fd, at, in.data(), got);
    at += got;
    left -= got;
    if (inflateReset2(&z, InflateBits(reinterpret_cast<unsigned char *>(in.data()), got)) != Z_OK)
        throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(got);
    uint64_t produced = 0;
    for (;;) {
        if (z.avail_in == 0 && left > 0) {
            got = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
            ReadExactly(fd, at, in.data(), got);
            at += got;
            left -= got;
            z.next_in = reinterpret_cast<Bytef *>(in.data());
            z.avail_in = static_cast<uInt>(got);
        }
        if (out.empty())
            out.resize(kChunk);
        const size_t room =
            static_cast<size_t>(std::min<uint64_t>(kChunk, original - produced + 1));
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(room);
        const uInt before = z.avail_in;
        const int r = inflate(&z, Z_NO_FLUSH);
        const size_t n = room - z.avail_out;
        produced += n;
        if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_STREAM_ERROR)
            Damaged(z.msg ? z.msg : "invalid deflate data");
        if (r == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (produced > original)
            Damaged("more data than the declared size");
        if (r == Z_STREAM_END) {
            if (z.avail_in != 0 || left != 0)
                Damaged("data after the end of the compressed stream");
            if (produced != original)
                Damaged("less data than the declared size");
            out.resize(n);
            emit(std::move(out));
            return;
        }
        if (n == 0 && before == z.avail_in && z.avail_in == 0 && left == 0)
            Damaged("truncated compressed data");
        if (n > 0) {
            out.resize(n);
            emit(std::move(out));
            out = std::string();
        }
    }
}

// A large BZA member: its blocks found and decoded on every core, its pages mapped from the
// archive and let go as they are done with.
void StreamBzip2(int fd, uint64_t base, const Record &rec, unsigned threads, const Emit &emit) {
    const uint64_t original = rec.header.originalSize;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const uint64_t from = base + rec.dataOffset;
    const uint64_t mapAt = from / page * page;
    const size_t lead = static_cast<size_t>(from - mapAt);
    const size_t size = rec.header.compressedSize;
    void *map = mmap(nullptr, lead + size, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(mapAt));
    if (map == MAP_FAILED)
        throw Damage{kit::kArchiveNotFound, "cannot read the archive: " + kit::ErrnoText(errno)};
    std::unique_ptr<void, std::function<void(void *)>> unmap(
        map, [n = lead + size](void *p) { munmap(p, n); });
    auto *base8 = static_cast<unsigned char *>(map);
    const unsigned char *data = base8 + lead;
    size_t dropped = 0;
    auto release = [&](size_t upTo) {
        const size_t end = (lead + upTo) / page * page;
        if (end > dropped) {
            madvise(base8 + dropped, end - dropped, MADV_DONTNEED);
            dropped = end;
        }
    };
    auto drop = [base8, lead, page](size_t a, size_t b) {
        const size_t first = (lead + a + page - 1) / page * page, end = (lead + b) / page * page;
        if (end > first)
            madvise(base8 + first, end - first, MADV_DONTNEED);
    };
    uint64_t produced = 0;
    std::string chunk;
    try {
        kit::DecodeBzip2Parallel(
            data, size, threads,
            [&](const char *d, size_t n) {
                produced += n;
                if (produced > original)
                    Damaged("more data than the declared size");
                chunk.append(d, n);
                if (chunk.size() >= kChunk) {
                    emit(std::move(chunk));
                    chunk = std::string();
                }
            },
            release, drop, OneStream(size));
    } catch (const kit::Bzip2Error &e) {
        Damaged(e.what());
    }
    if (produced != original)
        Damaged("less data than the declared size");
    if (!chunk.empty())
        emit(std::move(chunk));
}

// Runs a worker's part for one member, closing its slot with the damage found, if any.
template <typename Work> void Produce(ParallelBgaReader::Slot &slot, Work &&work) {
    std::optional<Damage> damage;
    try {
        work();
    } catch (const Stopped &) {
    } catch (const Damage &d) {
        damage = d;
    } catch (const std::bad_alloc &) {
        damage = Damage{kit::kInternal, "out of memory"};
    } catch (const std::exception &e) {
        damage = Damage{kit::kCorruptArchive, std::string("damaged data: ") + e.what()};
    }
    slot.Close(std::move(damage));
}

} // namespace

ParallelBgaReader::ParallelBgaReader(int fd, std::string archive, uint64_t base, uint64_t size,
                                     unsigned threads)
    : fd_(fd), archive_(std::move(archive)), src_(fd, base, size), base_(base),
      threads_(std::max(1u, threads)), stop_(std::make_shared<std::atomic<bool>>(false)),
      pool_(std::make_unique<kit::WorkerPool>(threads_)) {}

ParallelBgaReader::~ParallelBgaReader() {
    // Workers still at a member stop at their next chunk; those not started skip theirs.
    *stop_ = true;
    if (current_)
        current_->Cancel();
    for (Item &item : ahead_)
        if (item.slot)
            item.slot->Cancel();
    pool_.reset();
}

void ParallelBgaReader::SubmitBatch(std::vector<Item *> &batch) {
    if (batch.empty())
        return;
    std::vector<std::pair<Record, std::shared_ptr<Slot>>> members;
    members.reserve(batch.size());
    for (Item *item : batch)
        members.emplace_back(item->record, item->slot);
    batch.clear();
    pool_->Submit([members = std::move(members), fd = fd_, base = base_, stop = stop_] {
        for (const auto &[rec, slot] : members) {
            Produce(*slot, [&, &rec = rec, &slot = slot] {
                if (*stop)
                    throw Stopped{};
                std::string data(rec.header.compressedSize, '\0');
                ReadExactly(fd, base + rec.dataOffset, data.data(), data.size());
                slot->Push(DecodeWhole(rec, data), false);
            });
        }
    });
}

// Walks records ahead and starts their decoding, until what waits is at its bound. Called
// when it has fallen to half of it, so that small members go to workers in whole batches.
void ParallelBgaReader::TopUp() {
    const uint64_t most = uint64_t{threads_} * 4 * kChunk + 8 * kChunk;
    const size_t mostItems = 4 * kBatchMembers * threads_;
    if (walked_ || held_ || aheadWeight_ > most / 2 || ahead_.size() > mostItems / 2)
        return;
    std::vector<Item *> batch;
    uint64_t batchBytes = 0;
    while (!walked_ && !held_ && aheadWeight_ < most && ahead_.size() < mostItems) {
        if (started_ && next_ >= src_.size()) {
            walked_ = true;
            break;
        }
        Item item;
        try {
            item.record = ReadRecord(src_, next_, !started_, archive_);
        } catch (...) {
            item.error = std::current_exception();
            walked_ = true;
            ahead_.push_back(std::move(item));
            break;
        }
        started_ = true;
        next_ = item.record.End();
        const Record &rec = item.record;
        const bool data = !rec.folder && !(rec.header.compressed == 0 &&
                                           rec.header.compressedSize != rec.header.originalSize);
        ahead_.push_back(std::move(item));
        Item &added = ahead_.back();
        if (!data)
            continue;
        added.slot = std::make_shared<Slot>();
        const bool small = rec.header.originalSize <= kSmall && rec.header.compressedSize <= kSmall;
        if (small) {
            added.weight = rec.header.originalSize + rec.header.compressedSize;
            aheadWeight_ += added.weight;
            batch.push_back(&added);
            batchBytes += added.weight;
            if (batch.size() >= kBatchMembers || batchBytes >= kBatchBytes) {
                SubmitBatch(batch);
                batchBytes = 0;
            }
            continue;
        }
        SubmitBatch(batch);
        batchBytes = 0;
        added.weight = kChunks * kChunk;
        aheadWeight_ += added.weight;
        const bool bzip2 = rec.header.compressed != 0 && rec.header.method == Method::kBzip2;
        // A BZA member's blocks take every core: nothing else starts until it is reached.
        added.holds = held_ = bzip2;
        auto slot = added.slot;
        pool_->Submit([rec, slot, bzip2, fd = fd_, base = base_, threads = threads_, stop = stop_] {
            Produce(*slot, [&] {
                if (*stop)
                    throw Stopped{};
                const Emit emit = [&](std::string chunk) { slot->Push(std::move(chunk), true); };
                if (bzip2)
                    StreamBzip2(fd, base, rec, threads, emit);
                else
                    StreamMember(fd, base, rec, emit);
            });
        });
    }
    SubmitBatch(batch);
}

bool ParallelBgaReader::Next(kit::Member &member) {
    if (walkError_)
        std::rethrow_exception(walkError_); // the records cannot be followed past it
    if (current_) {
        current_->Cancel(); // what was not read of it is not wanted
        current_.reset();
    }
    if (currentHolds_)
        held_ = false; // the large BZA member is behind: the rest may start
    currentHolds_ = false;
    chunk_.clear();
    chunkAt_ = 0;
    TopUp();
    if (ahead_.empty())
        return false;
    Item item = std::move(ahead_.front());
    ahead_.pop_front();
    aheadWeight_ -= item.weight;
    if (item.error) {
        walkError_ = item.error;
        std::rethrow_exception(item.error);
    }
    currentHolds_ = item.holds;
    member = MemberOf(item.record, archive_);
    current_ = std::move(item.slot);
    TopUp();
    return true;
}

size_t ParallelBgaReader::Read(char *buf, size_t n) {
    if (!current_ || n == 0)
        return 0;
    while (chunkAt_ == chunk_.size()) {
        chunkAt_ = 0;
        chunk_.clear();
        try {
            if (!current_->Pop(chunk_)) {
                current_.reset();
                return 0;
            }
        } catch (...) {
            current_.reset();
            throw;
        }
    }
    const size_t k = std::min(n, chunk_.size() - chunkAt_);
    std::memcpy(buf, chunk_.data() + chunkAt_, k);
    chunkAt_ += k;
    return k;
}

} // namespace brenvik::bga
