/*
 * Walks the records of a GZA or BZA archive and streams out their members' data, checked against
 * the sizes in the headers. File bytes come through Source, which turns offsets within the archive
 * into positions in the descriptor; ReadRecord checks one header, and its End() gives the offset
 * of the next. BgaReader joins the two: Next reads a record and resets the member state, then Read
 * copies stored bytes or drives a Decoder fed by Fill. Next must come before Read, but a member
 * need not be read to its end before the next one.
 */
#include "bga_reader.h"

#include "kit_charset.h"
#include "kit_entry.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace brenvik::bga {

namespace {

// Also the threshold for direct reads in ReadSome. As kInputChunk is no smaller, a full refill of
// the decoder's input that misses the buffer skips it and is not copied twice.
constexpr size_t kSourceBuffer = size_t{256} * 1024;
constexpr size_t kInputChunk = size_t{256} * 1024;

// The kit's own helper lives beside libarchive; this library does without it.
std::string ErrnoText(int err) {
    return std::system_category().message(err);
}

kit::KitError Corrupt(const std::string &archive, const std::string &why) {
    return kit::KitError(kit::kCorruptArchive, archive + ": " + why);
}

} // namespace

// One member's compressed data to its bytes.
class Decoder {
public:
    // What one Run did. With neither `end` nor `error` set the stream goes on, and a step that
    // consumed and produced nothing is not an error in itself: the caller decides, as it knows
    // whether more input exists.
    struct Step {
        size_t consumed = 0;
        size_t produced = 0;
        bool end = false;
        const char *error = nullptr;
    };
    virtual ~Decoder() = default;
    // Starts a member; `head` holds its first compressed bytes (may be short).
    virtual void Start(const unsigned char *head, size_t n) = 0;
    // May take less input and give less output than offered, so the caller has to advance by the
    // counts in Step. Running out of memory is thrown, not reported in `error`.
    virtual Step Run(const char *in, size_t inN, char *out, size_t outN) = 0;
};

namespace {

// Deflate data: raw as written, but also a gzip member or a zlib stream.
class InflateDecoder : public Decoder {
public:
    InflateDecoder() {
        if (inflateInit2(&z_, -15) != Z_OK)
            throw std::bad_alloc();
    }
    ~InflateDecoder() override { inflateEnd(&z_); }

    // Picks the wrapper from the first bytes and reuses the one zlib state for the new member.
    // Fewer than two bytes can match neither wrapper and are taken as raw deflate.
    void Start(const unsigned char *head, size_t n) override {
        // Negative window bits mean raw deflate, and 16 added means a gzip wrapper, whose CRC zlib
        // then checks too. A zlib header is known by method 8, a window code up to 7 and a 16-bit
        // value divisible by 31: 0x78 0x9C is 30876, which is 31 * 996.
        int bits = -15;
        if (n >= 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8)
            bits = 15 + 16;
        else if (n >= 2 && (head[0] & 0x0F) == 8 && (head[0] >> 4) <= 7 &&
                 ((head[0] << 8) | head[1]) % 31 == 0)
            bits = 15;
        if (inflateReset2(&z_, bits) != Z_OK)
            throw std::bad_alloc();
    }

    Step Run(const char *in, size_t inN, char *out, size_t outN) override {
        z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
        // zlib counts in 32-bit fields, so larger buffers are offered in part; the rest follows in
        // later calls through the counts returned.
        z_.avail_in = static_cast<uInt>(std::min<size_t>(inN, 1u << 30));
        z_.next_out = reinterpret_cast<Bytef *>(out);
        z_.avail_out = static_cast<uInt>(std::min<size_t>(outN, 1u << 30));
        const uInt availIn = z_.avail_in, availOut = z_.avail_out;
        const int r = inflate(&z_, Z_NO_FLUSH);
        Step s;
        s.consumed = availIn - z_.avail_in;
        s.produced = availOut - z_.avail_out;
        if (r == Z_STREAM_END)
            s.end = true;
        else if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_STREAM_ERROR)
            s.error = z_.msg ? z_.msg : "invalid deflate data";
        else if (r == Z_MEM_ERROR)
            throw std::bad_alloc();
        // Z_BUF_ERROR, zlib's answer when it can make no progress, passes as a step without an
        // error. At the end of the input the reader's loops turn it into "truncated compressed
        // data".
        return s;
    }

private:
    z_stream z_{};
};

