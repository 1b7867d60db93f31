#include "bga_writer.h"

#include "bga_names.h"
#include "kit_atomic.h"
#include "kit_bzip2_encode.h"
#include "kit_entry.h"
#include "kit_io.h"
#include "kit_parallel_bzip2.h"
#include "kit_parallel_gzip.h"
#include "kit_parallel_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace brenvik::bga {

namespace {
constexpr size_t kOutBuffer = 1 << 20;
constexpr size_t kInBuffer = 1 << 20;
// Small members go to a worker together, so that many tiny files cost one wake-up a batch
// rather than one a file: a batch closes at this many bytes or members.
constexpr uint64_t kBatchBytes = 1 << 20;
constexpr size_t kBatchMembers = 256;

// The most a member is for a batch: what a large member's one block would hold, so that a
// member compresses to the same bytes either way.
size_t SmallLimit(Method m) {
    return m == Method::kGzip ? kit::kGzipBlock : kit::kBzip2Piece;
}

kit::KitError CannotRead(const std::string &path) {
    return kit::KitError(kit::kInputNotFound, "cannot read " + path + ": " + kit::ErrnoText(errno));
}

kit::UniqueFd OpenMember(const std::string &path) {
    kit::UniqueFd in(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        throw CannotRead(path);
    return in;
}

// One deflate state per worker, reset for every member.
struct Deflater {
    z_stream z{};
    Deflater() {
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z); }
};

// A small member's data as it is stored: compressed when that makes it smaller.
bool CompressSmall(Method m, const std::string &in, std::string &out) {
    if (m == Method::kBzip2) {
        kit::EncodeBzip2Stream(reinterpret_cast<const unsigned char *>(in.data()), in.size(), out);
        return out.size() < in.size();
    }
    thread_local Deflater deflater;
    z_stream &z = deflater.z;
    deflateReset(&z);
    out.resize(deflateBound(&z, in.size()) + 16);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(out.size() - z.avail_out);
    return out.size() < in.size();
}

} // namespace

RecordWriter::RecordWriter(int out, Method method, std::string archive, unsigned threads)
    : out_(out), method_(method), archive_(std::move(archive)), buf_(kOutBuffer), inBuf_(kInBuffer),
      // A bzip2 block takes long enough that one waiting a thread keeps the workers busy;
      // deflate blocks are small and quick, and more of them wait.
      blocks_(std::make_unique<kit::OrderedBlocks>(
          threads, (method == Method::kGzip ? 2 : 1) * size_t{threads} + 2, 16 << 20)) {}

// Defined here, where Compressor is complete, because the unique_ptr must be able to delete it.
RecordWriter::~RecordWriter() = default;

void RecordWriter::Flush() {
    kit::WriteAll(out_, buf_.data(), fill_, archive_);
    fill_ = 0;
}

void RecordWriter::Put(const void *p, size_t n) {
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        if (fill_ == buf_.size())
            Flush();
        const size_t k = std::min(n, buf_.size() - fill_);
        std::memcpy(buf_.data() + fill_, c, k);
        fill_ += k;
        written_ += k;
        c += k;
        n -= k;
    }
}

void RecordWriter::Patch(uint64_t offset, const std::string &bytes) {
    const uint64_t buffered = written_ - fill_;
    if (offset >= buffered) {
        std::memcpy(buf_.data() + (offset - buffered), bytes.data(), bytes.size());
        return;
    }
    Flush();
    kit::WriteAllAt(out_, bytes.data(), bytes.size(), offset, archive_);
}

void RecordWriter::CutBack(uint64_t offset) {
    const uint64_t buffered = written_ - fill_;
    if (offset >= buffered) {
        fill_ = static_cast<size_t>(offset - buffered);
    } else {
        fill_ = 0;
        if (ftruncate(out_, static_cast<off_t>(offset)) != 0 ||
            lseek(out_, static_cast<off_t>(offset), SEEK_SET) < 0)
            throw kit::WriteError(errno, archive_);
    }
    written_ = offset;
}

