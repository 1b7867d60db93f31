/*
 * Lists the members of an existing ZIP and later copies them into a new archive without
 * decompressing them. ReadOldArchive takes the directory from ReadDirectory, settles each name as
 * UTF-8 and uses the local header to work out how many bytes belong to the member. CopyOldMember
 * relies on those positions and lengths, so it needs the same file, still open and unchanged. A
 * member whose name was converted gets a rewritten local header; the others are copied whole.
 */
#include "zip_old.h"

#include <algorithm>
#include <cstring>

#include "archiver_kit.h"
#include "zip_directory.h"

namespace zipw {

namespace {

using kit::LeN;

// Reads exactly `n` bytes at `at`; a short read means the archive is cut.
std::string Exactly(int fd, uint64_t at, size_t n, const std::string &path) {
    std::string b = kit::ReadAt(fd, at, n);
    if (b.size() != n)
        throw kit::KitError(kit::kUpdateFailed,
                            path + ": the archive is cut short; archive unchanged");
    return b;
}

// The message can promise an unchanged archive because Pack calls Commit only after the old
// members are read and copied.
[[noreturn]] void Damaged(const std::string &path, const std::string &why) {
    throw kit::KitError(kit::kUpdateFailed, path + ": " + why + "; archive unchanged");
}

bool HasNonAscii(const std::string &s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c & 0x80) != 0; });
}

} // namespace

OldArchive ReadOldArchive(int fd, uint64_t size, const std::string &path) {
    brenvik::zip::Directory d;
    try {
        d = brenvik::zip::ReadDirectory(fd, size);
    } catch (const brenvik::zip::DirectoryError &e) {
        using Kind = brenvik::zip::DirectoryError::Kind;
        if (e.kind() == Kind::kNotZip)
            throw kit::KitError(kit::kNotAnArchive, "exists and is not a ZIP archive: " + path);
        if (e.kind() == Kind::kMultiVolume)
            Damaged(path, "a multi-volume archive cannot be updated");
        Damaged(path, e.what());
    }
    OldArchive old;
    old.comment = d.comment;
    const uint64_t cdStart = d.cdStart;
    // Bytes in front of the archive (a program it was written behind) move every offset.
    const uint64_t shift = d.front();
    const std::string &cd = d.cd;
    // Names without the UTF-8 flag are judged together, as extraction judges them.
    const kit::NameCharset charset = kit::JudgeNames(kit::ZipNameEvidence(
        [&](uint64_t at, size_t n) { return at < size ? kit::ReadAt(fd, at, n) : std::string(); },
        size));

    for (const brenvik::zip::DirectoryEntry &de : d.entries) {
        const size_t p = de.at;
        OldMember m;
        CentralEntry &e = m.entry;
        e.fixed = cd.substr(p, 46);
        const std::string raw = cd.substr(de.nameAt(), de.nameLen);
        e.extra = cd.substr(de.extraAt(), de.extraLen);
        e.comment = cd.substr(de.extraAt() + de.extraLen, de.commentLen);
        e.compressed = de.compressed;
        e.size = de.size;
        const uint64_t local = de.localOffset;
        const uint32_t flags = static_cast<uint32_t>(LeN(e.fixed, 8, 2));
        // An ASCII name needs no decoding, so its flag stays as it was and the local header can be
        // copied as it stands.
        if ((flags & 0x0800) != 0 || !HasNonAscii(raw)) {
            m.name = raw;
        } else {
            // Names without the UTF-8 flag (CP932 from Windows) are carried over as UTF-8: the
            // Unicode path field's where its CRC matches, else decoded as judged.
            auto decoded = kit::ZipUnicodePath(e.extra, raw);
            if (!decoded)
                decoded = kit::DecodeName(raw, charset);
            if (!decoded)
                Damaged(path, "a member name is neither UTF-8 nor code page 932");
            m.name = *decoded;
            m.renamed = true;
            // The flag says what the name now is; a Unicode path field would only repeat it.
            Put16(e.fixed, 8, flags | 0x0800);
            e.extra = WithoutField(e.extra, 0x7075);
        }
        e.name = m.name;

        // Compared before shift is added: cdStart - shift is the stated directory offset. With
        // cdStart 800 and shift 500, a local offset of 270 leaves just the 30 header bytes and
        // passes; 271 fails.
        if (local > cdStart - shift || cdStart - shift - local < 30)
            Damaged(path, "the member " + m.name + " lies outside the archive");
        m.localAt = local + shift;
        if (m.localAt + 30 > cdStart)
            Damaged(path, "the member " + m.name + " lies outside the archive");
        const std::string lh = Exactly(fd, m.localAt, 30, path);
        if (std::memcmp(lh.data(), "PK\3\4", 4) != 0)
            Damaged(path, "the member " + m.name + " has no local header where it should");
        // Lengths come from the local header, as its name and extra field may differ in size from
        // the central ones.
        m.headerLen = 30 + LeN(lh, 26, 2) + LeN(lh, 28, 2);
        // Taken from the central directory, since a local header with a data descriptor may state
        // 0.
        m.dataLen = e.compressed;
        if ((LeN(lh, 6, 2) & 0x0008) != 0) {
            // A data descriptor follows the data: signature optional, 8-byte sizes after a
            // local ZIP64 field.
            const std::string lx = Exactly(fd, m.localAt + 30 + LeN(lh, 26, 2),
                                           static_cast<size_t>(LeN(lh, 28, 2)), path);
            bool z64 = false;
            for (size_t x = 0; x + 4 <= lx.size(); x += 4 + LeN(lx, x + 2, 2))
                z64 = z64 || LeN(lx, x, 2) == 1;
            const uint64_t at = m.localAt + m.headerLen + m.dataLen;
            const std::string sig = at + 4 <= cdStart ? Exactly(fd, at, 4, path) : "";
            // The descriptor is a CRC and two sizes: 100 compressed bytes with a signature and
            // 4-byte sizes become 100 + 4 + 4 + 8 = 116 to copy.
            m.dataLen += (sig == "PK\7\x08" ? 4 : 0) + 4 + (z64 ? 16 : 8);
        }
        if (m.dataLen > cdStart || m.localAt + m.headerLen > cdStart - m.dataLen)
            Damaged(path, "the member " + m.name + " runs past the end of the data");
        old.members.push_back(std::move(m));
    }
    return old;
}

