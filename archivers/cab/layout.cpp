/*
 * Finds a cabinet header in the first MiB of a file, then reads the file records it points to and
 * keeps each raw name with its attribute bits. Fields are little-endian, and the offset of the
 * records counts from the signature, so a program stub in front shifts it by `start`. A missing
 * header or a record cut short gives nullopt, never a partial list. HasCodePageNames works on the
 * list gathered here.
 */
#include "layout.h"

#include <fcntl.h>
#include <unistd.h>

#include "cabinet.h"

namespace brenvik::cab {

namespace {

std::uint32_t Le16(const std::string &b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t Le32(const std::string &b, std::size_t at) {
    return Le16(b, at) | (Le16(b, at + 2) << 16);
}

std::string ReadAt(int fd, std::uint64_t at, std::size_t n) {
    std::string b(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, b.data() + got, n - got, static_cast<off_t>(at + got));
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    b.resize(got);
    return b;
}

} // namespace

std::optional<Layout> ReadLayout(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string head = ReadAt(fd, 0, 1 << 20);
    Layout l;
    bool found = false;
    // A header: signature, a zero reserved word, version 1.
    for (auto at = head.find("MSCF"); at != std::string::npos; at = head.find("MSCF", at + 1)) {
        if (at != 0 && head.compare(0, 2, "MZ") != 0)
            break;
        if (head.size() >= at + 36 && Le32(head, at + 4) == 0 && head[at + 25] == 1) {
            l.start = at;
            found = true;
            break;
        }
    }
    std::string recs;
    unsigned files = 0;
    if (found) {
        files = Le16(head, l.start + 28);
        // Room for 256 name bytes per record; ReadAt returns less when the file ends first.
        recs = ReadAt(fd, l.start + Le32(head, l.start + 16), files * (16 + 256));
    }
    close(fd);
    if (!found)
        return std::nullopt;
    std::size_t at = 0;
    for (unsigned i = 0; i < files; ++i) {
        // A record is 16 fixed bytes and a name up to its NUL: for a.txt at 0 the name is bytes 16
        // to 20, the NUL is 21 and the next record starts at 22.
        std::size_t end = at + 16 <= recs.size() ? recs.find('\0', at + 16) : std::string::npos;
        if (end == std::string::npos)
            return std::nullopt;
        l.files.push_back(
            {recs.substr(at + 16, end - at - 16), static_cast<std::uint16_t>(Le16(recs, at + 14))});
        at = end + 1;
    }
    return l;
}

bool HasCodePageNames(const Layout &layout) {
    for (const auto &f : layout.files)
        if ((f.attributes & 0x80) == 0 && !kit::IsValidUtf8(f.raw_name))
            return true;
    return false;
}

} // namespace brenvik::cab
