/*
 * Appends LZH members to a file descriptor through one write buffer, while a running offset counts
 * both written and buffered bytes. A file whose coded size is not yet known gets a provisional
 * header, then its data, and then the same header rewritten in place with the real sizes and CRC.
 * When coding does not pay, the data is cut off again and the file is read a second time and
 * stored. Members coded in parts follow the same path, spread over several calls that share the
 * pending bits of the last unfinished byte. The archive is complete only after the final call that
 * adds the end mark and empties the buffer.
 */
#include "lzh_writer.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace brenvik::lzh {
namespace {

constexpr size_t kChunk = size_t{256} * 1024;
constexpr uint64_t kMaxMemberSize = 0xFFFFFFFFu; // level-2 size fields are 32 bits

// Thrown through the encoder once its output is already longer than the
// input: the member will be stored, so the rest need not be coded.
struct NoGain {};

[[noreturn]] void ThrowErrno(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The header's time field is an unsigned 32-bit number, so a time before 1970 becomes 0 and one
// past the range becomes the maximum instead of wrapping round.
uint32_t ClampTime(int64_t t) {
    return static_cast<uint32_t>(std::clamp<int64_t>(t, 0, std::numeric_limits<uint32_t>::max()));
}

MemberHeader MakeHeader(const MemberInfo &info, bool is_dir, const std::string &target = {}) {
    MemberHeader h;
    h.name = EncodeMemberName(info.path, is_dir, target);
    h.mtime = ClampTime(info.mtime);
    h.unix_mode = static_cast<uint16_t>(info.mode & 0xFFFF);
    return h;
}

// May return fewer bytes than asked, and 0 at the end of the file, so callers loop. pread leaves
// the descriptor's own position alone, which lets the same file be read again from the start for
// storing.
size_t ReadAt(int fd, uint8_t *buf, size_t size, uint64_t offset) {
    for (;;) {
        const ssize_t n = pread(fd, buf, size, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            throw InputError(errno, std::generic_category(), "reading a file to pack");
    }
}

// Reads the file's first `size` bytes in chunks, adding each to the CRC and handing it on. A
// file that ends before is ShrankError: that size is the member's, taken before its data.
template <typename Sink> void ReadMember(int in_fd, uint64_t size, Crc16 &crc, Sink &&sink) {
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(size, kChunk)));
    for (uint64_t total = 0; total < size;) {
        const size_t n =
            ReadAt(in_fd, chunk.data(),
                   static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - total)), total);
        if (n == 0)
            throw ShrankError();
        total += n;
        crc.Update(chunk.data(), n);
        sink(chunk.data(), n);
    }
}

} // namespace

LzhWriter::LzhWriter(int fd, Lh5Options options) : fd_(fd), options_(options) {
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0)
        ThrowErrno("the archive is not seekable");
    offset_ = static_cast<uint64_t>(at);
    buffer_.reserve(kChunk);
}

// Nothing is flushed or closed here: bytes still in the buffer are lost unless Finish has run.
LzhWriter::~LzhWriter() = default;

// The offset moves on before the bytes reach the file, so positions taken from it count buffered
// data too. A full buffer is flushed at once, so there is room on each pass and the loop advances.
void LzhWriter::Put(const uint8_t *data, size_t size) {
    offset_ += size;
    while (size > 0) {
        const size_t take = std::min(size, kChunk - buffer_.size());
        buffer_.insert(buffer_.end(), data, data + take);
        data += take;
        size -= take;
        if (buffer_.size() == kChunk)
            Flush();
    }
}

void LzhWriter::Flush() {
    const uint8_t *p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t n = write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("writing the archive");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    buffer_.clear();
}

// The flush comes first because the bytes to be replaced may still be in the buffer, and would
// later be written over the new ones. pwrite does not move the file position, so appending goes on
// at the end.
void LzhWriter::WriteAt(uint64_t offset, const std::vector<uint8_t> &bytes) {
    Flush();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("writing the archive");
        }
        done += static_cast<size_t>(n);
    }
}

// Emptying the buffer first keeps dropped bytes from being written at the new position. The
// truncation matters when what follows is shorter than what was there.
void LzhWriter::Rewind(uint64_t offset) {
    Flush();
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ||
        ftruncate(fd_, static_cast<off_t>(offset)) < 0)
        ThrowErrno("rewinding the archive");
    offset_ = offset;
}