// Decodes one bzip2 stream a member. libbz2 has no reset call, so Start closes the old state and
// opens a new one.
class Bunzip2Decoder : public Decoder {
public:
    ~Bunzip2Decoder() override { End(); }

    void Start(const unsigned char *, size_t) override {
        End();
        std::memset(&b_, 0, sizeof b_);
        if (BZ2_bzDecompressInit(&b_, 0, 0) != BZ_OK)
            throw std::bad_alloc();
        open_ = true;
    }

    Step Run(const char *in, size_t inN, char *out, size_t outN) override {
        b_.next_in = const_cast<char *>(in);
        b_.avail_in = static_cast<unsigned>(std::min<size_t>(inN, 1u << 30));
        b_.next_out = out;
        b_.avail_out = static_cast<unsigned>(std::min<size_t>(outN, 1u << 30));
        const unsigned availIn = b_.avail_in, availOut = b_.avail_out;
        const int r = BZ2_bzDecompress(&b_);
        Step s;
        s.consumed = availIn - b_.avail_in;
        s.produced = availOut - b_.avail_out;
        // This is the end of one stream, after libbz2 has checked its CRCs. Input left over is not
        // decoded as a further stream; the reader refuses it.
        if (r == BZ_STREAM_END)
            s.end = true;
        else if (r == BZ_MEM_ERROR)
            throw std::bad_alloc();
        else if (r != BZ_OK)
            s.error = r == BZ_DATA_ERROR_MAGIC ? "not bzip2 data" : "invalid bzip2 data";
        return s;
    }

private:
    // Can be called at any time: open_ is set after a successful init and cleared here, so the
    // state is released once, even when Start never ran or its init failed.
    void End() {
        if (open_)
            BZ2_bzDecompressEnd(&b_);
        open_ = false;
    }
    bz_stream b_{};
    bool open_ = false;
};

} // namespace

Source::Source(int fd) : fd_(fd), buffer_(kSourceBuffer) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        throw kit::KitError(kit::kArchiveNotFound, "cannot read the archive: " + ErrnoText(errno));
    // The size bounds the record walk, and st_size gives the length of the data for a regular
    // file.
    if (!S_ISREG(st.st_mode))
        throw kit::KitError(kit::kArchiveNotFound, "the archive is not a file");
    size_ = static_cast<uint64_t>(st.st_size);
}

// Takes the range as given, without looking at the file. If the file is shorter than that, reads
// past its end come back short and ReadAt returns false.
Source::Source(int fd, uint64_t base, uint64_t size)
    : fd_(fd), base_(base), size_(size), buffer_(kSourceBuffer) {}

// Offsets count from base_. pread leaves the descriptor's own position alone, but the buffer is
// changed without a lock, so one Source must not be used by two threads at once.
size_t Source::ReadSome(uint64_t offset, void *buf, size_t n) {
    if (offset >= size_ || n == 0)
        return 0;
    // Keeps the caller inside the range even when the buffer holds more: the refill below asks for
    // a full buffer and may take in file bytes that lie past base_ + size_.
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    if (offset < bufferOffset_ || offset >= bufferOffset_ + bufferFill_) {
        if (n >= buffer_.size()) { // large reads go straight to the caller
            const ssize_t r = pread(fd_, buf, n, static_cast<off_t>(base_ + offset));
            if (r < 0)
                throw kit::KitError(kit::kArchiveNotFound,
                                    "cannot read the archive: " + ErrnoText(errno));
            return static_cast<size_t>(r);
        }
        const ssize_t r =
            pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(base_ + offset));
        if (r < 0)
            throw kit::KitError(kit::kArchiveNotFound,
                                "cannot read the archive: " + ErrnoText(errno));
        bufferOffset_ = offset;
        bufferFill_ = static_cast<size_t>(r);
        if (bufferFill_ == 0)
            return 0;
    }
    // A read that crosses the buffer's end comes back short. With bytes 0 to 262143 buffered, 28
    // bytes wanted at 262140 give 4 here, and ReadAt asks again for the other 24.
    const size_t at = static_cast<size_t>(offset - bufferOffset_);
    const size_t k = std::min(n, bufferFill_ - at);
    std::memcpy(buf, buffer_.data() + at, k);
    return k;
}

// Loops because ReadSome may return short. Asking for 0 bytes succeeds at any offset, which empty
// names rely on; after a false, `buf` may be partly written.
bool Source::ReadAt(uint64_t offset, void *buf, size_t n) {
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        const size_t k = ReadSome(offset, p, n);
        if (k == 0)
            return false;
        p += k;
        offset += k;
        n -= k;
    }
    return true;
}

