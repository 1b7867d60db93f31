/*
 * Locates a cabinet's header at offset 0 or behind an MZ stub, then walks the file records it
 * points to. Sane is the test each candidate header must pass. ReadLayout takes the header from
 * ReadHeader on the same descriptor, and HasCodePageNames works on the finished Layout alone.
 */
#include "cab_layout.h"

#include <fcntl.h>

#include "cab_cabinet.h"

namespace brenvik::cab {

namespace {

constexpr std::size_t kStubSearch = 1 << 20;

bool Sane(const std::string &b, std::size_t at) {
    // The length test comes first: it keeps the fixed-field reads below inside the buffer.
    if (b.size() < at + header::kSize || b.compare(at + header::kSignature, 4, "MSCF") != 0)
        return false;
    const std::uint32_t size = kit::Le32(b, at + header::kCabinetSize);
    const std::uint32_t files_at = kit::Le32(b, at + header::kFilesOffset);
    const unsigned folders = kit::Le16(b, at + header::kFolderCount);
    const unsigned files = kit::Le16(b, at + header::kFileCount);
    if (kit::Le32(b, at + header::kReserved1) != 0 || b[at + header::kVersionMajor] != 1 ||
        size < header::kSize)
        return false;
    // Without files, the folder count and files offset are not checked.
    return files == 0 || (folders > 0 && files_at >= header::kSize && files_at < size);
}

} // namespace

std::optional<Header> ReadHeader(int fd) {
    const std::string head = kit::ReadAt(fd, 0, kStubSearch);
    std::optional<std::size_t> found;
    if (Sane(head, 0)) {
        found = 0;
    } else if (head.compare(0, 2, "MZ") == 0) {
        // The program itself may contain these four letters, so the search moves on until a hit
        // passes Sane.
        for (auto at = head.find("MSCF"); at != std::string::npos && !found;
             at = head.find("MSCF", at + 1))
            if (Sane(head, at))
                found = at;
    }
    if (!found)
        return std::nullopt;
    const std::size_t at = *found;
    return Header{
        at, kit::Le32(head, at + header::kCabinetSize), kit::Le32(head, at + header::kFilesOffset),
        kit::Le16(head, at + header::kFolderCount), kit::Le16(head, at + header::kFileCount)};
}

std::optional<Header> ReadHeader(const std::string &path) {
    kit::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return ReadHeader(fd.get());
}

std::optional<Layout> ReadLayout(const std::string &path) {
    kit::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::optional<Header> h = ReadHeader(fd.get());
    if (!h)
        return std::nullopt;
    Layout l{*h, {}};
    // The records' offset counts from the cabinet's start, not the file's. At 16 + 256 bytes a
    // record, 10 files ask for 2720.
    const std::string recs =
        kit::ReadAt(fd.get(), h->start + h->files_offset, h->files * (file_record::kName + 256));
    std::size_t at = 0;
    for (unsigned i = 0; i < h->files; ++i) {
        const std::size_t name = at + file_record::kName;
        // Records vary in length: with a 5-byte name, the record at 0 has its NUL at 21 and the
        // next starts at 22. A name without its NUL fails the whole layout.
        const std::size_t end = name <= recs.size() ? recs.find('\0', name) : std::string::npos;
        if (end == std::string::npos)
            return std::nullopt;
        l.files.push_back(
            {recs.substr(name, end - name),
             static_cast<std::uint16_t>(kit::Le16(recs, at + file_record::kAttributes))});
        at = end + 1;
    }
    return l;
}

bool HasCodePageNames(const Layout &layout) {
    for (const auto &f : layout.files)
        if ((f.attributes & file_record::kNameIsUtf8) == 0 && !kit::IsValidUtf8(f.raw_name))
            return true;
    return false;
}

} // namespace brenvik::cab
