// Writes an LZH archive (level-2 headers) member by member to a seekable
// file descriptor. A member that does not shrink under -lh5- is stored as
// -lh0-. Failures throw InputError (a file to pack cannot be read),
// ShrankError (it ended before the size it had when its packing began),
// std::system_error (the archive cannot be written; errno in code()) or
// TooLargeError (a file of 4 GiB or more, which level-2 size fields cannot
// hold).
#pragma once

#include "crc16.h"
#include "lh5_encoder.h"
#include "lzh_header.h"
#include "lzh_parts.h"

#include <cstdint>
#include <string>
#include <vector>

#include <stdexcept>
#include <system_error>

namespace brenvik::lzh {

class InputError : public std::system_error {
public:
    using std::system_error::system_error;
};

class TooLargeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ShrankError : public std::runtime_error {
public:
    ShrankError() : std::runtime_error("the file shrank while being packed") {}
};

struct MemberInfo {
    std::string path;  // UTF-8, '/' separators, relative
    uint32_t mode = 0; // st_mode: type and permission bits
    int64_t mtime = 0;
};

class LzhWriter {
public:
    // `fd` is written from its current offset; it must be seekable.
    explicit LzhWriter(int fd, Lh5Options options = {});
    ~LzhWriter();
    LzhWriter(const LzhWriter &) = delete;
    LzhWriter &operator=(const LzhWriter &) = delete;

    // Reads `in_fd` from offset 0: the size fstat gives it now, also if it grows meanwhile.
    void AddFile(int in_fd, const MemberInfo &info);
    void AddDirectory(const MemberInfo &info);
    void AddSymlink(const MemberInfo &info, const std::string &target);
    // A file member coded in parts elsewhere (lzh_parts.h): BeginCoded writes its header, each
    // part is joined to the stream in order, and EndCoded completes the header with the size
    // and CRC of the data coded, or stores the file (read again from `in_fd`) when coding did
    // not make it smaller. AbandonCoded drops what was written since BeginCoded.
    void BeginCoded(const MemberInfo &info);
    void PutCodedPart(const CodedPart &part);
    void EndCoded(int in_fd, uint64_t original_size, uint16_t crc);
    void AbandonCoded();
    // A member of one part that coding made smaller: its header is known before its data, so it
    // is written in one go (no header rewritten in place). Returns false, writing nothing, when
    // the member is to be stored; the caller then goes the BeginCoded way.
    bool AddCodedWhole(const MemberInfo &info, const CodedPart &part);
    // `size` bytes of `in_fd` from `offset`, copied unchanged.
    void CopyRaw(int in_fd, uint64_t offset, uint64_t size);
    // Writes the end mark and flushes; the caller syncs and closes the fd.
    void Finish();

private:
    void Put(const uint8_t *data, size_t size);
    void Flush();
    void WriteAt(uint64_t offset, const std::vector<uint8_t> &bytes);
    void Rewind(uint64_t offset);
    uint32_t CopyStored(int in_fd, uint64_t size, Crc16 &crc);
    // Completes the member whose header is at `header_at` and data at `data_at`: as coded
    // (what was written since `data_at`, of `original_size` bytes with `crc`), or, when `coded`
    // is false, its `stored_size` bytes copied from `in_fd` over the coded ones as -lh0-.
    void EndMember(MemberHeader &h, uint64_t header_at, uint64_t data_at, bool coded,
                   uint64_t original_size, uint16_t crc, int in_fd, uint64_t stored_size);

    int fd_;
    Lh5Options options_;
    uint64_t offset_ = 0; // file offset of the next byte, buffered bytes included
    std::vector<uint8_t> buffer_;

    // The member being joined from parts.
    MemberHeader coded_;
    uint64_t coded_header_at_ = 0;
    uint64_t coded_data_at_ = 0;
    uint32_t carry_ = 0; // bits not yet making a whole byte
    int carry_bits_ = 0;
};

} // namespace brenvik::lzh
