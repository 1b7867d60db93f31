// Archives made at test time by Debian's arj, read back through our reader, and byte-level
// edits of their headers (CRC kept right where a test wants only one field to lie), over the
// shared test kit.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archiver_test_kit.h"
#include "arj_reader.h"
#include "kit_entry.h"

namespace arjtest {

using archtest::MakeRandom;
using archtest::MakeText;
using archtest::Quote;
using archtest::ReadFile;
using archtest::Sh;
using archtest::TempDir;
using archtest::WriteFile;

// Runs `arj <args>` in `dir`; fails the test on a non-zero status.
inline void Arj(const std::string &dir, const std::string &args) {
    auto r = Sh("cd " + Quote(dir) + " && arj " + args + " -y");
    ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
}

struct Entry {
    std::string data;
    kit::Member member;
    int32_t problem = 0; // from the member, or the code Read threw
    std::string error;
};

// Every member of the archive: name -> data and what the reader said. A KitError from Next is
// returned in `fatal` (0 when the walk ended normally).
inline std::map<std::string, Entry> ReadArchive(const std::string &path, int32_t *fatal) {
    std::map<std::string, Entry> out;
    *fatal = 0;
    try {
        arj::Reader r(path);
        kit::Member m;
        while (r.Next(m)) {
            Entry e;
            e.member = m;
            e.problem = m.problem;
            if (!m.problem) {
                try {
                    char buf[7000];
                    size_t n;
                    while ((n = r.Read(buf, sizeof buf)) > 0)
                        e.data.append(buf, n);
                } catch (const kit::KitError &err) {
                    e.problem = err.code();
                    e.error = err.what();
                }
            }
            out[m.name] = std::move(e);
        }
    } catch (const kit::KitError &err) {
        *fatal = err.code();
    }
    return out;
}

inline uint32_t Le16(const std::string &b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}
inline void PutLe16(std::string &b, size_t at, uint32_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
inline void PutLe32(std::string &b, size_t at, uint32_t v) {
    PutLe16(b, at, v & 0xFFFF);
    PutLe16(b, at + 2, v >> 16);
}

// Offsets of the headers (their id) in an archive without extended headers, in order; the
// last one is the end marker.
inline std::vector<size_t> HeaderOffsets(const std::string &a) {
    std::vector<size_t> out;
    size_t p = 0;
    bool first = true;
    while (p + 4 <= a.size()) {
        out.push_back(p);
        const size_t size = Le16(a, p + 2);
        if (size == 0)
            break;
        const size_t compressed = first ? 0 : Le16(a, p + 4 + 12) | Le16(a, p + 4 + 14) << 16;
        p += 4 + size + 4 + 2 + compressed;
        first = false;
    }
    return out;
}

// Recomputes the CRC of the basic header at `at`.
inline void FixHeaderCrc(std::string &a, size_t at) {
    const size_t size = Le16(a, at + 2);
    PutLe32(
        a, at + 4 + size,
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(a.data() + at + 4), size)));
}

} // namespace arjtest
