// The members of an ARJ archive for the kit: main header (behind a stub too), file headers,
// data decoded and CRC-checked part by part, and the volumes of a multi-volume set followed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arj_decoder.h"
#include "arj_volume.h"
#include "kit_charset.h"
#include "kit_password.h"
#include "kit_reader.h"

namespace arj {

// A garbled part's data: each byte XORed with the password's bytes in turn, each plus the
// header's password modifier.
class GarbledSource : public ByteSource {
public:
    void Reset(ByteSource *inner, const char *password, size_t length, uint8_t modifier) {
        inner_ = inner;
        password_ = password;
        length_ = length;
        modifier_ = modifier;
        at_ = 0;
    }
    size_t Pull(uint8_t *buf, size_t n) override;

private:
    ByteSource *inner_ = nullptr;
    const char *password_ = nullptr;
    size_t length_ = 0, at_ = 0;
    uint8_t modifier_ = 0;
};

class Reader : public kit::MemberReader {
public:
    // Opens the archive and every volume after it (x.a01, x.a02 ... beside it). Throws
    // kit::KitError: kArchiveNotFound (cannot be read), kNotAnArchive (no main header),
    // kCorruptArchive (damaged main header, or a volume of the set missing: named).
    explicit Reader(const std::string &path);
    ~Reader() override;

    bool Next(kit::Member &member) override;
    // Errors name what is wrong, not the member (the caller knows it).
    size_t Read(char *buf, size_t n) override;

    size_t Volumes() const { return volumes_.size(); }

private:
    struct Part {
        size_t volume = 0;
        uint64_t dataOffset = 0;
        uint32_t compressed = 0, original = 0, crc = 0;
        uint8_t method = 0;
        bool garbled = false;
        uint8_t modifier = 0;
    };
    const VolumeFile &Volume(size_t index);
    uint64_t FirstHeaderOf(size_t volume);
    // Adds the parts of the current member found at the start of the following volumes; `start`
    // is where its first part begins in the member.
    void CollectContinuations(const std::string &rawName, uint64_t start);
    [[noreturn]] void Damaged(const std::string &what) const;
    void JudgeNames();
    void WrongPasswordIfGarbled(const Part &p);

    std::vector<std::string> volumes_;
    std::unique_ptr<VolumeFile> open_; // the one volume file kept open
    size_t openIndex_ = 0;
    std::vector<uint64_t> firstHeader_; // per volume: offset of the first file header
    kit::NameCharset charset_ = kit::NameCharset::kUtf8; // of all the names, judged at the start

    size_t volume_ = 0; // where the next header is read
    uint64_t offset_ = 0;
    bool broken_ = false; // the next header's place is unknown

    std::string name_; // current member, for messages
    std::vector<Part> parts_;
    size_t part_ = 0;
    bool reading_ = false; // current member has data still to deliver
    bool started_ = false; // parts_[part_] handed to the decoder
    uint32_t crc_ = 0;
    RangeSource source_;
    Decoder decoder_;
    // Garbled members: the archive's password, the member to give again after a wrong one.
    std::unique_ptr<kit::PasswordSession> session_;
    GarbledSource garbled_;
    bool passwordUsed_ = false;
    size_t memberVolume_ = 0;
    uint64_t memberOffset_ = 0;
    bool again_ = false;
};

} // namespace arj
