// The RAR 1.5-4.x member reader: walks the blocks of the first volume and its successors,
// hands out file members, joins members split across volumes, and decodes their data (one
// decoder stream across members of a solid archive), checking each member's CRC-32.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kit_atomic.h"
#include "kit_codes.h"
#include "kit_entry.h"
#include "kit_password.h"
#include "rar4_blocks.h"
#include "rar4_file.h"
#include "rar_crypt.h"
#include "rar_reader.h"
#include "unpacker.h"
#include "volume_names.h"

namespace rar4 {

namespace {

constexpr uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint64_t kMaxLinkTarget = 65536;

[[noreturn]] void Corrupt(const std::string &what) {
    throw kit::KitError(kit::kCorruptArchive, what);
}

bool FileExists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// An encrypted header whose CRC does not match: at the opening, the password is wrong.
class HeaderKeyError : public kit::KitError {
public:
    using kit::KitError::KitError;
};

struct RawBlock {
    BlockHead head;
    std::vector<uint8_t> bytes; // the whole head
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;
    std::optional<FileHead> file; // for file and service headers
};

// Decoders by family, so a solid stream keeps its window and tables between members.
enum class Family { k15, k20, k29 };

std::optional<Family> FamilyOf(uint8_t unpVer) {
    switch (unpVer) {
    case 15:
        return Family::k15;
    case 20:
    case 26:
        return Family::k20;
    case 29:
    case 36:
        return Family::k29;
    default:
        return std::nullopt;
    }
}

class Reader final : public kit::MemberReader, private rar::PackedSource {
public:
    Reader(const std::string &path, uint64_t markerOffset)
        : session_(std::make_unique<kit::PasswordSession>(kit::BaseName(path))) {
        vol_ = std::make_unique<VolumeFile>(path);
        OpenVolumeAt(markerOffset, true);
        firstMain_ = main_;
        solidArchive_ = main_.flags & kMainSolid;
    }

    uint16_t MainFlags() const { return firstMain_.flags; }
    const std::string &Path() const { return vol_->Path(); }

    // Whether the first file header of this volume continues a member of an earlier one.
    bool StartsWithContinuation() {
        const uint64_t saved = pos_;
        bool result = false;
        try {
            RawBlock b;
            while (ReadBlock(b)) {
                if (b.head.type == kEndBlock)
                    break;
                if (b.head.type == kFileBlock) {
                    result = b.file->SplitBefore() ||
                             (b.file->unpVer >= 29 && !(main_.flags & kMainFirstVolume));
                    break;
                }
                pos_ = b.dataOffset + b.dataSize;
            }
        } catch (const kit::KitError &) {
        }
        pos_ = saved;
        return result;
    }

    bool Next(kit::Member &member) override {
        FinishMember();
        if (again_) {
            // The member whose data did not check with the last password, for the next one.
            again_ = false;
            if (vol_->Path() != headerVolume_)
                vol_ = std::make_unique<VolumeFile>(headerVolume_);
            pos_ = headerPos_;
            ended_ = false;
        }
        if (ended_)
            return false;
        RawBlock b;
        for (;;) {
            headerVolume_ = vol_->Path();
            headerPos_ = pos_;
            if (!ReadBlock(b)) {
                // Old volumes end without an end block: go on when the next one is there.
                if ((main_.flags & kMainVolume) && OpenNextVolume(false))
                    continue;
                ended_ = true;
                return false;
            }
            if (b.head.type == kEndBlock) {
                if (b.head.flags & kEndNextVolume) {
                    OpenNextVolume(true);
                    continue;
                }
                ended_ = true;
                return false;
            }
            pos_ = b.dataOffset + b.dataSize;
            if (b.head.type != kFileBlock)
                continue;
            if (b.file->flags & kFileVersion) {
                // An older version (name;N): the current one follows under the plain name. It
                // is still decoded in a solid stream, which goes on through it.
                kit::Member older;
                StartMember(*b.file, b.dataOffset, older);
                FinishMember();
                continue;
            }
            break;
        }
        StartMember(*b.file, b.dataOffset, member);
        return true;
    }

