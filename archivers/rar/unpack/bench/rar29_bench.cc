// Decode speed of the RAR 2.9 decoder: every compressed member of an archive (pieces given
// together are joined), CRC-32 checked as the reader does, best of N runs.
// Usage: rar29_bench [-n runs] file...
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "kit_entry.h"
#include "rar29_walker.h"

namespace {

int Run(int argc, char **argv) {
    int runs = 5, first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
        runs = std::atoi(argv[2]);
        first = 3;
    }
    std::vector<uint8_t> all;
    for (int i = first; i < argc; i++) {
        auto b = rar29test::ReadFile(argv[i]);
        all.insert(all.end(), b.begin(), b.end());
    }
    auto members = rar29test::Walk({all});
    double best = 1e30;
    uint64_t bytes = 0;
    std::vector<uint8_t> buf(1 << 16);
    for (int r = 0; r < runs; r++) {
        auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<rar::Unpacker> u;
        bytes = 0;
        for (const auto &m : members) {
            if (m.directory() || m.encrypted() || m.method == 0x30 || m.unpVer != 29)
                continue;
            if (!u)
                u = rar::MakeUnpacker29(m.window());
            rar29test::MemorySource src(m.packed);
            u->Begin(src, m.unpSize, m.solid());
            uint32_t crc = uint32_t(crc32(0, nullptr, 0));
            while (size_t got = u->Read(buf.data(), buf.size())) {
                crc = uint32_t(crc32(crc, buf.data(), uInt(got)));
                bytes += got;
            }
            if (crc != m.crc) {
                std::fprintf(stderr, "%s: CRC mismatch\n", m.name.c_str());
                return 1;
            }
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    std::printf("%llu bytes in %.4f s (%.1f MB/s)\n", (unsigned long long)bytes, best,
                static_cast<double>(bytes) / best / 1e6);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) { // a file that cannot be read, a damaged archive
        std::fprintf(stderr, "rar29_bench: %s\n", e.what());
        return 1;
    }
}
