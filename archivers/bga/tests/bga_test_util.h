// Helpers of the GZA/BZA tests over the shared test kit: records made by hand, the library's
// calling form and the independent decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archiver_test_kit.h"

namespace brenvik::bga::testing {

// The shared test kit's folders, files, tool runs, tree comparison and data.
using archtest::CompareTrees;
using archtest::MakeDirs;
using archtest::MakeRandom;
using archtest::MakeText;
using archtest::Quote;
using archtest::ReadFile;
using archtest::RunTool;
using archtest::TempDir;
using archtest::WriteFile;

// One record as the layout gives it, its checksum computed unless `checksum` is set.
struct RawRecord {
    std::string method = "GZIP";
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
    uint16_t date = 0x5A21, time = 0;
    uint8_t attributes = 0x20;
    uint8_t headerType = 0;
    uint16_t compressed = 1;
    std::string folder, file, data;
    bool setChecksum = false;
    uint32_t checksum = 0;
    // Lengths written instead of the names' own, when set.
    int folderLength = -1, fileLength = -1;
};
std::string EncodeRecord(const RawRecord &r);

// A record holding `content`, compressed by zlib (raw deflate) or bzip2.
// `windowBits` as zlib takes it: -15 raw deflate (as written), 15 a zlib
// stream, 31 a gzip member.
RawRecord DeflateRecord(const std::string &folder, const std::string &file,
                        const std::string &content, int windowBits = -15);
RawRecord Bzip2Record(const std::string &folder, const std::string &file,
                      const std::string &content);

// The program's calling form, on Bga32.so loaded with dlopen (once for the process).
class Bga32 {
public:
    Bga32();
    // Runs one command line; the output buffer's text goes to *output.
    int32_t Run(const std::string &cmdline, std::string *output = nullptr);
    int32_t Check(const std::string &file);

private:
    const archtest::Library &lib_;
};

// bga_verify.py on an archive (and with `out`, its members written there);
// returns its exit status, with its lines in *lines.
int Verify(const std::string &archive, std::string *lines, const std::string &out = "");

} // namespace brenvik::bga::testing