std::string DecodeRecordName(const RecordHeader &h, bool *decoded) {
    const std::string raw = h.folder + h.file;
    std::optional<std::string> name = kit::DecodeMemberName(raw);
    *decoded = name.has_value();
    // Undecoded bytes keep their backslashes, since a 0x5C there could be half of a character.
    // Decoded, folder "a\b\" and file "c.txt" give "a/b/c.txt".
    std::string out = name ? *name : raw;
    // Backslashes are separators in both fields (a CP932 trail byte 0x5C was
    // taken care of by decoding first).
    if (*decoded)
        std::replace(out.begin(), out.end(), '\\', '/');
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

// Checks the lengths before using them, so that neither an allocation nor a subtraction rests on a
// value the file cannot back. `offset` must not lie past src.size(), or `left` would wrap around.
Record ReadRecord(Source &src, uint64_t offset, bool first, const std::string &archive) {
    Record rec;
    rec.offset = offset;
    unsigned char fixed[kFixedHeaderSize];
    const uint64_t left = src.size() - offset;
    if (left < kFixedHeaderSize) {
        // The tag fills bytes 4 to 7, so with fewer than 8 bytes there is none to judge by. With 8
        // to 27 bytes a known tag makes it a truncated archive, and an unknown one no archive at
        // all.
        if (first && left < 8)
            throw kit::KitError(kit::kNotAnArchive, archive + ": not a GZA or BZA archive");
        if (!src.ReadAt(offset, fixed, static_cast<size_t>(left)))
            throw Corrupt(archive, "cannot read a header");
        Method m;
        if (first && !ParseMethodTag(fixed + 4, &m))
            throw kit::KitError(kit::kNotAnArchive, archive + ": not a GZA or BZA archive");
        throw Corrupt(archive, "truncated header at offset " + std::to_string(offset));
    }
    if (!src.ReadAt(offset, fixed, sizeof fixed))
        throw Corrupt(archive, "cannot read the header at offset " + std::to_string(offset));
    uint16_t folderLen = 0, fileLen = 0;
    if (!DecodeFixedHeader(fixed, &rec.header, &folderLen, &fileLen)) {
        if (first)
            throw kit::KitError(kit::kNotAnArchive, archive + ": not a GZA or BZA archive");
        throw Corrupt(archive, "unknown method in the header at offset " + std::to_string(offset));
    }
    const uint64_t names = static_cast<uint64_t>(folderLen) + fileLen;
    // `left` is at least kFixedHeaderSize here, so the subtraction cannot wrap. This check also
    // keeps dataOffset within the file, which the test of compressedSize below needs.
    if (names > left - kFixedHeaderSize)
        throw Corrupt(archive, "the names of the header at offset " + std::to_string(offset) +
                                   " run past the end of the file");
    rec.header.folder.resize(folderLen);
    rec.header.file.resize(fileLen);
    if (!src.ReadAt(offset + kFixedHeaderSize, rec.header.folder.data(), folderLen) ||
        !src.ReadAt(offset + kFixedHeaderSize + folderLen, rec.header.file.data(), fileLen))
        throw Corrupt(archive, "cannot read the names at offset " + std::to_string(offset));
    // The sum starts after the checksum's own 4 bytes and runs on through both names as raw bytes,
    // hence before any decoding.
    uint32_t sum = ByteSum(fixed + 4, kFixedHeaderSize - 4);
    sum =
        ByteSum(reinterpret_cast<const unsigned char *>(rec.header.folder.data()), folderLen, sum);
    sum = ByteSum(reinterpret_cast<const unsigned char *>(rec.header.file.data()), fileLen, sum);
    if (sum != rec.header.checksum)
        throw Corrupt(archive, "wrong header checksum at offset " + std::to_string(offset));
    // With names of 5 and 5 bytes at offset 0 the data starts at 28 + 10 = 38; 100 compressed
    // bytes then put End(), the next header, at 138.
    rec.dataOffset = offset + kFixedHeaderSize + names;
    if (rec.header.compressedSize > src.size() - rec.dataOffset)
        throw Corrupt(archive, "the data of the header at offset " + std::to_string(offset) +
                                   " runs past the end of the file");
    rec.name = DecodeRecordName(rec.header, &rec.nameDecoded);
    rec.folder = rec.header.file.empty() || (rec.header.attributes & kAttrFolder) != 0;
    return rec;
}

std::vector<Record> ReadAllRecords(Source &src, const std::string &archive) {
    std::vector<Record> records;
    uint64_t at = 0;
    // An empty file still goes through ReadRecord once, which refuses it as not an archive. The
    // loop ends because a record takes at least the 28 bytes of its fixed header.
    while (at < src.size() || records.empty()) {
        records.push_back(ReadRecord(src, at, records.empty(), archive));
        at = records.back().End();
    }
    return records;
}

static int CheckFirstRecordOf(Source &src) {
    try {
        const Record rec = ReadRecord(src, 0, true, "");
        return rec.header.method == Method::kGzip ? 1 : 2;
    } catch (const kit::KitError &) {
        return 0;
    }
}

int CheckFirstRecord(int fd) {
    try {
        // Inside the try because this constructor throws for a descriptor that is not a regular
        // file, which here also counts as 0.
        Source src(fd);
        return CheckFirstRecordOf(src);
    } catch (const kit::KitError &) {
        return 0;
    }
}

int CheckFirstRecord(int fd, uint64_t base, uint64_t size) {
    Source src(fd, base, size);
    return CheckFirstRecordOf(src);
}

kit::Member MemberOf(const Record &rec, const std::string &archive) {
    kit::Member member;
    member.name = rec.name;
    member.nameDecoded = rec.nameDecoded;
    member.dosAttributes = rec.header.attributes;
    int64_t t = 0;
    // A date that is not valid leaves mtime unset; the member itself is still accepted.
    if (FromDosTime(rec.header.dosDate, rec.header.dosTime, &t)) {
        member.mtime.sec = t;
        member.mtime.set = true;
    }
    if (rec.folder) {
        member.type = kit::MemberType::kFolder;
        member.size = 0;
        return member;
    }
    member.type = kit::MemberType::kFile;
    // The read-only attribute is the one this format has for permissions.
    if (rec.header.attributes & kAttrReadOnly)
        member.mode = 0444;
    member.size = rec.header.originalSize;
    // Reported in the member, not thrown, so that the walk can go on to the records after it.
    // ReadStored relies on this test: it counts by compressedSize alone.
    if (rec.header.compressed == 0 && rec.header.compressedSize != rec.header.originalSize) {
        member.problem = kit::kCorruptArchive;
        member.problemText = archive + ": " + rec.name + ": a stored member whose two sizes differ";
    }
    return member;
}

BgaReader::BgaReader(int fd, std::string archive) : src_(fd), archive_(std::move(archive)) {}

BgaReader::BgaReader(int fd, std::string archive, uint64_t base, uint64_t size)
    : src_(fd, base, size), archive_(std::move(archive)) {}

BgaReader::~BgaReader() = default;

// Leaves the member before throwing, so a later Read returns 0 instead of running a broken
// decoder. next_ is already past this member, so Next can still move on.
void BgaReader::Fail(const std::string &why) {
    inMember_ = false;
    throw kit::KitError(kit::kCorruptArchive, "damaged data: " + why);
}

bool BgaReader::Next(kit::Member &member) {
    inMember_ = false;
    // The test waits for the first record, so that an empty archive throws in ReadRecord instead
    // of passing as one without members.
    if (started_ && next_ >= src_.size())
        return false;
    current_ = ReadRecord(src_, next_, !started_, archive_);
    started_ = true;
    next_ = current_.End();

    member = MemberOf(current_, archive_);
    // Folders and refused members leave inMember_ false, so Read returns 0 for them; any data they
    // have is skipped through next_.
    if (member.type != kit::MemberType::kFile || member.problem != 0)
        return true;
    inMember_ = true;
    inPos_ = current_.dataOffset;
    inLeft_ = current_.header.compressedSize;
    produced_ = 0;
    done_ = false;
    // Null tells ReadDecoded to choose and start a decoder at the member's first Read. The decoder
    // objects themselves are kept for later members.
    decoder_ = nullptr;
    in_.clear();
    return true;
}

size_t BgaReader::Read(char *buf, size_t n) {
    if (!inMember_ || done_ || n == 0)
        return 0;
    return current_.header.compressed == 0 ? ReadStored(buf, n) : ReadDecoded(buf, n);
}

size_t BgaReader::ReadStored(char *buf, size_t n) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, inLeft_));
    if (want > 0 && !src_.ReadAt(inPos_, buf, want))
        Fail("truncated data");
    inPos_ += want;
    inLeft_ -= want;
    produced_ += want;
    if (inLeft_ == 0)
        done_ = true;
    return want;
}

