/*
 * Walks the members of an ARJ archive that may span several volumes and delivers their data. The
 * constructor finds the main header, locates the whole volume set and has the charset of the names
 * judged. Next then reads headers, fills in a member and lists its parts, one for each volume it
 * touches; Read decodes these parts in turn and checks the CRC of each. Only one volume is open at
 * a time, so Volume switches files as needed. After a failed password, Next returns the same
 * member again.
 */
#include "arj_reader.h"

#include <zlib.h>

#include <cstring>

#include "kit_atomic.h"
#include "kit_charset.h"
#include "kit_codes.h"
#include "kit_entry.h"

namespace arj {
namespace {

// The highest number VolumeName can form, so this many volumes may follow the first.
constexpr unsigned kMaxVolumes = 999;

// A stored 0 means no time; t then stays unset, as it does for an invalid date.
void SetTime(kit::MemberTime &t, uint32_t value, uint8_t hostOs) {
    if (value == 0)
        return;
    if (auto sec = HeaderTimeToUnix(value, hostOs)) {
        t.sec = *sec;
        t.set = true;
    }
}

// Only ever clears the flag, so a name that failed earlier stays marked when the link target
// decodes.
std::string DecodedOrRaw(const std::string &raw, kit::NameCharset charset, bool &decoded) {
    if (auto d = kit::DecodeName(raw, charset))
        return *d;
    decoded = false;
    return raw;
}

// Links become links (the kit checks where they point); FIFOs and devices are members of a
// type the kit refuses.
void DescribeSpecial(const HeaderAt &at, kit::NameCharset charset, kit::Member &member) {
    // A description that is absent and one that does not parse are treated alike.
    const auto special = at.unixSpecial ? ParseUnixSpecial(*at.unixSpecial) : std::nullopt;
    if (!special) {
        member.problem = kit::kUnsupportedFormat;
        member.problemText = "a Unix special file without a description arj writes";
        return;
    }
    switch (special->kind) {
    case UnixSpecial::kSymlink:
    case UnixSpecial::kHardLink:
        member.type = special->kind == UnixSpecial::kSymlink ? kit::MemberType::kSymlink
                                                             : kit::MemberType::kHardlink;
        member.linkTarget = DecodedOrRaw(special->data, charset, member.nameDecoded);
        member.size.reset();
        break;
    default:
        member.type = kit::MemberType::kOther;
        break;
    }
}

} // namespace

Reader::Reader(const std::string &path) {
    volumes_.push_back(path);
    const VolumeFile &first = Volume(0);
    const auto main = FindMainHeader(first);
    if (!main) {
        // A file that starts with the header id but has no acceptable main header gets the
        // specific error from ReadHeader instead of "not an archive".
        uint8_t id[2];
        if (first.ReadAt(0, id, 2) && id[0] == kId0 && id[1] == kId1)
            ReadHeader(first, 0); // throws, naming what is wrong with it
        throw kit::KitError(kit::kNotAnArchive, path + ": no ARJ main header");
    }
    HeaderAt at = ReadHeader(first, *main);
    // The first member header follows the main header directly. Each volume's start is kept,
    // because later walks enter the volumes there.
    firstHeader_.push_back(at.dataOffset);
    // The whole set is found before anything is extracted, so a missing volume leaves nothing.
    bool more = (at.header.flags & kVolume) != 0;
    while (more) {
        if (volumes_.size() > kMaxVolumes)
            Damaged("more than " + std::to_string(kMaxVolumes) + " volumes");
        const std::string next = VolumeName(path, static_cast<unsigned>(volumes_.size()));
        if (next.empty())
            Damaged("continues in another volume, but its name cannot be formed from " + path);
        volumes_.push_back(next);
        // A failure to open is reported as a missing volume, whatever its cause.
        try {
            Volume(volumes_.size() - 1);
        } catch (const kit::KitError &) {
            Damaged("volume " + next + " is missing");
        }
        // Later volumes must start with their main header at offset 0; only the first is searched
        // for one.
        HeaderAt vm = ReadHeader(*open_, 0);
        if (vm.end || vm.header.fileType != kMainHeader)
            Damaged(next + ": not a volume of this archive");
        firstHeader_.push_back(vm.dataOffset);
        more = (vm.header.flags & kVolume) != 0;
    }
    // Needs volumes_ and firstHeader_ complete, since it walks all volumes.
    JudgeNames();
    volume_ = 0;
    offset_ = firstHeader_[0];
}

// ARJ names carry no encoding: all of them, over every volume, are judged together before the
// first member (kit::JudgeNames). Damage ends the walk here; extraction names it where it
// meets it.
void Reader::JudgeNames() {
    kit::NameEvidence ev;
    size_t windows = 0, others = 0;
    try {
        for (size_t v = 0; v < volumes_.size() && !ev.Full(); ++v) {
            const VolumeFile &file = Volume(v);
            for (uint64_t offset = firstHeader_[v]; !ev.Full();) {
                const HeaderAt at = ReadHeader(file, offset);
                const BasicHeader &h = at.header;
                // A header that does not move the walk forward would loop for ever. The data
                // offset is compared with the file size first, so that the subtraction cannot
                // wrap.
                if (at.end || at.dataOffset <= offset || at.dataOffset > file.size() ||
                    h.compressedSize > file.size() - at.dataOffset)
                    break;
                if (h.fileType != kVolumeLabel && h.fileType != kChapterLabel) {
                    // Add may leave the list unchanged, so only names that made it grow count
                    // towards the hosts.
                    const size_t before = ev.names.size();
                    ev.Add(h.name);
                    if (ev.names.size() != before)
                        ++(HostUsesBackslash(h.hostOs) ? windows : others);
                }
                offset = at.dataOffset + h.compressedSize;
            }
        }
    } catch (const kit::KitError &) {
    }
    // One counted name from another kind of host is enough to clear this, and so is having no
    // names.
    ev.windowsHost = windows > 0 && others == 0;
    charset_ = kit::JudgeNames(ev);
}

Reader::~Reader() = default;

// Does not return. The message names the volume that was opened first, even when the damage is in
// a later one.
void Reader::Damaged(const std::string &what) const {
    throw kit::KitError(kit::kCorruptArchive, volumes_[0] + ": " + what);
}

// The reference is valid only until a call with another index, which closes this volume. The old
// file is dropped before the new one is opened, so a failed open leaves nothing that a later call
// could take for the wrong volume.
const VolumeFile &Reader::Volume(size_t index) {
    if (!open_ || openIndex_ != index) {
        open_.reset();
        open_ = std::make_unique<VolumeFile>(volumes_[index]);
        openIndex_ = index;
    }
    return *open_;
}

// Appends the parts of the member that lie in the following volumes. The caller has already stored
// the first part, which begins at start. If that one holds 1000 bytes from 0, the next must state
// position 1000. Names are compared as raw bytes, since name_ is already decoded and may have had
// its separators changed.
void Reader::CollectContinuations(const std::string &rawName, uint64_t start) {
    uint64_t position = start + parts_.back().original;
    for (;;) {
        const size_t v = parts_.back().volume + 1;
        if (v >= volumes_.size())
            Damaged(name_ + ": continues past the last volume");
        const VolumeFile &file = Volume(v);
        HeaderAt at = ReadHeader(file, firstHeader_[v]);
        const BasicHeader &h = at.header;
        // A continuation has to be the first header after the volume's main header.
        if (at.end || !(h.flags & kExtFile) || h.name != rawName)
            Damaged(name_ + ": its continuation is not at the start of " + file.path());
        // Headers with a short fixed part carry no position; those pass unchecked.
        if (h.extFilePosition && *h.extFilePosition != position)
            Damaged(name_ + ": continuation in " + file.path() + " starts at the wrong place");
        if (at.dataOffset > file.size() || h.compressedSize > file.size() - at.dataOffset)
            Damaged(name_ + ": data runs past the end of " + file.path());
        parts_.push_back({v, at.dataOffset, h.compressedSize, h.originalSize, h.crc, h.method,
                          (h.flags & kGarbled) != 0, h.passwordModifier});
        position += h.originalSize;
        if (!(h.flags & kVolume))
            return;
    }
}

// Undoes the garbling by XOR with the password bytes, each raised by the modifier modulo 256: 0xF0
// and a modifier of 0x20 give 0x10. The place in the password is kept between calls, so the result
// does not depend on how the reads are cut.
size_t GarbledSource::Pull(uint8_t *buf, size_t n) {
    const size_t got = inner_->Pull(buf, n);
    for (size_t i = 0; i < got; ++i) {
        buf[i] ^= static_cast<uint8_t>(static_cast<uint8_t>(password_[at_]) + modifier_);
        if (++at_ == length_)
            at_ = 0;
    }
    return got;
}

// Moves to the next member, whether or not the data of the last one was read: offset_ already
// points past it. Returns false at the end header of the last volume.
bool Reader::Next(kit::Member &member) {
    reading_ = false;
    started_ = false;
    if (again_) {
        // The member whose data did not check with the last password, for the next one.
        again_ = false;
        broken_ = false;
        volume_ = memberVolume_;
        offset_ = memberOffset_;
    }
    // The last member's data did not fit its file. That member was still handed out; the walk
    // stops only here.
    if (broken_)
        Damaged("the header after " + name_ + " cannot be found");
    for (;;) {
        // Remembers where this header starts, so that a retry with another password can come back
        // to it.
        memberVolume_ = volume_;
        memberOffset_ = offset_;
        HeaderAt at = ReadHeader(Volume(volume_), offset_);
        if (at.end) {
            if (volume_ + 1 >= volumes_.size())
                return false;
            ++volume_;
            // Starts behind the next volume's own main header.
            offset_ = firstHeader_[volume_];
            continue;
        }
        const BasicHeader &h = at.header;
        if (h.fileType == kMainHeader)
            Damaged("a second main header at " + std::to_string(offset_));
        const VolumeFile &file = Volume(volume_);
        // Compared in this order so that the subtraction cannot wrap around.
        const bool fits =
            at.dataOffset <= file.size() && h.compressedSize <= file.size() - at.dataOffset;
        // Advanced before the member is examined, so every return below leaves the walk at the
        // next header.
        offset_ = at.dataOffset + h.compressedSize;
        // Labels are not members; they are stepped over together with their data.
        if (h.fileType == kVolumeLabel || h.fileType == kChapterLabel) {
            if (!fits)
                Damaged("a label's data runs past the end of " + file.path());
            continue;
        }

        member = kit::Member{};
        if (auto decoded = kit::DecodeName(h.name, charset_)) {
            member.name = std::move(*decoded);
            // Replaced only after decoding: in charsets such as Shift-JIS the byte of '\' can be
            // the second half of a character. A name that could not be decoded therefore keeps its
            // bytes.
            if (HostUsesBackslash(h.hostOs))
                for (char &c : member.name)
                    if (c == '\\')
                        c = '/';
        } else {
            member.name = h.name;
            member.nameDecoded = false;
        }
        name_ = member.name;
        SetTime(member.mtime, h.mtime, h.hostOs);
        if (h.atime)
            SetTime(member.atime, *h.atime, h.hostOs);
        // For Unix only the permission bits are kept, including setuid, setgid and sticky; the
        // type bits are dropped. Other hosts keep the low attribute byte.
        if (h.hostOs == kUnix)
            member.mode = h.accessMode & 07777u;
        else
            member.dosAttributes = h.accessMode & 0xFFu;

        parts_.clear();
        part_ = 0;
        crc_ = 0;
        if (h.fileType == kDirectory) {
            member.type = kit::MemberType::kFolder;
            // The folder is still returned; the next call reports the damage.
            if (!fits)
                broken_ = true;
            return true;
        }
        member.type = kit::MemberType::kFile;
        if (h.fileType == kUnixSpecial) {
            DescribeSpecial(at, charset_, member);
            broken_ = !fits;
            return true;
        }
        if (h.fileType != kBinary && h.fileType != kText) {
            member.problem = kit::kUnsupportedFormat;
            member.problemText = "unknown file type " + std::to_string(h.fileType);
            broken_ = !fits;
            return true;
        }
        if (!fits) {
            // The header lies about the data: nothing after it can be trusted.
            member.problem = kit::kCorruptArchive;
            member.problemText = "data runs past the end of " + file.path();
            broken_ = true;
            return true;
        }
        parts_.push_back({volume_, at.dataOffset, h.compressedSize, h.originalSize, h.crc, h.method,
                          (h.flags & kGarbled) != 0, h.passwordModifier});
        if (h.flags & kExtFile) {
            member.problem = kit::kCorruptArchive;
            member.problemText = "begins in a volume before " + file.path();
        }
        if (h.flags & kVolume) {
            // Also for a part whose beginning is missing: its later parts are not members.
            CollectContinuations(h.name, h.flags & kExtFile ? h.extFilePosition.value_or(0) : 0);
            // Headers go on in the volume where the member ends.
            volume_ = parts_.back().volume;
            offset_ = parts_.back().dataOffset + parts_.back().compressed;
        }
        uint64_t size = 0;
        for (const Part &p : parts_) {
            size += p.original;
            // Only the first problem is kept, so a missing beginning is not replaced by a method
            // error.
            if (p.method > 4 && !member.problem) {
                member.problem = kit::kUnsupportedFormat;
                member.problemText =
                    "compression method " + std::to_string(p.method) + " is not supported";
            }
        }
        member.size = size;

        // For a member with a problem, Read returns 0 at once.
        reading_ = member.problem == 0;
        return true;
    }
}

// Bytes are handed out before the CRC of their part is known, so the caller may rely on them only
// once Read has returned 0. A part ends when the decoder delivers nothing more; its CRC is checked
// then, and the loop goes on with the next part in the same call.
size_t Reader::Read(char *buf, size_t n) {
    while (reading_ && n > 0) {
        const Part &p = parts_[part_];
        try {
            if (!started_) {
                // Limits the input to this part's bytes. The source points into the one open
                // volume, which is why parts are opened one by one as they are reached.
                source_.Reset(&Volume(p.volume), p.dataOffset, p.compressed);
                ByteSource *from = &source_;
                if (p.garbled) {
                    // Created at the first garbled part and kept, so later parts and members share
                    // the same password session.
                    if (!session_)
                        session_ =
                            std::make_unique<kit::PasswordSession>(kit::BaseName(volumes_[0]));
                    const char *pw;
                    if (session_->Get(&pw) != kit::PasswordAnswer::kGiven) {
                        reading_ = false;
                        session_->ThrowRefusal();
                    }
                    // Each part brings its own modifier, so the source is set up again for every
                    // part.
                    garbled_.Reset(&source_, pw, std::strlen(pw), p.modifier);
                    from = &garbled_;
                    passwordUsed_ = true;
                }
                decoder_.Start(from, p.method, p.compressed, p.original);
                crc_ = 0;
                started_ = true;
            }
            const size_t got = decoder_.Read(reinterpret_cast<uint8_t *>(buf), n);
            if (got > 0) {
                crc_ = static_cast<uint32_t>(
                    crc32(crc_, reinterpret_cast<const Bytef *>(buf), static_cast<uInt>(got)));
                return got;
            }
        } catch (const DataError &e) {
            reading_ = false;
            // Throws for a garbled part, so the damage error below is reached only for plain data.
            WrongPasswordIfGarbled(p);
            throw kit::KitError(kit::kCorruptArchive, e.what());
        }
        if (crc_ != p.crc) {
            reading_ = false;
            WrongPasswordIfGarbled(p);
            throw kit::KitError(kit::kCorruptArchive, "CRC mismatch");
        }
        // Makes the next round set up the source, decoder and CRC for the following part.
        started_ = false;
        if (++part_ == parts_.size())
            reading_ = false;
    }
    return 0;
}

// Garbling has no check value: a garbled part that does not decode or check was read with a
// wrong password (or is damaged). It is asked again and the member given again from Next.
void Reader::WrongPasswordIfGarbled(const Part &p) {
    // Returns only when no password was involved; otherwise it leaves by an exception.
    if (!p.garbled || !session_ || !passwordUsed_)
        return;
    session_->Reject();
    // With no further password to try, the refusal is thrown and again_ stays unset, so Next does
    // not give the member again.
    if (session_->Last() == kit::PasswordAnswer::kExhausted)
        session_->ThrowRefusal();
    again_ = true;
    throw kit::WrongPassword(name_);
}

} // namespace arj
