// lzh_pack ARCHIVE BASEDIR ENTRY...: packs with our writer (for the bench).
#include "pack_tree.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: lzh_pack ARCHIVE BASEDIR ENTRY...\n");
        return 2;
    }
    try {
        brenvik::lzh::testing::PackArchive(argv[1], argv[2],
                                           std::vector<std::string>(argv + 3, argv + argc));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "lzh_pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
