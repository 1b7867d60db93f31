// Helpers for the GZA/BZA tests: temporary folders, files, tool runs, tree
// comparison, records made by hand and the library loaded with dlopen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenvik::bga::testing {

// A fresh folder under TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string &path, const std::string &data);
std::string ReadFile(const std::string &path);
void MakeDirs(const std::string &path);

// Runs a shell command in a UTF-8 locale; returns its exit status, with
// standard output and error in *output.
int RunTool(const std::string &command, std::string *output = nullptr);
std::string Quote(const std::string &text);

// Empty when both trees hold the same names, types and contents; otherwise
// the first difference. Relative names in `skip` are ignored on both sides.
std::string CompareTrees(const std::string &expected, const std::string &actual,
                         const std::vector<std::string> &skip = {});

// Deterministic text and random bytes.
std::string MakeText(size_t size, uint32_t seed);
std::string MakeRandom(size_t size, uint32_t seed);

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

// The program's calling form, on Bga32.so loaded with dlopen.
class Bga32 {
public:
    Bga32();
    // Runs one command line; the output buffer's text goes to *output.
    int32_t Run(const std::string &cmdline, std::string *output = nullptr);
    int32_t Check(const std::string &file);

private:
    int32_t (*bga_)(int32_t, const char *, char *, uint32_t) = nullptr;
    int32_t (*check_)(const char *, int32_t) = nullptr;
};

// bga_verify.py on an archive (and with `out`, its members written there);
// returns its exit status, with its lines in *lines.
int Verify(const std::string &archive, std::string *lines, const std::string &out = "");

} // namespace brenvik::bga::testing
