// lzh_pack ARCHIVE BASEDIR ENTRY...: packs with our writer (for the bench).
#include "pack_tree.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: lzh_pack ARCHIVE BASEDIR ENTRY...\n");
        return 2;
    }
    // Tuning knobs for the bench: LZH_CHAIN, LZH_GOOD, LZH_LAZY, LZH_NICE, LZH_BLOCK.
    brenvik::lzh::Lh5Options options;
    auto knob = [](const char *name, int &value) {
        if (const char *v = std::getenv(name))
            value = std::atoi(v);
    };
    knob("LZH_CHAIN", options.max_chain);
    knob("LZH_GOOD", options.good_length);
    knob("LZH_LAZY", options.lazy_length);
    knob("LZH_NICE", options.nice_length);
    knob("LZH_BLOCK", options.block_tokens);
    try {
        brenvik::lzh::testing::PackArchive(
            argv[1], argv[2], std::vector<std::string>(argv + 3, argv + argc), options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "lzh_pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