    size_t Read(char *buf, size_t n) override {
        if (!active_ || done_ || n == 0)
            return 0;
        if (problem_ != 0)
            throw kit::KitError(problem_, problemText_);
        if (failed_)
            throw kit::KitError(kit::kCorruptArchive, cur_.name + ": data could not be read");
        try {
            return ReadData(reinterpret_cast<uint8_t *>(buf), n);
        } catch (const kit::KitError &e) {
            Fail();
            if (e.code() != kit::kCancelled && cur_.Encrypted() && passwordUsed_)
                WrongPassword();
            throw kit::KitError(e.code(), cur_.name + ": " + e.what());
        }
    }

private:
    // --- volumes and blocks

    void OpenVolumeAt(uint64_t offset, bool first) {
        uint8_t mark[kHeadSize];
        if (vol_->ReadAt(offset, mark, kHeadSize) != kHeadSize ||
            !std::equal(mark, mark + kHeadSize, kMarker))
            throw kit::KitError(first ? kit::kNotAnArchive : kit::kCorruptArchive,
                                vol_->Path() + ": no RAR 1.5-4.x marker");
        pos_ = offset + kHeadSize;
        RawBlock b;
        if (!ReadBlock(b) || b.head.type != kMainBlock)
            Corrupt(vol_->Path() + ": main header missing");
        main_ = ParseMainHead(b.bytes.data(), b.bytes.size());
        pos_ = b.dataOffset + b.dataSize;
        volumeCount_++;
        encryptedHeaders_ = main_.flags & kMainEncryptedHeaders;
        if (!encryptedHeaders_)
            return;
        // The names are hidden until the password is given: asked now, and right when the next
        // header decrypts to its CRC.
        for (;;) {
            try {
                RawBlock next;
                ReadBlock(next);
                return;
            } catch (const HeaderKeyError &) {
                Reject();
            } catch (const kit::KitError &e) {
                if (e.code() == kit::kCancelled || e.code() == kit::kEncrypted)
                    throw kit::KitError(e.code(),
                                        vol_->Path() +
                                            ": the archive's headers are encrypted: " + e.what());
                throw;
            }
        }
    }

    // --- passwords

    // The keys of the password for `salt` (null: none), asked for when none is known yet.
    const rar::Rar3Keys &KeysFor(std::unique_ptr<rar::Rar3Keys> &slot, const uint8_t *salt) {
        const char *pw;
        if (session_->Get(&pw) != kit::PasswordAnswer::kGiven)
            session_->ThrowRefusal();
        if (!slot || !slot->Matches(salt))
            slot = std::make_unique<rar::Rar3Keys>(pw, std::strlen(pw), salt);
        return *slot;
    }

    void Reject() {
        session_->Reject();
        dataKeys_.reset();
        headKeys_.reset();
    }

    // An encrypted member that does not decode or check was read with a wrong password (there
    // is no check value before its data): asked again, and the member given again from Next;
    // a solid one cannot be read again, as the stream has gone past it.
    void WrongPassword() {
        if (encryptedHeaders_)
            return; // the headers proved the password: this is damage
        Reject();
        if (session_->Last() == kit::PasswordAnswer::kExhausted)
            session_->ThrowRefusal();
        if (solidMember_)
            throw kit::KitError(kit::kEncrypted, cur_.name + ": wrong password");
        again_ = true;
        throw kit::WrongPassword(cur_.name);
    }

    std::string VolumeCandidate(const std::string &path, bool primary) const {
        const bool part = (firstMain_.flags & kMainNewNumbering) != 0;
        return rar::NextVolumeName(path, part == primary ? rar::VolumeScheme::kParts
                                                         : rar::VolumeScheme::kOld);
    }

    // Opens the volume after the current one. Without it: false, or when `required`, a
    // damaged-archive error naming the file.
    bool OpenNextVolume(bool required) {
        const std::string primary = VolumeCandidate(vol_->Path(), true);
        const std::string other = VolumeCandidate(vol_->Path(), false);
        std::string path;
        if (!primary.empty() && FileExists(primary))
            path = primary;
        else if (!other.empty() && FileExists(other))
            path = other;
        if (path.empty()) {
            if (required)
                Corrupt("missing volume " + (primary.empty() ? other : primary));
            return false;
        }
        if (volumeCount_ > 100000)
            Corrupt(vol_->Path() + ": too many volumes");
        vol_ = std::make_unique<VolumeFile>(path);
        OpenVolumeAt(0, false);
        return true;
    }

