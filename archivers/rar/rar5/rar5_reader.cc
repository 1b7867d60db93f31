// The RAR5 member reader: walks the blocks of a volume set, hands out files, folders and links,
// joins members split across volumes and checks each member's CRC-32 and BLAKE2sp.
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "blake2sp.h"
#include "kit_atomic.h"
#include "kit_charset.h"
#include "kit_codes.h"
#include "kit_entry.h"
#include "rar5_format.h"
#include "rar_crypt.h"
#include "reader/rar_reader.h"
#include "reader/volume_names.h"
#include "unpack/unpack50.h"

namespace rar {
namespace {

using namespace rar5;

// Also serves as the version rank of a name without a version in ScanVersions, where it outranks
// any smaller number.
constexpr uint64_t kUnknownSize = ~uint64_t(0);
constexpr uint64_t kMaxDictionary = uint64_t(64) << 30; // the most any RAR version writes

class Rar5Reader;

// The keys of an archive whose headers are encrypted: the password is asked for at once (the
// names are hidden until it is given) and tried against the check value, or where there is none
// against the next header.
std::unique_ptr<Rar5Keys> UnlockHeaders(kit::PasswordSession &session, const CryptHeader &c,
                                        const Volume &v, uint64_t next) {
    if (c.HasCheck() && !Rar5CheckRecordIntact(c.check.data()))
        throw kit::KitError(kit::kCorruptArchive, v.path + ": damaged password check");
    for (;;) {
        const char *pw;
        if (session.Get(&pw) != kit::PasswordAnswer::kGiven) {
            try {
                session.ThrowRefusal();
            } catch (const kit::KitError &e) {
                throw kit::KitError(e.code(),
                                    v.path + ": the archive's headers are encrypted: " + e.what());
            }
        }
        auto keys = std::make_unique<Rar5Keys>(pw, std::strlen(pw), c.salt.data(), c.log2Count);
        bool right;
        if (c.HasCheck()) {
            right = std::memcmp(keys->Check(), c.check.data(), 8) == 0;
        } else {
            try {
                right = ReadBlock(v, next, keys->Key()).type == kMain;
            } catch (const kit::KitError &) {
                right = false;
            }
        }
        if (right)
            return keys;
        session.Reject();
    }
}

size_t PRead(const Volume &v, uint8_t *buf, size_t n, uint64_t offset) {
    for (;;) {
        ssize_t r = pread(v.fd, buf, n, off_t(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw kit::KitError(kit::kArchiveNotFound,
                                v.path + ": cannot read: " + kit::ErrnoText(errno));
        if (r == 0 && n > 0)
            throw kit::KitError(kit::kCorruptArchive, v.path + ": truncated");
        return size_t(r);
    }
}

// The packed data of the current member, followed into the next volumes while its header says
// it goes on there.
class MemberData : public PackedSource {
public:
    MemberData(Rar5Reader &r, size_t vol, const Block &b)
        : reader_(r), vol_(vol), offset_(b.dataOffset), remaining_(b.dataSize),
          splitAfter_(b.flags & kSplitAfter) {}
    size_t ReadPacked(uint8_t *buf, size_t n) override;
    void SkipRest();
    FileHeader *lastHeader = nullptr; // the header of the part read last (its checks count)

private:
    void Advance();
    Rar5Reader &reader_;
    size_t vol_;
    uint64_t offset_, remaining_;
    bool splitAfter_;
    FileHeader partHeader_;
};

class Rar5Reader final : public kit::MemberReader {
public:
    Rar5Reader(Volume first, uint64_t firstBlock, MainHeader main,
               std::unique_ptr<kit::PasswordSession> session, std::unique_ptr<Rar5Keys> headKeys)
        : main_(main), session_(std::move(session)), headKeys_(std::move(headKeys)) {
        vols_.push_back(std::move(first));
        at_ = firstBlock;
        ScanVersions();
    }
    ~Rar5Reader() override {
        for (auto &v : vols_)
            if (v.fd >= 0)
                close(v.fd);
    }

    bool Next(kit::Member &m) override {
        FinishCurrent();
        for (;;) {
            if (ended_)
                return false;
            const Volume &v = vols_[vol_];
            if (at_ >= v.size) { // no end-of-archive block: the archive simply stops here
                ended_ = true;
                return false;
            }
            Block b = ReadBlock(v, at_, HeadKey());
            at_ = b.End();
            if (b.type == kCrypt)
                throw kit::KitError(kit::kCorruptArchive,
                                    v.path + ": an encryption header among the headers");
            if (b.type == kEnd) {
                Fields f{b.head.data(), b.extraAt, b.fieldsAt};
                uint64_t flags = f.Vint();
                if (!f.bad && (flags & 1)) {
                    vol_ = OpenVolumeAfter(vol_);
                    at_ = volStart_[vol_];
                    continue;
                }
                ended_ = true;
                return false;
            }
            if (b.type != kFile || (b.flags & kSplitBefore))
                continue; // service data, blocks unknown here, the tail of a member not begun
            if (Setup(b, m))
                return true;
            FinishCurrent();
        }
    }

    size_t Read(char *buf, size_t n) override {
        Current &c = cur_;
        // Folders, links, refused members and members already read to the end or failed all yield
        // 0 bytes.
        if (!c.active || !c.isFile || c.problem || c.verified)
            return 0;
        // Output is cut at the declared size: with 100 bytes declared, 90 delivered and room for
        // 64, at most 10 are asked for.
        size_t cap = n;
        if (c.size != kUnknownSize)
            cap = size_t(std::min<uint64_t>(n, c.size - c.delivered));
        size_t got = 0;
        if (cap > 0) {
            try {
                got = Pull(reinterpret_cast<uint8_t *>(buf), cap);
            } catch (const kit::KitError &e) {
                // Marking the member verified stops further reads and keeps FinishCurrent from
                // draining a broken decoder. The reason is passed to BreakStream so that later
                // solid members can report it.
                c.failed = true;
                c.verified = true;
                if (c.usesStream)
                    BreakStream(e.code(), e.what());
                throw;
            }
        }
        if (got > 0) {
            c.crc = uint32_t(crc32(c.crc, reinterpret_cast<const Bytef *>(buf), uInt(got)));
            if (c.header.hasHash)
                c.blake.Update(reinterpret_cast<const uint8_t *>(buf), got);
            c.delivered += got;
        }
        // The end is either the declared size or a source that returns nothing. An empty member
        // has cap 0 and is verified on its first read; a call with n = 0 does not end a member
        // that still has data due.
        bool atEnd = (c.size != kUnknownSize && c.delivered == c.size) || (got == 0 && cap > 0);
        // A mismatch throws from the same call that filled buf with the last bytes, so the caller
        // learns of it instead of getting a count.
        if (atEnd)
            Verify();
        return got;
    }

    const std::vector<Volume> &Volumes() const { return vols_; }
    // The key every header after a volume's first block is encrypted with, or null.
    const uint8_t *HeadKey() const { return headKeys_ ? headKeys_->Key() : nullptr; }

    // Opens the volume after `index` (once), checking that it belongs to the set in order.
    size_t OpenVolumeAfter(size_t index) {
        if (index + 1 < vols_.size())
            return index + 1;
        // RAR 5 has no flag for the naming: the name tells, parts where it fits.
        std::string name = NextVolumeName(vols_[index].path, VolumeScheme::kParts);
        if (name.empty())
            name = NextVolumeName(vols_[index].path, VolumeScheme::kOld);
        Volume v;
        v.path = name;
        v.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st;
        if (v.fd < 0 || fstat(v.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (v.fd >= 0)
                close(v.fd);
            throw kit::KitError(kit::kCorruptArchive, "missing volume " + name +
                                                          " (the set goes on after " +
                                                          vols_[index].path + ")");
        }
        v.size = uint64_t(st.st_size);
        struct Guard {
            int fd;
            ~Guard() {
                if (fd >= 0)
                    close(fd);
            }
        } guard{v.fd};
        uint8_t sig[8] = {};
        if (v.size < 8 || pread(v.fd, sig, 8, 0) != 8 || !std::equal(sig, sig + 8, kSignature))
            throw kit::KitError(kit::kCorruptArchive, name + " is not a RAR5 volume");
        Block b = ReadBlock(v, 8);
        if (b.type == kCrypt) {
            // Every volume of a set opens with its own encryption header; the password is the
            // set's, its keys derived again where the salt differs.
            CryptHeader c = ParseCryptHeader(b, name);
            if (!headKeys_ || !headKeys_->Matches(c.salt.data(), c.log2Count))
                headKeys_ = UnlockHeaders(*session_, c, v, b.End());
            b = ReadBlock(v, b.End(), HeadKey());
        } else if (headKeys_) {
            throw kit::KitError(kit::kCorruptArchive,
                                name + ": headers not encrypted as in " + vols_[0].path);
        }
        if (b.type != kMain)
            throw kit::KitError(kit::kCorruptArchive, name + ": no archive header");
        MainHeader mh = ParseMainHeader(b);
        if (!mh.IsVolume() || mh.volumeNumber != vols_.size())
            throw kit::KitError(kit::kCorruptArchive,
                                name + " is not the next volume of " + vols_[0].path);
        guard.fd = -1;
        vols_.push_back(v); // owns the descriptor from here on
        volStart_.resize(vols_.size());
        volStart_.back() = b.End();
        return vols_.size() - 1;
    }

    // Called by MemberData after each further part, so that Next resumes behind the part read last
    // and in its volume.
    void MoveCursor(size_t vol, uint64_t at) {
        vol_ = vol;
        at_ = at;
    }

private:
    struct Current {
        bool active = false;
        FileHeader header;
        std::unique_ptr<MemberData> data;
        std::unique_ptr<DecryptingSource> plain; // an encrypted member's data, decrypted
        int32_t problem = 0;
        bool compressed = false;
        bool usesStream = false; // decoded by the archive's solid stream
        bool streamBegun = false;
        bool isFile = false;
        uint64_t size = 0;
        uint64_t delivered = 0;
        uint32_t crc = 0;
        Blake2sp blake;
        bool verified = false, failed = false;
    };

    // Drops the decoder, whose history can no longer be relied on, and keeps the reason. Solid
    // members that follow are refused with it until a non-solid one starts a new stream.
    void BreakStream(int32_t code, const std::string &why) {
        stream_.reset();
        streamProblem_ = code;
        streamWhy_ = why;
    }

    // Algorithm 1 with bit 0x100000 set still goes to the version 5 decoder; without that bit it
    // needs the version 7 one.
    static std::unique_ptr<Unpacker> MakeDecoder(const FileHeader &h, uint64_t dict) {
        bool v7 = h.Algorithm() == 1 && !(h.compInfo & 0x100000);
        return v7 ? MakeUnpacker70(size_t(dict)) : MakeUnpacker50(size_t(dict));
    }

    // Describes the member of block `b`; false when it is an older version that is skipped.
    bool Setup(const Block &b, kit::Member &m) {
        FileHeader h = ParseFileHeader(b);
        cur_ = Current();
        Current &c = cur_;
        c.active = true;
        c.header = h;
        m = kit::Member();
        m.name = h.name;
        m.nameDecoded = kit::IsValidUtf8(h.name);
        m.mtime = h.mtime;
        m.atime = h.atime;
        if (h.hostOs == 1)
            m.mode = uint32_t(h.attributes & 07777);
        else
            m.dosAttributes = uint32_t(h.attributes & 0xffff);
        c.size = h.sizeUnknown ? kUnknownSize : h.unpackedSize;
        c.compressed = h.Method() != 0 && !h.isDir && h.redir == kNoRedir;

        c.data = std::make_unique<MemberData>(*this, vol_, b);
        c.data->lastHeader = &c.header;

        bool hidden = false;
        if (h.hasVersion) {
            auto it = latest_.find(h.name);
            hidden = it != latest_.end() && it->second > h.version;
        }
        auto refuse = [&](int32_t code, const std::string &why) {
            c.problem = code;
            m.problem = code;
            m.problemText = why; // the kit names the member
        };

        if (!h.damage.empty()) {
            refuse(kit::kCorruptArchive, "damaged header (" + h.damage + ")");
        } else if (h.encrypted && h.crypt.version != 0) {
            refuse(kit::kUnsupportedFormat,
                   "encrypted by a method unknown here (" + std::to_string(h.crypt.version) + ")");
        } else if (h.encrypted && h.crypt.HasCheck() &&
                   !Rar5CheckRecordIntact(h.crypt.check.data())) {
            refuse(kit::kCorruptArchive, "damaged password check");
        } else if (h.redir != kNoRedir) {
            std::string target = h.redirTarget;
            switch (h.redir) {
            case kWindowsSymlink:
            case kJunction:
                for (char &ch : target)
                    if (ch == '\\')
                        ch = '/';
                [[fallthrough]];
            case kUnixSymlink:
                m.type = kit::MemberType::kSymlink;
                m.linkTarget = target;
                break;
            case kHardLink:
                m.type = kit::MemberType::kHardlink;
                m.linkTarget = target;
                break;
            case kFileCopy:
                // No data of its own (its checksum is that of nothing): the kit copies the file
                // it extracted for the member named.
                m.type = kit::MemberType::kFileCopy;
                m.linkTarget = target;
                if (!h.sizeUnknown)
                    m.size = h.unpackedSize;
                break;
            default:
                refuse(kit::kUnsupportedFormat,
                       "a link of a kind unknown here (" + std::to_string(h.redir) + ")");
            }
        } else if (h.isDir) {
            m.type = kit::MemberType::kFolder;
        } else {
            m.type = kit::MemberType::kFile;
            c.isFile = true;
            if (!h.sizeUnknown)
                m.size = h.unpackedSize;
            if (c.compressed)
                SetupDecoding(c, m, refuse);
        }
        if (c.problem && c.compressed && (h.Solid() || main_.Solid()))
            BreakStream(c.problem, "needs " + h.name + " before it, which cannot be unpacked");
        return !hidden;
    }

    template <class Refuse> void SetupDecoding(Current &c, kit::Member &, Refuse &&refuse) {
        const FileHeader &h = c.header;
        if (h.Algorithm() > 1)
            return refuse(kit::kUnsupportedFormat, "compressed by a RAR version unknown here (" +
                                                       std::to_string(h.Algorithm()) + ")");
        uint64_t dict = h.Dictionary();
        if (dict == 0)
            return refuse(kit::kCorruptArchive, "bad dictionary size");
        if (dict > kMaxDictionary)
            return refuse(kit::kUnsupportedFormat, "the dictionary is larger than 64 GiB");
        if (h.Solid()) {
            if (!stream_)
                return refuse(streamProblem_ ? streamProblem_ : kit::kCorruptArchive,
                              streamProblem_ ? streamWhy_
                                             : "continues a solid stream whose start is missing");
            if (dict > streamDict_)
                return refuse(kit::kCorruptArchive,
                              "a larger dictionary than the solid stream it continues");
        } else {
            stream_ = MakeDecoder(h, dict);
            streamDict_ = dict;
            streamProblem_ = 0;
        }
        c.usesStream = true;
    }

    size_t Pull(uint8_t *buf, size_t n) {
        Current &c = cur_;
        if (!c.compressed)
            return Source(c).ReadPacked(buf, n);
        if (!stream_)
            throw kit::KitError(streamProblem_ ? streamProblem_ : kit::kCorruptArchive,
                                streamProblem_ ? streamWhy_ : "the solid stream broke before");
        if (!c.streamBegun) {
            stream_->Begin(Source(c), c.size, c.header.Solid());
            c.streamBegun = true;
        }
        return stream_->Read(buf, n);
    }

    // The member's packed data, decrypted when it is encrypted: the password is asked for (once
    // for the archive) when the first encrypted member's data is needed, and tried against the
    // member's check value; a wrong one is asked again.
    PackedSource &Source(Current &c) {
        if (!c.header.encrypted)
            return *c.data;
        if (c.plain)
            return *c.plain;
        const FileHeader::Crypt &k = c.header.crypt;
        for (;;) {
            const char *pw;
            if (session_->Get(&pw) != kit::PasswordAnswer::kGiven)
                session_->ThrowRefusal();
            // The headers' keys serve where the salt is theirs (RAR uses one salt per archive).
            if (headKeys_ && headKeys_->Matches(k.salt.data(), k.log2Count)) {
                memberKeys_ = headKeys_.get();
            } else {
                if (!keys_ || !keys_->Matches(k.salt.data(), k.log2Count))
                    keys_ =
                        std::make_unique<Rar5Keys>(pw, std::strlen(pw), k.salt.data(), k.log2Count);
                memberKeys_ = keys_.get();
            }
            if (!k.HasCheck() || std::memcmp(memberKeys_->Check(), k.check.data(), 8) == 0)
                break;
            keys_.reset();
            memberKeys_ = nullptr;
            session_->Reject();
        }
        c.plain = std::make_unique<DecryptingSource>(*c.data, memberKeys_->Key(), 32, k.iv.data());
        return *c.plain;
    }

    void Verify() {
        Current &c = cur_;
        c.verified = true;
        if (c.size != kUnknownSize && c.delivered < c.size) {
            c.failed = true;
            throw kit::KitError(kit::kCorruptArchive, "the data ends early");
        }
        // An encrypted member's checksums may be stored through its hash key.
        const Rar5Keys *keys = memberKeys_;
        const bool mac = c.header.encrypted && c.header.crypt.MacChecksums() && keys;
        if (c.header.hasCrc && (mac ? Rar5MacCrc(keys->HashKey(), c.crc) : c.crc) != c.header.crc) {
            c.failed = true;
            throw kit::KitError(kit::kCorruptArchive, "CRC mismatch");
        }
        if (c.header.hasHash && (mac ? Rar5MacHash(keys->HashKey(), c.blake.Final())
                                     : c.blake.Final()) != c.header.hash) {
            c.failed = true;
            throw kit::KitError(kit::kCorruptArchive, "BLAKE2sp mismatch");
        }
    }

    // Leaves the current member: a solid stream is decoded on through what was not read, since
    // the members after it build on it; otherwise its data is skipped.
    void FinishCurrent() {
        Current &c = cur_;
        if (!c.active)
            return;
        c.active = false;
        if (c.usesStream && !c.verified && stream_ && !c.problem) {
            try {
                if (!c.streamBegun) {
                    stream_->Begin(Source(c), c.size, c.header.Solid());
                    c.streamBegun = true;
                }
                std::vector<uint8_t> sink(1 << 16);
                while (stream_->Read(sink.data(), sink.size()) > 0) {
                }
            } catch (const kit::KitError &e) {
                BreakStream(e.code(), e.what());
                // A solid stream needs the members before the one wanted: a Cancel at their
                // password ends the job.
                if (e.code() == kit::kCancelled)
                    throw;
            }
        }
        c.data->SkipRest();
    }

    // Which version of each name is the latest: versioned entries ("name;N") below it are
    // skipped. Reads only headers; stops quietly where the archive is damaged.
    void ScanVersions() {
        size_t vol = 0;
        uint64_t at = at_;
        std::map<std::string, uint64_t> best;
        bool any = false;
        try {
            for (;;) {
                const Volume &v = vols_[vol];
                if (at >= v.size)
                    break;
                Block b = ReadBlock(v, at, HeadKey());
                at = b.End();
                if (b.type == kEnd) {
                    Fields f{b.head.data(), b.extraAt, b.fieldsAt};
                    if (!(f.Vint() & 1) || f.bad)
                        break;
                    vol = OpenVolumeAfter(vol);
                    at = volStart_[vol];
                    continue;
                }
                if (b.type != kFile || (b.flags & kSplitBefore))
                    continue;
                FileHeader h = ParseFileHeader(b);
                uint64_t v2 = h.hasVersion ? h.version : kUnknownSize;
                any = any || h.hasVersion;
                auto [it, inserted] = best.emplace(h.name, v2);
                if (!inserted && it->second < v2)
                    it->second = v2;
            }
        } catch (const kit::KitError &) {
        }
        if (any)
            latest_ = std::move(best);
    }

    MainHeader main_;
    std::vector<Volume> vols_;
    // Entry 0 is a filler that keeps the indexes equal to those of vols_; the first volume is
    // entered through at_ instead.
    std::vector<uint64_t> volStart_{0};
    size_t vol_ = 0;
    uint64_t at_ = 0;
    bool ended_ = false;

    Current cur_;
    std::unique_ptr<Unpacker> stream_;
    uint64_t streamDict_ = 0;
    // 0 while stream_ is null means that no stream has begun yet, as opposed to one that broke.
    int32_t streamProblem_ = 0;
    std::string streamWhy_;

    std::map<std::string, uint64_t> latest_;

    std::unique_ptr<kit::PasswordSession> session_; // the archive's, for all its volumes
    std::unique_ptr<Rar5Keys> keys_;                // of the password given, for one salt
    const Rar5Keys *memberKeys_ = nullptr;          // those of the member being read
    std::unique_ptr<Rar5Keys> headKeys_;            // the headers', when they are encrypted
};

size_t MemberData::ReadPacked(uint8_t *buf, size_t n) {
    while (remaining_ == 0) {
        if (!splitAfter_)
            return 0;
        Advance();
    }
    size_t c = size_t(std::min<uint64_t>(n, remaining_));
    c = PRead(reader_.Volumes()[vol_], buf, c, offset_);
    offset_ += c;
    remaining_ -= c;
    return c;
}

void MemberData::SkipRest() {
    // The unread bytes are dropped without reading them; the loop then visits just the headers of
    // the remaining parts. A missing volume makes Advance throw.
    remaining_ = 0;
    while (splitAfter_)
        Advance();
}

void MemberData::Advance() {
    const std::string name = lastHeader ? lastHeader->name : partHeader_.name;
    size_t next = reader_.OpenVolumeAfter(vol_);
    const Volume &v = reader_.Volumes()[next];
    // The volume goes on with this member: its next part is the first file block there.
    uint64_t at = 0;
    for (at = 0;;) {
        // The first block is plain: a volume's encryption header, or its main header.
        Block probe = ReadBlock(v, at == 0 ? 8 : at, at == 0 ? nullptr : reader_.HeadKey());
        at = probe.End();
        if (probe.type == kMain || probe.type == kService || probe.type == kCrypt)
            continue;
        if (probe.type != kFile || !(probe.flags & kSplitBefore))
            throw kit::KitError(kit::kCorruptArchive, v.path + " does not go on with " + name);
        FileHeader h = ParseFileHeader(probe);
        if (h.name != name)
            throw kit::KitError(kit::kCorruptArchive, v.path + " does not go on with " + name);
        vol_ = next;
        offset_ = probe.dataOffset;
        remaining_ = probe.dataSize;
        splitAfter_ = probe.flags & kSplitAfter;
        if (!splitAfter_) {
            // The last part's header holds the checks of the whole member.
            if (lastHeader) {
                lastHeader->hasCrc = h.hasCrc;
                lastHeader->crc = h.crc;
                lastHeader->hasHash = h.hasHash;
                lastHeader->hash = h.hash;
            }
        }
        reader_.MoveCursor(vol_, at);
        return;
    }
}

} // namespace

OpenedArchive OpenRar5(const std::string &path, uint64_t markerOffset) {
    Volume v;
    v.path = path;
    v.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (v.fd < 0)
        throw kit::KitError(kit::kArchiveNotFound,
                            "cannot open " + path + ": " + kit::ErrnoText(errno));
    struct stat st;
    if (fstat(v.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(v.fd);
        throw kit::KitError(kit::kArchiveNotFound, "cannot read " + path + ": not a file");
    }
    v.size = uint64_t(st.st_size);
    // From here the descriptor is closed by the reader, or here on failure.
    struct Guard {
        int fd;
        ~Guard() {
            if (fd >= 0)
                close(fd);
        }
    } guard{v.fd};
    uint8_t sig[8] = {};
    if (v.size < markerOffset + 8 || pread(v.fd, sig, 8, off_t(markerOffset)) != 8 ||
        !std::equal(sig, sig + 8, kSignature))
        throw kit::KitError(kit::kNotAnArchive, path + " is not a RAR5 archive");
    Block b = ReadBlock(v, markerOffset + 8);
    auto session = std::make_unique<kit::PasswordSession>(kit::BaseName(path));
    std::unique_ptr<Rar5Keys> headKeys;
    if (b.type == kCrypt) {
        headKeys = UnlockHeaders(*session, ParseCryptHeader(b, path), v, b.End());
        b = ReadBlock(v, b.End(), headKeys->Key());
    }
    if (b.type != kMain)
        throw kit::KitError(kit::kCorruptArchive, path + ": no archive header after the marker");
    MainHeader mh = ParseMainHeader(b);
    OpenedArchive oa;
    oa.isVolume = mh.IsVolume();
    oa.isFirstVolume = !mh.IsVolume() || mh.IsFirstVolume();
    if (!oa.isFirstVolume) {
        oa.firstVolumePath = FirstVolumeName(path, VolumeScheme::kParts);
        if (oa.firstVolumePath.empty())
            oa.firstVolumePath = FirstVolumeName(path, VolumeScheme::kOld);
    }
    guard.fd = -1;
    oa.reader =
        std::make_unique<Rar5Reader>(v, b.End(), mh, std::move(session), std::move(headKeys));
    return oa;
}

} // namespace rar
