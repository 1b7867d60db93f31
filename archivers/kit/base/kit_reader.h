// Members from any archive reader. The kit's extraction, listing and testing take members
// through this interface, so each of its rules holds for every format: libarchive is one
// reader, our own decoders (ARJ, GZA/BZA, RAR, the self-extracting stub) are others.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kit {

// A stretch of a file read as if it were the whole file: an archive appended to a
// self-extracting program.
struct FileWindow {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// kFileCopy: a regular file whose bytes are those of an earlier member, named by `linkTarget`
// (RAR5's file copies); the reader delivers no data for it and the kit copies the file it
// extracted for that member in the same call.
enum class MemberType { kFile, kFolder, kSymlink, kHardlink, kOther, kFileCopy };

struct MemberTime {
    int64_t sec = 0;
    int32_t nsec = 0;
    bool set = false;
};

struct Member {
    // '/'-separated, as stored (no checks applied yet). UTF-8: the reader honours the format's
    // own encoding marker, else applies DecodeMemberName (UTF-8 when valid, else CP932).
    std::string name;
    // False when the stored bytes are in no encoding the reader knows; `name` then holds the
    // raw bytes and the kit refuses the member.
    bool nameDecoded = true;
    MemberType type = MemberType::kFile;
    // Declared size of the data. The kit compares it with the bytes Read delivers: a shortfall
    // or an excess is a damaged member.
    std::optional<uint64_t> size;
    MemberTime mtime;
    MemberTime atime;
    // Unix permission bits (07777) when the archive holds them; the kit masks them. Without
    // them, a file whose DOS attributes say read-only gets no write permission.
    std::optional<uint32_t> mode;
    // DOS attributes when the archive holds them (0x01 read-only, 0x02 hidden, 0x10 folder).
    std::optional<uint32_t> dosAttributes;
    // Symlink target as stored, or for a hard link or a file copy the name of the member it
    // repeats.
    std::string linkTarget;
    // Non-zero when this member cannot be extracted at all (kEncrypted, kUnsupportedFormat,
    // kCorruptArchive) and `problemText` says why; the kit notes it, writes nothing for it and
    // goes on with the next member.
    int32_t problem = 0;
    std::string problemText;
};

// One pass over an archive's members, in archive order.
class MemberReader {
public:
    virtual ~MemberReader() = default;

    // Moves to the next member and describes it; false at the end of the archive. Data of the
    // previous member that was not read is skipped (or decoded and dropped, for solid archives).
    // Throws KitError when the archive cannot be read on: kNotAnArchive before the first
    // member, kCorruptArchive (or kEncrypted, kUnsupportedFormat) later.
    virtual bool Next(Member &member) = 0;

    // Reads up to `n` bytes of the current member's data into `buf`; 0 at its end. The read
    // that reaches the end verifies the member (CRC or hash) and throws KitError
    // (kCorruptArchive, with the reason) on a mismatch or a truncation, and kEncrypted or
    // kUnsupportedFormat where the data cannot be decoded. After a throw from Read, Next may be
    // called again: it moves on when the archive's structure allows it, else it throws.
    virtual size_t Read(char *buf, size_t n) = 0;

    // Optional, for readers that hold the decoded data in a buffer of their own (libarchive):
    // points `*data` at up to `max` bytes of the current member's data, valid until the next
    // call, with Read's verification and errors; 0 at its end. Spares the kit a copy of every
    // byte of a large member. The default says the reader has no such buffer (kNoPeek): the kit
    // then uses Read.
    static constexpr size_t kNoPeek = static_cast<size_t>(-1);
    virtual size_t Peek(const char **data, size_t max) {
        (void)data;
        (void)max;
        return kNoPeek;
    }
    // Bytes of the archive file read so far, for progress against its size; 0 when unknown.
    virtual uint64_t Consumed() const { return 0; }
};

} // namespace kit