    // Reads the block at pos_ (head checked, sizes bounded by the file); false at the end of
    // the file. pos_ stays at the block.
    bool ReadBlock(RawBlock &b) {
        const uint64_t size = vol_->Size();
        if (pos_ >= size)
            return false;
        uint8_t head[kHeadSize];
        if (size - pos_ < kHeadSize || vol_->ReadAt(pos_, head, kHeadSize) != kHeadSize)
            Corrupt(vol_->Path() + ": truncated block header");
        uint64_t stored = 0; // bytes the head takes in the file
        if (encryptedHeaders_) {
            ReadEncryptedHead(b, size);
            stored = 8 + ((uint64_t(b.head.size) + 15) & ~uint64_t(15));
        } else {
            b.head = ParseBlockHead(head);
            if (b.head.size < kHeadSize)
                Corrupt(vol_->Path() + ": bad block header size");
            if (b.head.size > size - pos_)
                Corrupt(vol_->Path() + ": truncated block header");
            b.bytes.resize(b.head.size);
            if (vol_->ReadAt(pos_, b.bytes.data(), b.bytes.size()) != b.bytes.size())
                Corrupt(vol_->Path() + ": truncated block header");
            stored = b.head.size;
        }
        size_t covered = 0;
        b.file.reset();
        if (b.head.type == kFileBlock || b.head.type == kNewSubBlock) {
            b.file = ParseFileHead(b.bytes.data(), b.bytes.size());
            covered = b.file->commentOffset;
        } else if (b.head.type == kMainBlock) {
            covered = ParseMainHead(b.bytes.data(), b.bytes.size()).commentOffset;
        }
        // Old AV and signature blocks carry no proper CRC.
        if (b.head.type != kAvBlock && b.head.type != kSignBlock &&
            !HeadCrcMatches(b.bytes.data(), b.bytes.size(), covered) && !OwnerCrcMatches(b)) {
            if (encryptedHeaders_)
                throw HeaderKeyError(kit::kCorruptArchive,
                                     vol_->Path() + ": header CRC mismatch (or a wrong password)");
            Corrupt(vol_->Path() + ": header CRC mismatch");
        }
        b.dataOffset = pos_ + stored;
        b.dataSize = BlockDataSize(b.bytes.data(), b.bytes.size());
        if (b.dataSize > size - b.dataOffset)
            Corrupt(vol_->Path() + ": block data runs past the end of the file");
        return true;
    }

    // A RAR 2.x Unix owner sub-block: its CRC goes on over the names in its data.
    // (Called before the block's data size is checked: it bounds what it reads itself.)
    bool OwnerCrcMatches(const RawBlock &b) {
        const size_t n = OwnerNamesAfterHead(b.bytes.data(), b.bytes.size());
        const uint64_t at = pos_ + b.bytes.size();
        if (n == 0 || n > BlockDataSize(b.bytes.data(), b.bytes.size()) || n > vol_->Size() - at)
            return false;
        std::vector<uint8_t> names(n); // at most 128 KiB, and within the file
        if (vol_->ReadAt(at, names.data(), n) != n)
            return false;
        return OwnerHeadCrcMatches(b.bytes.data(), b.bytes.size(), names.data(), n);
    }

    // A head of an archive whose headers are encrypted: an 8-byte salt, then the head in
    // AES-128-CBC, padded to whole 16-byte blocks.
    void ReadEncryptedHead(RawBlock &b, uint64_t size) {
        uint8_t salt[8], first[16], plain[16];
        if (size - pos_ < 24 || vol_->ReadAt(pos_, salt, 8) != 8 ||
            vol_->ReadAt(pos_ + 8, first, 16) != 16)
            Corrupt(vol_->Path() + ": truncated block header");
        const rar::Rar3Keys &k = KeysFor(headKeys_, salt);
        rar::DecryptCbc(k.Key(), 16, k.Iv(), first, 16, plain);
        b.head = ParseBlockHead(plain);
        if (b.head.size < kHeadSize)
            throw HeaderKeyError(kit::kCorruptArchive,
                                 vol_->Path() + ": bad block header size (or a wrong password)");
        const uint64_t padded = (uint64_t(b.head.size) + 15) & ~uint64_t(15);
        if (padded > size - pos_ - 8)
            throw HeaderKeyError(kit::kCorruptArchive,
                                 vol_->Path() + ": truncated block header (or a wrong password)");
        b.bytes.resize(size_t(padded));
        if (vol_->ReadAt(pos_ + 8, b.bytes.data(), b.bytes.size()) != b.bytes.size())
            Corrupt(vol_->Path() + ": truncated block header");
        rar::DecryptCbc(k.Key(), 16, k.Iv(), b.bytes.data(), b.bytes.size(), b.bytes.data());
        b.bytes.resize(b.head.size);
    }