// Returns as soon as a step gives bytes, and sets done_ once the stream's end and both sizes have
// been checked. Bytes that complete the member are returned after that check, so damage found at
// the very end throws instead.
size_t BgaReader::ReadDecoded(char *buf, size_t n) {
    if (decoder_ == nullptr) {
        if (in_.size() != kInputChunk)
            in_.resize(kInputChunk);
        if (current_.header.method == Method::kGzip) {
            if (!gzip_)
                gzip_ = std::make_unique<InflateDecoder>();
            decoder_ = gzip_.get();
        } else {
            if (!bzip2_)
                bzip2_ = std::make_unique<Bunzip2Decoder>();
            decoder_ = bzip2_.get();
        }
        unsigned char head[3] = {0, 0, 0};
        const size_t k = static_cast<size_t>(std::min<uint64_t>(3, inLeft_));
        // Only peeks: inPos_ and inLeft_ stay put, so Fill reads these bytes again and the decoder
        // gets the stream from its start.
        if (!src_.ReadAt(inPos_, head, k))
            Fail("truncated data");
        decoder_->Start(head, k);
        inData_ = 0;
        inAvail_ = 0;
    }
    // Cannot wrap, as producing more than the declared size fails below. For a member declared as
    // 10 bytes, a Read of 4096 offers the decoder 11, and an 11th byte is an error.
    const uint64_t left = current_.header.originalSize - produced_;
    // One byte more than the member should hold, so that a stream that goes
    // on past its declared size is caught.
    n = static_cast<size_t>(std::min<uint64_t>(n, left + 1));
    for (;;) {
        // Run is called even when no input is left, because the decoder may still hold output from
        // what it took earlier.
        Fill();
        const Decoder::Step s = decoder_->Run(in_.data() + inData_, inAvail_, buf, n);
        inData_ += s.consumed;
        inAvail_ -= s.consumed;
        produced_ += s.produced;
        if (s.error)
            Fail(s.error);
        if (produced_ > current_.header.originalSize)
            Fail("more data than the declared size");
        if (s.end) {
            // Both counts matter: inAvail_ is input already loaded, inLeft_ what is still in the
            // archive. The compressed data has to fill the record exactly.
            if (inAvail_ != 0 || inLeft_ != 0)
                Fail("data after the end of the compressed stream");
            if (produced_ != current_.header.originalSize)
                Fail("less data than the declared size");
            done_ = true;
            return s.produced;
        }
        if (s.produced > 0) {
            // The end marker may not have been seen yet, for instance when `n` was exactly the
            // bytes left. It has to be confirmed before these last bytes are returned.
            if (produced_ == current_.header.originalSize)
                FinishStream();
            return s.produced;
        }
        // No output, no input taken and none to come: another turn would change nothing, so the
        // loop would never end.
        if (s.consumed == 0 && inAvail_ == 0 && inLeft_ == 0)
            Fail("truncated compressed data");
    }
}

