// Our own reader of LZH archives (header levels 0 to 3, every method lzh_decode.h decodes), for
// the archives libarchive's LHA reader does not take: LArc's and LHarc 1's methods, -lh4-,
// level-2 headers without their CRC extension, links whose target is missing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "crc16.h"
#include "kit_reader.h"
#include "lzh_decode.h"

namespace brenvik::lzh {

// One member header, checked. Offsets are from the start of the archive (its window).
struct LzhHeader {
    uint64_t offset = 0;     // of the header
    uint64_t dataOffset = 0; // of the member's data
    uint64_t packed = 0, original = 0;
    char method[6] = {};
    std::optional<uint16_t> crc; // of the data; level-0 headers of the oldest tools have none
    int level = 0;
    bool headerCrc = false; // a level-2/3 header that holds its own CRC
    kit::Member member;     // name and attributes as the kit takes them
};

enum class HeaderResult { kMember, kEnd, kDamaged };

class LzhReader : public kit::MemberReader {
public:
    // Throws kit::KitError: kArchiveNotFound (cannot be opened), kNotAnArchive (no member
    // header at the start).
    LzhReader(const std::string &path, std::optional<kit::FileWindow> window);
    ~LzhReader() override;
    LzhReader(const LzhReader &) = delete;
    LzhReader &operator=(const LzhReader &) = delete;

    bool Next(kit::Member &member) override;
    size_t Read(char *buf, size_t n) override;
    uint64_t Consumed() const override { return next_; }

    // The header at `at`; on kDamaged, *why says what is wrong.
    HeaderResult ReadHeader(uint64_t at, LzhHeader *h, std::string *why) const;

private:
    class Source;
    std::string path_; // for messages
    int fd_ = -1;
    uint64_t base_ = 0, size_ = 0;
    uint64_t next_ = 0; // where the next header is
    bool started_ = false;
    bool reading_ = false;
    bool decoding_ = false;
    LzhHeader current_;
    std::optional<Method> method_;
    Crc16 crc_;
    Source *source_ = nullptr;
    Decoder decoder_;
};

// Whether extraction needs our reader: the headers are ours to read (the first at least) and
// one of them holds what libarchive's LHA reader refuses (a method other than -lh0-, -lh5- to
// -lh7- and folders, a level-2 header without its CRC, or a link without its target).
bool NeedsOwnReader(const std::string &path, std::optional<kit::FileWindow> window);

// Whether the first member header reads as LZH with our reader (the check).
bool OwnReaderTakes(const std::string &path);

} // namespace brenvik::lzh
