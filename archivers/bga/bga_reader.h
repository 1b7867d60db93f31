// Reading GZA/BZA archives: a walk over the records (for listing, update and
// the check) and a kit::MemberReader that decodes each member's data as a
// stream. Depends on zlib, libbz2 and the kit's headers only, so that a
// self-extracting stub can link it without libarchive.
#pragma once

#include "bga_record.h"
#include "kit_reader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brenvik::bga {

// Where one record lies and what its header says.
struct Record {
    uint64_t offset = 0;     // of the header
    uint64_t dataOffset = 0; // of the data, right after the names
    RecordHeader header;
    std::string name; // '/'-separated, UTF-8 when decoded, no trailing '/'
    bool nameDecoded = true;
    bool folder = false;

    uint64_t End() const { return dataOffset + header.compressedSize; }
};

// Positioned reads from a file descriptor through one buffer (not owned).
class Source {
public:
    explicit Source(int fd); // throws KitError(kArchiveNotFound) when fstat fails
    // The `size` bytes at `base` of the file, read as if they were all of it (an archive
    // appended to a self-extracting program).
    Source(int fd, uint64_t base, uint64_t size);
    uint64_t size() const { return size_; }
    // Exactly n bytes at `offset`; false when the file ends first.
    bool ReadAt(uint64_t offset, void *buf, size_t n);
    // Up to n bytes at `offset` (0 at the end of the file), through the buffer.
    size_t ReadSome(uint64_t offset, void *buf, size_t n);

private:
    int fd_;
    uint64_t base_ = 0;
    uint64_t size_ = 0;
    std::vector<char> buffer_;
    uint64_t bufferOffset_ = 0;
    size_t bufferFill_ = 0;
};

// Reads the record header at `offset`. Throws KitError: kNotAnArchive when
// `first` and the method tag is not one of ours, else kCorruptArchive for an
// unknown method, a wrong checksum, a name or data running past the end of
// the file. `archive` names the archive in messages.
Record ReadRecord(Source &src, uint64_t offset, bool first, const std::string &archive);

// Every record of the archive, in order (headers only, data not decoded).
std::vector<Record> ReadAllRecords(Source &src, const std::string &archive);

// 1 when the first record is a valid GZIP one, 2 for BZ2, 0 otherwise.
int CheckFirstRecord(int fd);
int CheckFirstRecord(int fd, uint64_t base, uint64_t size);

// The member name of a header: folder and file name joined, decoded (UTF-8 when
// valid, else code page 932), backslashes made '/', trailing '/' removed.
std::string DecodeRecordName(const RecordHeader &h, bool *decoded);

// The member a record describes; a stored record whose two sizes differ comes with its problem
// set (kCorruptArchive).
kit::Member MemberOf(const Record &rec, const std::string &archive);

class Decoder;

class BgaReader : public kit::MemberReader {
public:
    // `fd` is not owned and must stay open; `archive` names it in messages.
    BgaReader(int fd, std::string archive);
    // The archive held in the `size` bytes at `base` of the file.
    BgaReader(int fd, std::string archive, uint64_t base, uint64_t size);
    ~BgaReader() override;

    bool Next(kit::Member &member) override;
    size_t Read(char *buf, size_t n) override;

    // The record Next moved to.
    const Record &Current() const { return current_; }

private:
    void Fail(const std::string &why);
    size_t ReadStored(char *buf, size_t n);
    size_t ReadDecoded(char *buf, size_t n);
    void FinishStream();
    void Fill();

    Source src_;
    std::string archive_;
    uint64_t next_ = 0; // offset of the next record's header
    bool started_ = false;
    bool inMember_ = false;
    Record current_;
    uint64_t inPos_ = 0;    // next compressed byte to read
    uint64_t inLeft_ = 0;   // compressed bytes not yet read
    uint64_t produced_ = 0; // data bytes delivered
    bool done_ = false;     // member verified to its end
    std::unique_ptr<Decoder> gzip_, bzip2_;
    Decoder *decoder_ = nullptr;
    std::vector<char> in_;
    size_t inData_ = 0;  // start of the unread input in in_
    size_t inAvail_ = 0; // input bytes in in_ not yet decoded
};

} // namespace brenvik::bga
