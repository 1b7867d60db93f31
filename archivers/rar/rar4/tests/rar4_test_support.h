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
#include "rar_reader.h"

namespace rar4test {

inline std::string Fixture(const std::string &name) {
    return std::string(RAR4_FIXTURE_DIR) + "/" + name;
}

inline std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where the RAR 1.5-4.x marker starts: at 0, or behind a self-extracting stub.
inline uint64_t FindMarker4(const std::string &path) {
    const std::string data = Slurp(path);
    const size_t at = data.find(std::string("Rar!\x1a\x07\x00", 7));
    return at == std::string::npos ? 0 : at;
}

struct Got {
    std::string name;
    kit::MemberType type = kit::MemberType::kFile;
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
                try {
                    for (;;) {
                        const size_t n = out.opened.reader->Read(buf, sizeof buf);
                        if (n == 0)
                            break;
                        if (g.head.size() < 64)
                            g.head.append(buf, std::min<size_t>(n, 64 - g.head.size()));
                        g.crc =
                            uint32_t(crc32(g.crc, reinterpret_cast<const Bytef *>(buf), uInt(n)));
                        g.length += n;
                    }
                } catch (const kit::KitError &e) {
                    g.readError = e.code();
                    g.readErrorText = e.what();
                }
            }
            out.members.push_back(g);
        }
    } catch (const kit::KitError &e) {
        out.error = e.code();
        out.errorText = e.what();
    }
    return out;
}

} // namespace rar4test
