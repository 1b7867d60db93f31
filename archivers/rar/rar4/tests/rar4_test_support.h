// Reading a whole RAR 1.5-4.x archive through OpenRar4 for the tests.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kit_codes.h"
#include "kit_entry.h"
#include "rar4_blocks.h"
#include "rar_reader.h"

namespace rar4test {

// RAR4_FIXTURE_DIR has to be defined by the build as a string literal; the slash is added here.
inline std::string Fixture(const std::string &name) {
    return std::string(RAR4_FIXTURE_DIR) + "/" + name;
}

// A file that cannot be opened gives an empty string and no error, so callers notice it through a
// failed search, size or CRC check.
inline std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where the RAR 1.5-4.x marker starts: at 0, or behind a self-extracting stub.
inline uint64_t FindMarker4(const std::string &path) {
    const std::string data = Slurp(path);
    // The length 7 is given because the marker ends in a zero byte, which a plain C string would
    // drop.
    const size_t at = data.find(std::string("Rar!\x1a\x07\x00", 7));
    // Without a marker the answer is 0, which leaves it to OpenRar4 to reject the file.
    return at == std::string::npos ? 0 : at;
}

struct Got {
    std::string name;
    kit::MemberType type = kit::MemberType::kFile;
    // As declared by the archive, and possibly absent; length below counts what was read.
    std::optional<uint64_t> size;
    uint64_t length = 0; // bytes read
    uint32_t crc = 0;
    std::string head; // first bytes read
    std::string link;
    int32_t problem = 0;   // from the member
    int32_t readError = 0; // thrown by Read
    std::string readErrorText;
    std::optional<uint32_t> mode, dos;
    kit::MemberTime mtime;
};

// Errors are kept at two levels: those here ended the whole listing, while a failed Read is stored
// in its Got and the listing goes on. Members found before an error stay in the list.
struct Listing {
    std::vector<Got> members;
    int32_t error = 0; // thrown by OpenRar4 or Next
    std::string errorText;
    rar::OpenedArchive opened;
};

// Opens and reads every member (data too), stopping at the first error Next throws.
inline Listing ReadAll(const std::string &path, bool findMarker = false) {
    Listing out;
    try {
        out.opened = rar::OpenRar4(path, findMarker ? FindMarker4(path) : 0);
        kit::Member m;
        while (out.opened.reader->Next(m)) {
            Got g;
            g.name = m.name;
            g.type = m.type;
            g.size = m.size;
            g.link = m.linkTarget;
            g.problem = m.problem;
            g.mode = m.mode;
            g.dos = m.dosAttributes;
            g.mtime = m.mtime;
            if (m.problem == 0 && m.type == kit::MemberType::kFile) {
                char buf[4096];
                // This inner try keeps a bad member from ending the loop: the next call to Next
                // must still find the member after it.
                try {
                    for (;;) {
                        const size_t n = out.opened.reader->Read(buf, sizeof buf);
                        if (n == 0)
                            break;
                        if (g.head.size() < 64)
                            g.head.append(buf, std::min<size_t>(n, 64 - g.head.size()));
                        // Passing the previous value back in continues the same CRC, so the result
                        // does not depend on how Read splits the data.
                        g.crc =
                            uint32_t(crc32(g.crc, reinterpret_cast<const Bytef *>(buf), uInt(n)));
                        g.length += n;
                    }
                } catch (const kit::KitError &e) {
                    g.readError = e.code();
                    g.readErrorText = e.what();
                }
            }
            // Added even after a failed read; length and crc then cover the bytes delivered before
            // the error.
            out.members.push_back(g);
        }
    } catch (const kit::KitError &e) {
        out.error = e.code();
        out.errorText = e.what();
    }
    return out;
}

inline uint32_t Crc32(const std::string &s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(s.data()), uInt(s.size())));
}

// Writing archives of our own for the cases no fixture has.
inline void Le16(std::string &s, uint32_t v) {
    // Low byte first, and bits above 16 are dropped: 0x1234 is written as 34 12.
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void Le32(std::string &s, uint32_t v) {
    Le16(s, v & 0xFFFF);
    Le16(s, v >> 16);
}
// Fills in the head CRC of the block starting at `at`.
inline void SealHead(std::string &s, size_t at) {
    // The CRC runs from behind its own two bytes to the end of the string, so a head must be
    // sealed before packed data or another block is appended.
    const uint32_t c = Crc32(s.substr(at + 2)) & 0xFFFF;
    s[at] = char(c & 0xFF);
    s[at + 1] = char(c >> 8);
}

struct PackedMember {
    std::string name;
    std::string packed;
    // Size and CRC of the unpacked data; the packed size is taken from the string.
    uint64_t size;
    uint32_t crc;
    uint8_t version = 20;
};

// A RAR 1.5/2.x archive of packed members (method 3, 1 MiB dictionary).
inline std::string Archive(const std::vector<PackedMember> &members, bool solid) {
    std::string a("Rar!\x1a\x07\x00", 7);
    size_t at = a.size();
    a += std::string(2, '\0');
    a += char(rar4::kMainBlock);
    Le16(a, solid ? rar4::kMainSolid : 0);
    // Head size: 2 CRC + 1 type + 2 flags + 2 size + 6 reserved bytes = 13.
    Le16(a, 13);
    a += std::string(6, '\0');
    SealHead(a, at);
    for (size_t i = 0; i < members.size(); i++) {
        const PackedMember &m = members[i];
        std::string h(2, '\0');
        h += char(rar4::kFileBlock);
        // The first member never gets the solid flag, as there is nothing before it to build on.
        Le16(h, 0x8000 | 0x80 | (solid && i > 0 ? rar4::kFileSolid : 0));
        // 32 is the sum of the fixed fields written here, from the CRC to the attributes; the name
        // follows them and counts as part of the head.
        Le16(h, uint32_t(32 + m.name.size()));
        Le32(h, uint32_t(m.packed.size()));
        Le32(h, uint32_t(m.size));
        h += char(0); // MS-DOS
        Le32(h, m.crc);
        Le32(h, 0x5A8E6C00); // 2025-04-14 13:32:00
        h += char(m.version);
        h += char(0x33);
        Le16(h, uint32_t(m.name.size()));
        Le32(h, 0x20);
        h += m.name;
        SealHead(h, 0);
        a += h + m.packed;
    }
    std::string end(2, '\0');
    end += char(rar4::kEndBlock);
    Le16(end, 0x4000);
    Le16(end, 7);
    SealHead(end, 0);
    return a + end;
}

} // namespace rar4test
