// Lists what our RAR readers make of an archive, member by member, with the CRC-32 of the data
// as delivered: the tests compare it with what other tools list.
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "kit_entry.h"
#include "rar_reader.h"

// Finds the marker, opens the archive with the reader for its generation, then alternates Next
// with Read until the members run out. Results and archive errors go to standard output and the
// exit status stays 0; only a wrong argument count returns 2.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rar_list archive\n");
        return 2;
    }
    try {
        rar::Marker mk = rar::FindMarker(argv[1]);
        if (mk.generation == rar::Generation::kNone) {
            std::printf("not-rar\n");
            return 0;
        }
        rar::OpenedArchive a = mk.generation == rar::Generation::kRar5
                                   ? rar::OpenRar5(argv[1], mk.offset)
                                   : rar::OpenRar4(argv[1], mk.offset);
        std::printf("open volume=%d first=%d firstName=%s offset=%llu\n", a.isVolume,
                    a.isFirstVolume, a.firstVolumePath.c_str(), (unsigned long long)mk.offset);
        kit::Member m;
        // 1 << 16 is 65536 bytes, so each count read fits zlib's uInt.
        std::vector<char> buf(1 << 16);
        while (a.reader->Next(m)) {
            const char *kind = m.type == kit::MemberType::kFolder     ? "dir"
                               : m.type == kit::MemberType::kSymlink  ? "symlink"
                               : m.type == kit::MemberType::kHardlink ? "hardlink"
                               : m.type == kit::MemberType::kFileCopy ? "copy"
                                                                      : "file";
            // Tested before the type, so a folder or link with a problem is reported here too, and
            // its data is not read.
            if (m.problem) {
                std::printf("%s %s problem=0x%x %s\n", kind, m.name.c_str(), m.problem,
                            m.problemText.c_str());
                continue;
            }
            if (m.type != kit::MemberType::kFile) {
                std::printf("%s %s -> %s\n", kind, m.name.c_str(), m.linkTarget.c_str());
                continue;
            }
            uint64_t total = 0;
            // With a null buffer zlib returns the starting value, 0, so an empty member prints
            // size=0 crc=00000000.
            uLong crc = crc32(0, nullptr, 0);
            try {
                for (;;) {
                    size_t n = a.reader->Read(buf.data(), buf.size());
                    if (n == 0)
                        break;
                    crc = crc32(crc, reinterpret_cast<const Bytef *>(buf.data()), uInt(n));
                    total += n;
                }
                std::printf("file %s size=%llu crc=%08lx\n", m.name.c_str(),
                            (unsigned long long)total, crc);
            } catch (const kit::KitError &e) {
                // A failed read ends this member only: its partial size and CRC are dropped and
                // the loop goes on to Next.
                std::printf("file %s error=0x%x %s\n", m.name.c_str(), e.code(), e.what());
            }
        }
        // Reached only when Next ran out of members without throwing, so a listing without this
        // line stopped early.
        std::printf("end\n");
    } catch (const kit::KitError &e) {
        std::printf("fatal=0x%x %s\n", e.code(), e.what());
    }
    return 0;
}