RecordHeader RecordWriter::MakeHeader(const std::string &name, bool folder,
                                      const struct stat &st) const {
    // Sizes and the compressed flag stay 0, which is final for a folder; AddFile sets them later.
    RecordHeader h;
    h.method = method_;
    const StoredName stored = EncodeName(name, folder);
    h.folder = stored.folder;
    h.file = stored.file;
    ToDosTime(st.st_mtime, &h.dosDate, &h.dosTime);
    h.attributes = folder ? kAttrFolder : kAttrArchive;
    if ((st.st_mode & S_IWUSR) == 0)
        h.attributes |= kAttrReadOnly;
    return h;
}

void RecordWriter::AddFolder(const std::string &name, const struct stat &st) {
    Small folder;
    folder.header = MakeHeader(name, true, st);
    folder.folder = true;
    batch_.push_back(std::move(folder));
    if (batch_.size() >= kBatchMembers)
        SubmitBatch();
}

namespace {
[[noreturn]] void TooLarge(const std::string &path) {
    throw kit::KitError(kit::kInputNotFound,
                        path + ": 4 GiB or more; a GZA or BZA member cannot hold it");
}
} // namespace

void RecordWriter::CopyStored(int in, uint64_t size, const std::string &path) {
    if (lseek(in, 0, SEEK_SET) < 0)
        throw kit::KitError(kit::kInputNotFound,
                            "cannot read " + path + ": " + kit::ErrnoText(errno));
    for (uint64_t left = size; left > 0;) {
        const size_t n = kit::ReadToPack(in, inBuf_.data(), inBuf_.size(), left, path);
        Put(inBuf_.data(), n);
        left -= n;
    }
}

void RecordWriter::AddFile(const std::string &name, const std::string &path,
                           const struct stat &st) {
    if (static_cast<uint64_t>(st.st_size) > kMaxMemberSize)
        TooLarge(path);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > SmallLimit(method_)) {
        AddLarge(MakeHeader(name, false, st), path, size);
        return;
    }
    Small file;
    file.header = MakeHeader(name, false, st);
    file.path = path;
    file.size = size;
    batch_.push_back(std::move(file));
    batchBytes_ += size;
    if (batch_.size() >= kBatchMembers || batchBytes_ >= kBatchBytes)
        SubmitBatch();
}

// A batch of folders and small files, read and compressed on one worker into whole records.
void RecordWriter::SubmitBatch() {
    if (batch_.empty())
        return;
    auto batch = std::make_shared<std::vector<Small>>(std::move(batch_));
    batch_.clear();
    batchBytes_ = 0;
    const Method method = method_;
    blocks_->Add(
        [batch, method] {
            std::string records, data, packed;
            for (Small &m : *batch) {
                RecordHeader &h = m.header;
                data.clear();
                packed.clear();
                if (!m.folder && m.size > 0) {
                    const kit::UniqueFd in = OpenMember(m.path);
                    data.resize(static_cast<size_t>(m.size));
                    for (size_t got = 0; got < data.size();)
                        got += kit::ReadToPack(in.get(), data.data() + got, data.size() - got,
                                               data.size() - got, m.path);
                }
                const bool compressed = !data.empty() && CompressSmall(method, data, packed);
                const std::string &stored = compressed ? packed : data;
                h.compressed = compressed ? 1 : 0;
                h.compressedSize = static_cast<uint32_t>(stored.size());
                h.originalSize = static_cast<uint32_t>(data.size());
                records += EncodeHeader(h);
                records += stored;
            }
            return records;
        },
        [this](std::string &records) { Put(records.data(), records.size()); });
}

// A large member's record, written as its blocks come back in order.
struct RecordWriter::Large {
    RecordHeader header;
    std::string path;
    kit::UniqueFd in;
    uint64_t size = 0;
    uint64_t headerOffset = 0, dataStart = 0, out = 0;
    bool stored = false; // its compressed form reached its size: it is stored instead
    std::unique_ptr<kit::Bzip2Joiner> joiner;
};