uint32_t LzhWriter::CopyStored(int in_fd, uint64_t size, Crc16 &crc) {
    ReadMember(in_fd, size, crc, [&](const uint8_t *p, size_t n) { Put(p, n); });
    return static_cast<uint32_t>(size);
}

void LzhWriter::AddFile(int in_fd, const MemberInfo &info) {
    struct stat st;
    if (fstat(in_fd, &st) != 0)
        throw InputError(errno, std::generic_category(), "reading a file to pack");
    if (static_cast<uint64_t>(st.st_size) > kMaxMemberSize)
        throw TooLargeError("file too large for an LZH member (4 GiB or more)");

    MemberHeader h = MakeHeader(info, false);
    const uint64_t header_at = offset_;
    const std::vector<uint8_t> provisional = BuildLevel2Header(h);
    Put(provisional.data(), provisional.size());
    const uint64_t data_start = offset_;

    // The size that a stored member would take: compressed output beyond it
    // cannot win.
    const uint64_t limit = static_cast<uint64_t>(st.st_size);
    Crc16 crc;
    uint64_t total = 0;
    bool compressed = false;
    try {
        Lh5Encoder encoder(
            [&](const uint8_t *p, size_t n) {
                Put(p, n);
                // Ends the coding as soon as the output is as long as the input: for a 1000-byte
                // file, at the 1000th coded byte. A tie counts as no gain, and so does any output
                // for an empty file.
                if (offset_ - data_start >= std::max(limit, total))
                    throw NoGain{};
            },
            options_);
        ReadMember(in_fd, limit, crc, [&](const uint8_t *p, size_t n) {
            total += n;
            encoder.Write(p, n);
        });
        encoder.Finish();
        // libarchive 3.6 cannot read -lh5- streams under 8 bytes; they
        // only arise from inputs of a few bytes, which storing costs nothing.
        const uint64_t packed = offset_ - data_start;
        compressed = packed < total && packed >= 8;
    } catch (const NoGain &) {
        compressed = false;
    }

    // After an early stop the total and CRC cover only part of the file, which is harmless because
    // the stored branch works out its own.
    EndMember(h, header_at, data_start, compressed, total, crc.Value(), in_fd, limit);
}

void LzhWriter::EndMember(MemberHeader &h, uint64_t header_at, uint64_t data_at, bool coded,
                          uint64_t original_size, uint16_t crc, int in_fd, uint64_t stored_size) {
    if (coded) {
        h.packed_size = static_cast<uint32_t>(offset_ - data_at);
        h.original_size = static_cast<uint32_t>(original_size);
        h.data_crc = crc;
    } else {
        Rewind(data_at);
        // A fresh CRC is taken because the file is read again and its content may have changed
        // since; the header must describe the bytes stored.
        Crc16 stored_crc;
        const uint32_t size = CopyStored(in_fd, stored_size, stored_crc);
        SetMethod(h, "-lh0-");
        h.packed_size = size;
        h.original_size = size;
        h.data_crc = stored_crc.Value();
    }
    // Comes last, when sizes, CRC and method are final. The new header fits exactly over the
    // provisional one because its length depends only on the name.
    WriteAt(header_at, BuildLevel2Header(h));
}

void LzhWriter::BeginCoded(const MemberInfo &info) {
    coded_ = MakeHeader(info, false);
    coded_header_at_ = offset_;
    const std::vector<uint8_t> provisional = BuildLevel2Header(coded_);
    Put(provisional.data(), provisional.size());
    coded_data_at_ = offset_;
    carry_ = 0;
    carry_bits_ = 0;
}