void BgaReader::Fill() {
    // Refills when the last input is used up, so unread bytes are never overwritten. Once the
    // member's data is all loaded this does nothing, and the decoder runs on empty input.
    if (inAvail_ > 0 || inLeft_ == 0)
        return;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(in_.size(), inLeft_));
    // A short read is fine, as the callers come back each turn. `want` stops at inLeft_, so the
    // next record's header never reaches the decoder.
    const size_t got = src_.ReadSome(inPos_, in_.data(), want);
    if (got == 0)
        Fail("truncated data");
    inPos_ += got;
    inLeft_ -= got;
    inData_ = 0;
    inAvail_ = got;
}

// All the member's bytes are out: the stream must end here, with no more data.
void BgaReader::FinishStream() {
    // One byte of room is enough to show that the stream holds more data. Without it the decoder
    // could stall on a full output and the surplus would go unnoticed.
    char scratch[1];
    while (!done_) {
        Fill();
        const Decoder::Step s = decoder_->Run(in_.data() + inData_, inAvail_, scratch, 1);
        inData_ += s.consumed;
        inAvail_ -= s.consumed;
        if (s.error)
            Fail(s.error);
        if (s.produced > 0)
            Fail("more data than the declared size");
        if (s.end) {
            if (inAvail_ != 0 || inLeft_ != 0)
                Fail("data after the end of the compressed stream");
            done_ = true;
            return;
        }
        if (s.consumed == 0 && inAvail_ == 0 && inLeft_ == 0)
            Fail("truncated compressed data");
    }
}

} // namespace brenvik::bga
