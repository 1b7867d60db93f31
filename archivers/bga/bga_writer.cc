#include "bga_writer.h"

#include "bga_names.h"
#include "kit_atomic.h"
#include "kit_entry.h"
#include "kit_io.h"

#include <bzlib.h>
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
} // namespace

// One member's bytes to compressed data.
class Compressor {
public:
    virtual ~Compressor() = default;
    virtual void Start() = 0;
    // Compresses from `in` into `out`; with `finish` the stream is ended once
    // all input is in. Returns true when the stream is complete.
    virtual bool Run(const char *in, size_t inN, bool finish, char *out, size_t outN,
                     size_t *consumed, size_t *produced) = 0;
};

namespace {

class DeflateCompressor : public Compressor {
public:
    DeflateCompressor() {
        if (deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~DeflateCompressor() override { deflateEnd(&z_); }
    void Start() override { deflateReset(&z_); }
    bool Run(const char *in, size_t inN, bool finish, char *out, size_t outN, size_t *consumed,
             size_t *produced) override {
        z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
        z_.avail_in = static_cast<uInt>(inN);
        z_.next_out = reinterpret_cast<Bytef *>(out);
        z_.avail_out = static_cast<uInt>(outN);
        const int r = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
        *consumed = inN - z_.avail_in;
        *produced = outN - z_.avail_out;
        if (r == Z_STREAM_ERROR)
            throw std::runtime_error("deflate failed");
        return r == Z_STREAM_END;
    }

private:
    z_stream z_{};
};

class Bzip2Compressor : public Compressor {
public:
    ~Bzip2Compressor() override { End(); }
    void Start() override {
        End();
        std::memset(&b_, 0, sizeof b_);
        if (BZ2_bzCompressInit(&b_, 9, 0, 0) != BZ_OK)
            throw std::bad_alloc();
        open_ = true;
    }
    bool Run(const char *in, size_t inN, bool finish, char *out, size_t outN, size_t *consumed,
             size_t *produced) override {
        b_.next_in = const_cast<char *>(in);
        b_.avail_in = static_cast<unsigned>(inN);
        b_.next_out = out;
        b_.avail_out = static_cast<unsigned>(outN);
        const int r = BZ2_bzCompress(&b_, finish ? BZ_FINISH : BZ_RUN);
        *consumed = inN - b_.avail_in;
        *produced = outN - b_.avail_out;
        if (r < 0)
            throw std::runtime_error("bzip2 compression failed");
        return r == BZ_STREAM_END;
    }

private:
    void End() {
        if (open_)
            BZ2_bzCompressEnd(&b_);
        open_ = false;
    }
    bz_stream b_{};
    bool open_ = false;
};

} // namespace

RecordWriter::RecordWriter(int out, Method method, std::string archive)
    : out_(out), method_(method), archive_(std::move(archive)), buf_(kOutBuffer),
      inBuf_(kInBuffer) {
    if (method == Method::kGzip)
        compressor_ = std::make_unique<DeflateCompressor>();
    else
        compressor_ = std::make_unique<Bzip2Compressor>();
}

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
    const std::string header = EncodeHeader(MakeHeader(name, true, st));
    Put(header.data(), header.size());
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

void RecordWriter::AddFile(int in, const std::string &name, const std::string &path,
                           const struct stat &st) {
    if (static_cast<uint64_t>(st.st_size) > kMaxMemberSize)
        TooLarge(path);
    RecordHeader h = MakeHeader(name, false, st);
    const uint64_t headerOffset = written_;
    const std::string placeholder = EncodeHeader(h);
    Put(placeholder.data(), placeholder.size());
    const uint64_t dataStart = written_;
    const uint64_t expected = static_cast<uint64_t>(st.st_size);

    // Compressed as long as the output stays below the file's size: past
    // that the member is stored, so the work stops there.
    uint64_t in_total = 0, out_total = 0;
    bool stored = expected == 0;
    if (!stored) {
        posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        compressor_->Start();
        bool finished = false;
        while (!finished && !stored) {
            // The size taken when the file was listed is the member's: it is read to there.
            const size_t r =
                kit::ReadToPack(in, inBuf_.data(), inBuf_.size(), expected - in_total, path);
            in_total += r;
            const bool eof = in_total == expected;
            const char *p = inBuf_.data();
            size_t avail = r;
            while (avail > 0 || (eof && !finished)) {
                if (fill_ == buf_.size())
                    Flush();
                size_t consumed = 0, produced = 0;
                finished = compressor_->Run(p, avail, eof, buf_.data() + fill_, buf_.size() - fill_,
                                            &consumed, &produced);
                p += consumed;
                avail -= consumed;
                fill_ += produced;
                written_ += produced;
                out_total += produced;
                if (out_total >= std::max(expected, in_total)) {
                    stored = true;
                    break;
                }
            }
        }
        if (!stored && out_total >= in_total)
            stored = true;
    }
    if (stored) {
        CutBack(dataStart);
        CopyStored(in, expected, path);
        in_total = out_total = expected;
    }
    h.compressed = stored ? 0 : 1;
    h.compressedSize = static_cast<uint32_t>(out_total);
    h.originalSize = static_cast<uint32_t>(in_total);
    Patch(headerOffset, EncodeHeader(h));
}

void RecordWriter::CopyRaw(int from, uint64_t offset, uint64_t size) {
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
    Flush();
}

} // namespace brenvik::bga