void LzhWriter::PutCodedPart(const CodedPart &part) {
    if (carry_bits_ == 0) {
        Put(part.bytes.data(), part.bytes.size());
    } else {
        // The part starts inside a byte: every byte is shifted by the bits carried.
        const int keep = carry_bits_;
        const uint32_t mask = (1u << keep) - 1;
        std::vector<uint8_t> shifted(part.bytes.size());
        uint32_t carry = carry_;
        for (size_t i = 0; i < part.bytes.size(); ++i) {
            const uint32_t b = part.bytes[i];
            // With 3 bits 101 carried and the byte 0xCA (11001010), 101 and 11001 give 0xB9, and
            // the low bits 010 are carried on. The number of carried bits stays 3 throughout.
            shifted[i] = static_cast<uint8_t>((carry << (8 - keep)) | (b >> keep));
            carry = b & mask;
        }
        carry_ = carry;
        Put(shifted.data(), shifted.size());
    }
    // Both counts are below 8, so at most 14 bits meet here and at most one byte comes out: 5
    // carried and 6 in the tail write one byte and leave 3.
    carry_ = (carry_ << part.tail_bits) | part.tail;
    carry_bits_ += part.tail_bits;
    if (carry_bits_ >= 8) {
        carry_bits_ -= 8;
        const uint8_t byte = static_cast<uint8_t>(carry_ >> carry_bits_);
        Put(&byte, 1);
        carry_ &= (1u << carry_bits_) - 1;
    }
}

void LzhWriter::EndCoded(int in_fd, uint64_t original_size, uint16_t crc) {
    // The last bits go to the top of the byte with zeros below, so 101 becomes 0xA0. This precedes
    // the size calculation so that the padded byte is counted.
    if (carry_bits_ > 0) {
        const uint8_t byte = static_cast<uint8_t>(carry_ << (8 - carry_bits_));
        Put(&byte, 1);
        carry_bits_ = 0;
    }
    MemberHeader &h = coded_;
    const uint64_t packed = offset_ - coded_data_at_;
    // As in AddFile: stored when coding does not shrink it, or when the stream is under the 8
    // bytes libarchive 3.6 can read.
    EndMember(h, coded_header_at_, coded_data_at_, packed < original_size && packed >= 8,
              original_size, crc, in_fd, original_size);
}

bool LzhWriter::AddCodedWhole(const MemberInfo &info, const CodedPart &part) {
    // A partial last byte takes up a whole one once padded, so this equals the size EndCoded would
    // measure.
    const uint64_t packed = part.bytes.size() + (part.tail_bits > 0 ? 1 : 0);
    if (!(packed < part.size && packed >= 8))
        return false;
    MemberHeader h = MakeHeader(info, false);
    h.packed_size = static_cast<uint32_t>(packed);
    h.original_size = static_cast<uint32_t>(part.size);
    h.data_crc = part.crc;
    const std::vector<uint8_t> header = BuildLevel2Header(h);
    Put(header.data(), header.size());
    Put(part.bytes.data(), part.bytes.size());
    if (part.tail_bits > 0) {
        const uint8_t last = static_cast<uint8_t>(part.tail << (8 - part.tail_bits));
        Put(&last, 1);
    }
    return true;
}

// Goes back to the header, not just the data, so no trace of the member stays and another can
// start at the same offset.
void LzhWriter::AbandonCoded() {
    Rewind(coded_header_at_);
    carry_bits_ = 0;
}

void LzhWriter::AddDirectory(const MemberInfo &info) {
    MemberHeader h = MakeHeader(info, true);
    // A folder has no data, so the sizes and CRC keep their zero defaults and the header is final
    // when first written.
    SetMethod(h, "-lhd-");
    const std::vector<uint8_t> bytes = BuildLevel2Header(h);
    Put(bytes.data(), bytes.size());
}

void LzhWriter::AddSymlink(const MemberInfo &info, const std::string &target) {
    // The target travels inside the member's name, so no data follows the header.
    MemberHeader h = MakeHeader(info, false, target);
    SetMethod(h, "-lhd-");
    const std::vector<uint8_t> bytes = BuildLevel2Header(h);
    Put(bytes.data(), bytes.size());
}

void LzhWriter::CopyRaw(int in_fd, uint64_t offset, uint64_t size) {
    std::vector<uint8_t> chunk(kChunk);
    while (size > 0) {
        const size_t n = ReadAt(in_fd, chunk.data(), std::min<uint64_t>(size, kChunk), offset);
        // Reaching the end of a file sets no errno, so EIO is given explicitly.
        if (n == 0)
            throw InputError(EIO, std::generic_category(), "the archive ended early");
        Put(chunk.data(), n);
        offset += n;
        size -= n;
    }
}

void LzhWriter::Finish() {
    // A zero byte where the next header's size would begin marks the end, which is why
    // BuildLevel2Header avoids sizes with a zero low byte.
    const uint8_t end = 0;
    Put(&end, 1);
    Flush();
}

} // namespace brenvik::lzh