    // --- members

    void StartMember(const FileHead &fh, uint64_t dataOffset, kit::Member &m) {
        cur_ = fh;
        active_ = true;
        done_ = false;
        failed_ = false;
        problem_ = 0;
        problemText_.clear();
        produced_ = 0;
        crc_ = 0;
        finalCrc_ = fh.fileCrc;
        partOffset_ = dataOffset;
        partRemaining_ = fh.packSize;
        splitAfter_ = fh.SplitAfter();
        unpacker_ = nullptr;
        decrypt_.reset();
        needKey_ = fh.Encrypted();
        passwordUsed_ = false;

        m = kit::Member{};
        m.name = fh.name;
        m.nameDecoded = fh.nameDecoded;
        m.mtime = fh.mtime;
        m.atime = fh.atime;
        const bool unixHost = fh.hostOs == kUnix || fh.hostOs == kBeOs;
        if (unixHost) {
            m.mode = fh.attr & 07777;
        } else {
            m.dosAttributes = fh.attr & 0xFFFF;
        }
        const uint32_t fileType = fh.attr & 0xF000;
        if (fh.Directory() || (unixHost && fileType == 0x4000) || (!unixHost && (fh.attr & 0x10))) {
            m.type = kit::MemberType::kFolder;
        } else if (unixHost && fileType == 0xA000) {
            m.type = kit::MemberType::kSymlink;
        } else {
            m.type = kit::MemberType::kFile;
            m.size = fh.unpSize;
        }

        // An empty member with no packed data has nothing to decode, whatever its method.
        const bool decodes = !fh.Stored() && m.type != kit::MemberType::kFolder &&
                             !(fh.unpSize == 0 && fh.packSize == 0 && !fh.SplitAfter());
        // In a solid archive every packed member is part of the stream (skipped ones are
        // decoded and dropped); those with the solid flag go on from the previous one's state.
        // (RAR 1.5 archives mark solidity in the main header only.)
        solidMember_ = solidArchive_ && decodes;
        continues_ = solidMember_ && ((fh.flags & kFileSolid) || fh.unpVer < 20);
        if (solidMember_ && !continues_)
            solidBroken_ = 0; // the stream starts afresh here
        if (fh.SplitBefore()) {
            SetProblem(kit::kCorruptArchive, fh.name + ": begins in an earlier volume");
        } else if (fh.Encrypted() && fh.unpVer < 29) {
            // Still "encrypted" to the user: without the password nothing could come out.
            SetProblem(kit::kEncrypted,
                       "encrypted with the cipher of RAR " + std::to_string(fh.unpVer / 10) + "." +
                           std::to_string(fh.unpVer % 10) + ", which is not read here");
        } else if (decodes && !FamilyOf(fh.unpVer)) {
            SetProblem(kit::kUnsupportedFormat,
                       fh.name + ": unknown RAR version " + std::to_string(fh.unpVer));
        } else if (decodes && (fh.method < 0x30 || fh.method > 0x35)) {
            SetProblem(kit::kUnsupportedFormat, fh.name + ": unknown packing method");
        } else if (continues_ && solidBroken_ != 0) {
            SetProblem(solidBroken_, fh.name + ": cannot be decoded, an earlier member of "
                                               "this solid archive could not be");
        }
        // A solid stream cannot go on past a member it cannot decode.
        if (problem_ != 0 && solidArchive_ && decodes && solidBroken_ == 0)
            solidBroken_ = problem_;
        if (problem_ != 0) {
            m.problem = problem_;
            m.problemText = problemText_;
            return;
        }
        if (decodes)
            PrepareDecoder();
        if (problem_ != 0) {
            m.problem = problem_;
            m.problemText = problemText_;
            return;
        }
        if (m.type == kit::MemberType::kSymlink) {
            try {
                if (fh.unpSize > kMaxLinkTarget)
                    Corrupt(fh.name + ": link target too long");
                std::string target(size_t(fh.unpSize), '\0');
                size_t got = 0;
                while (got < target.size()) {
                    const size_t k = ReadData(reinterpret_cast<uint8_t *>(target.data()) + got,
                                              target.size() - got);
                    got += k;
                }
                ReadData(nullptr, 0); // verifies an empty target too
                m.linkTarget = target;
            } catch (const kit::KitError &e) {
                Fail();
                SetProblem(e.code(), e.what());
                m.problem = problem_;
                m.problemText = problemText_;
            }
        }
        // Only the member is refused: its data stays part of a solid stream.
        if (!fh.nameProblem.empty() && m.problem == 0) {
            m.problem = kit::kMemberRefused;
            m.problemText = fh.nameProblem;
        }
    }