void RecordWriter::AddLarge(RecordHeader h, const std::string &path, uint64_t size) {
    SubmitBatch();
    auto m = std::make_shared<Large>();
    m->header = std::move(h);
    m->path = path;
    m->size = size;
    m->in = OpenMember(path);
    posix_fadvise(m->in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // The sink is held by the member's joiner: it names the member without owning it (which
    // would keep both alive when a failure ends the job before EndLarge). The member outlives
    // every call, as each block's and the member's end callbacks hold it.
    kit::ByteSink sink = [this, mp = m.get()](const char *d, size_t n) {
        if (mp->stored)
            return;
        Put(d, n);
        mp->out += n;
        // Compressed data never shrinks as it grows: past the size the member is stored.
        if (mp->out >= mp->size)
            mp->stored = true;
    };
    blocks_->Then([this, m, sink] {
        m->headerOffset = written_;
        const std::string placeholder = EncodeHeader(m->header);
        Put(placeholder.data(), placeholder.size());
        m->dataStart = written_;
        if (method_ == Method::kBzip2)
            m->joiner = std::make_unique<kit::Bzip2Joiner>(sink);
    });

    // The caller reads; the blocks are compressed on the workers. Reading stops once the
    // member is known to be stored.
    std::unique_ptr<kit::DeflatePieces> deflate;
    std::string piece;
    auto submitBzip2 = [&] {
        auto in = std::make_shared<std::string>(std::move(piece));
        piece.clear();
        auto bits = std::make_shared<kit::Bzip2Bits>();
        blocks_->Add(
            [in, bits] {
                *bits = kit::EncodeBzip2Blocks(reinterpret_cast<const unsigned char *>(in->data()),
                                               in->size());
                return std::move(bits->bits);
            },
            [m, bits](std::string &out) {
                if (m->stored)
                    return;
                bits->bits = std::move(out);
                m->joiner->Append(*bits);
            });
    };
    if (method_ == Method::kGzip)
        deflate = std::make_unique<kit::DeflatePieces>(*blocks_, 6, sink);
    else
        piece.reserve(kit::kBzip2Piece);
    for (uint64_t read = 0; read < size && !m->stored;) {
        const size_t r =
            kit::ReadToPack(m->in.get(), inBuf_.data(), inBuf_.size(), size - read, path);
        read += r;
        if (deflate)
            deflate->Write(inBuf_.data(), r);
        else
            kit::CutIntoPieces(piece, kit::kBzip2Piece, inBuf_.data(), r, submitBzip2);
    }
    if (!m->stored) {
        if (deflate)
            deflate->Finish([](uint32_t, uint64_t) {});
        else if (!piece.empty())
            submitBzip2();
    }
    blocks_->Then([this, m] { EndLarge(*m); });
}

void RecordWriter::EndLarge(Large &m) {
    RecordHeader &h = m.header;
    if (!m.stored && m.joiner)
        m.joiner->Finish();
    m.joiner.reset();
    if (m.stored) {
        CutBack(m.dataStart);
        CopyStored(m.in.get(), m.size, m.path);
        m.out = m.size;
    }
    h.compressed = m.stored ? 0 : 1;
    h.compressedSize = static_cast<uint32_t>(m.out);
    h.originalSize = static_cast<uint32_t>(m.size);
    Patch(m.headerOffset, EncodeHeader(h));
    m.in = kit::UniqueFd();
}

void RecordWriter::CopyRaw(int from, uint64_t offset, uint64_t size) {
    SubmitBatch();
    blocks_->DrainAll();
    while (size > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size, inBuf_.size()));
        const ssize_t r = pread(from, inBuf_.data(), want, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            throw kit::KitError(kit::kUpdateFailed,
                                archive_ + ": cannot carry a member over: " +
                                    (r < 0 ? kit::ErrnoText(errno) : "the archive ended"));
        Put(inBuf_.data(), static_cast<size_t>(r));
        offset += static_cast<uint64_t>(r);
        size -= static_cast<uint64_t>(r);
    }
}

void RecordWriter::Finish() {
    SubmitBatch();
    blocks_->DrainAll();
    Flush();
}

} // namespace brenvik::bga