// Runs as a step queued by Packer::Keep, so fd and m must outlive the queue.
CentralEntry CopyOldMember(int fd, const OldMember &m, ZipOut &out, const std::string &path) {
    CentralEntry e = m.entry;
    // Taken before the first Append, so it is where the new local header starts.
    e.offset = out.offset();
    uint64_t from = m.localAt, left = m.headerLen + m.dataLen;
    if (m.renamed) {
        std::string h = Exactly(fd, from, static_cast<size_t>(m.headerLen), path);
        const size_t nameLen = LeN(h, 26, 2), extraLen = LeN(h, 28, 2);
        // The local header gets the changes ReadOldArchive made to the central entry, so the two
        // agree on name, flag and path field. A two-byte CP932 character often takes three bytes
        // in UTF-8, hence the new lengths.
        const std::string extra = WithoutField(h.substr(30 + nameLen, extraLen), 0x7075);
        std::string fresh = h.substr(0, 30);
        Put16(fresh, 6, static_cast<uint32_t>(LeN(h, 6, 2)) | 0x0800);
        Put16(fresh, 26, static_cast<uint32_t>(m.name.size()));
        Put16(fresh, 28, static_cast<uint32_t>(extra.size()));
        out.Append(fresh + m.name + extra);
        from += m.headerLen;
        left = m.dataLen;
    }
    std::string buf;
    while (left > 0) {
        // Blocks of 1 MiB bound the memory whatever the member's size: 2.5 MiB go as 1, 1 and 0.5,
        // with the job polled after each.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, 1 << 20));
        buf = Exactly(fd, from, n, path);
        out.Append(buf);
        from += n;
        left -= n;
        if (kit::JobProgress *job = kit::CurrentJob())
            job->Poll();
    }
    return e;
}

} // namespace zipw