    void SetProblem(int32_t code, const std::string &text) {
        problem_ = code;
        problemText_ = text;
    }

    // The member cannot be read on; in a solid stream the members after it cannot either, and
    // they are told why in the same terms.
    void Fail(int32_t code = kit::kCorruptArchive) {
        failed_ = true;
        if (solidMember_ && solidBroken_ == 0)
            solidBroken_ = code;
    }

    void PrepareDecoder() {
        const Family family = *FamilyOf(cur_.unpVer);
        const size_t window = cur_.WindowSize();
        try {
            auto &slot = decoders_[family];
            if (!slot.unpacker || slot.window < window) {
                const size_t w = std::max(window, slot.window);
                slot.unpacker.reset();
                slot.started = false;
                switch (family) {
                case Family::k15:
                    slot.unpacker = rar::MakeUnpacker15(w);
                    break;
                case Family::k20:
                    slot.unpacker = rar::MakeUnpacker20(w);
                    break;
                case Family::k29:
                    slot.unpacker = rar::MakeUnpacker29(w);
                    break;
                }
                slot.window = w;
            }
            unpacker_ = slot.unpacker.get();
            const bool solid = continues_ && slot.started && lastFamily_ == family;
            lastFamily_ = family;
            slot.started = true;
            unpacker_->Begin(*this, cur_.unpSize, solid);
        } catch (const kit::KitError &e) {
            Fail(e.code());
            SetProblem(e.code(), cur_.name + ": " + e.what());
        } catch (const std::bad_alloc &) {
            Fail(kit::kUnsupportedFormat);
            SetProblem(kit::kUnsupportedFormat,
                       cur_.name + ": not enough memory for its dictionary");
        }
    }

    // Decoded bytes of the current member; the call that reaches the end checks the CRC.
    size_t ReadData(uint8_t *buf, size_t n) {
        const uint64_t left = cur_.unpSize - produced_;
        if (left == 0 || n == 0) {
            if (left == 0 && !done_)
                Verify();
            return 0;
        }
        const size_t want = size_t(std::min<uint64_t>(n, left));
        const size_t got = cur_.Stored() ? ReadPacked(buf, want) : unpacker_->Read(buf, want);
        if (got == 0)
            Corrupt("data ends early");
        crc_ = uint32_t(crc32(crc_, buf, uInt(got)));
        produced_ += got;
        if (produced_ == cur_.unpSize)
            Verify();
        return got;
    }

    void Verify() {
        done_ = true;
        if (crc_ != finalCrc_)
            Corrupt("CRC error");
    }

    // Leaves the current member: solid members are decoded and dropped, else the rest of its
    // packed data is skipped (in later volumes too).
    void FinishMember() {
        if (!active_)
            return;
        active_ = false;
        if (solidMember_ && problem_ == 0 && !failed_ && !done_) {
            uint8_t scratch[16384];
            try {
                while (ReadData(scratch, sizeof scratch) > 0) {
                }
            } catch (const kit::KitError &e) {
                Fail();
                // A solid stream needs the members before the one wanted: a Cancel at their
                // password ends the job.
                if (e.code() == kit::kCancelled)
                    throw;
            }
        }
        partRemaining_ = 0;
        while (splitAfter_)
            AdvancePart();
    }

