// Helpers for the LZH tests: temporary folders, files, tool runs, tree
// comparison and a generated corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenvik::lzh::testing {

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

// A small tmpfs mounted for one test (where the machine lets us mount).
class SmallFs {
public:
    explicit SmallFs(const std::string &size);
    ~SmallFs();
    bool ok() const { return mounted_; }
    const std::string &path() const { return mount_; }

private:
    TempDir dir_;
    std::string mount_;
    bool mounted_ = false;
};

void WriteFile(const std::string &path, const std::string &data);
std::string ReadFile(const std::string &path);
void MakeDirs(const std::string &path);

// Runs a shell command in a UTF-8 locale; returns its exit status and puts
// standard output and error into *output.
int RunTool(const std::string &command, std::string *output = nullptr);
std::string Quote(const std::string &text);

// Empty when both trees hold the same names, types, contents and link
// targets; otherwise the first difference. Names listed in `skip` (relative
// paths) are ignored on both sides.
std::string CompareTrees(const std::string &expected, const std::string &actual,
                         const std::vector<std::string> &skip = {});

// Renames every entry below `root` whose name is not UTF-8 from code page
// 932 to UTF-8 (for decoders that write the header bytes as they are).
void RenameCp932ToUtf8(const std::string &root);

// Deterministic data: word text, structured binary, random bytes.
std::string MakeText(size_t size, uint32_t seed);
std::string MakeBinary(size_t size, uint32_t seed);
std::string MakeRandom(size_t size, uint32_t seed);

// The methods of the members of an archive we wrote (level-2 headers), in order.
std::vector<std::string> MemberMethods(const std::string &archive);

} // namespace brenvik::lzh::testing