    // Moves to the continuation of the current member in the next volume.
    void AdvancePart() {
        OpenNextVolume(true);
        RawBlock b;
        for (;;) {
            if (!ReadBlock(b) || b.head.type == kEndBlock)
                Corrupt(vol_->Path() + ": does not continue " + cur_.name);
            pos_ = b.dataOffset + b.dataSize;
            if (b.head.type == kFileBlock)
                break;
        }
        const FileHead &fh = *b.file;
        if (!fh.SplitBefore() || fh.rawName != cur_.rawName)
            Corrupt(vol_->Path() + ": does not continue " + cur_.name);
        partOffset_ = b.dataOffset;
        partRemaining_ = fh.packSize;
        splitAfter_ = fh.SplitAfter();
        finalCrc_ = fh.fileCrc; // the last part holds the whole member's CRC
    }

    // The decoders' packed data: decrypted, for an encrypted member, with the password asked
    // for when its data is first needed.
    size_t ReadPacked(uint8_t *buf, size_t n) override {
        if (needKey_) {
            const rar::Rar3Keys &k = KeysFor(dataKeys_, cur_.hasSalt ? cur_.salt : nullptr);
            decrypt_ = std::make_unique<rar::DecryptingSource>(raw_, k.Key(), 16, k.Iv());
            needKey_ = false;
            passwordUsed_ = true;
        }
        return decrypt_ ? decrypt_->ReadPacked(buf, n) : ReadRaw(buf, n);
    }

    size_t ReadRaw(uint8_t *buf, size_t n) {
        while (partRemaining_ == 0) {
            if (!splitAfter_)
                return 0;
            AdvancePart();
        }
        const size_t want = size_t(std::min<uint64_t>(n, partRemaining_));
        const size_t got = vol_->ReadAt(partOffset_, buf, want);
        if (got == 0)
            Corrupt(vol_->Path() + ": truncated member data");
        partOffset_ += got;
        partRemaining_ -= got;
        return got;
    }

    struct DecoderSlot {
        std::unique_ptr<rar::Unpacker> unpacker;
        size_t window = 0;
        bool started = false;
    };

    std::unique_ptr<VolumeFile> vol_;
    uint64_t pos_ = 0; // next block in the current volume
    MainHead main_, firstMain_;
    uint64_t volumeCount_ = 0;
    bool solidArchive_ = false;
    bool ended_ = false;

    FileHead cur_;
    bool active_ = false, done_ = false, failed_ = false, solidMember_ = false, continues_ = false;
    int32_t problem_ = 0;
    std::string problemText_;
    uint64_t produced_ = 0;
    uint32_t crc_ = 0, finalCrc_ = 0;
    uint64_t partOffset_ = 0, partRemaining_ = 0;
    bool splitAfter_ = false;

    std::map<Family, DecoderSlot> decoders_;
    rar::Unpacker *unpacker_ = nullptr;
    std::optional<Family> lastFamily_;
    int32_t solidBroken_ = 0;

    // Encryption: the archive's password, the keys of its salts, the current member's data
    // decrypted, and the header of the member to give again after a wrong password.
    std::unique_ptr<kit::PasswordSession> session_;
    std::unique_ptr<rar::Rar3Keys> dataKeys_, headKeys_;
    struct Raw : rar::PackedSource {
        Reader *reader;
        explicit Raw(Reader *r) : reader(r) {}
        size_t ReadPacked(uint8_t *buf, size_t n) override { return reader->ReadRaw(buf, n); }
    } raw_{this};
    std::unique_ptr<rar::DecryptingSource> decrypt_;
    bool encryptedHeaders_ = false, needKey_ = false, passwordUsed_ = false, again_ = false;
    std::string headerVolume_;
    uint64_t headerPos_ = 0;
};

} // namespace

} // namespace rar4

namespace rar {

OpenedArchive OpenRar4(const std::string &path, uint64_t markerOffset) {
    auto reader = std::make_unique<rar4::Reader>(path, markerOffset);
    OpenedArchive out;
    const uint16_t flags = reader->MainFlags();
    out.isVolume = flags & rar4::kMainVolume;
    if (out.isVolume) {
        out.isFirstVolume = (flags & rar4::kMainFirstVolume) || !reader->StartsWithContinuation();
        if (!out.isFirstVolume) {
            const bool part = flags & rar4::kMainNewNumbering;
            out.firstVolumePath =
                FirstVolumeName(path, part ? VolumeScheme::kParts : VolumeScheme::kOld);
            if (out.firstVolumePath.empty())
                out.firstVolumePath =
                    FirstVolumeName(path, part ? VolumeScheme::kOld : VolumeScheme::kParts);
        }
    }
    out.reader = std::move(reader);
    return out;
}

} // namespace rar
