// Helpers shared by the cabinet tests: temporary folders, files and independent tools.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cabtest {

// A fresh folder under TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

void WriteFile(const std::string &path, const std::string &bytes); // makes parent folders
std::string ReadFile(const std::string &path);
bool Exists(const std::string &path);
std::string RandomBytes(std::size_t n, std::uint32_t seed);

// Every regular file below `root`, by path relative to it, with its bytes.
std::map<std::string, std::string> TreeContents(const std::string &root);
// Names of all entries (any type) directly in `dir`.
std::vector<std::string> ListDir(const std::string &dir);

struct RunResult {
    int status = -1;    // exit status, or -1 if it did not exit normally
    std::string output; // standard output and error together
};
// Runs argv (no shell) with the working folder `cwd` (empty: unchanged).
RunResult Run(const std::vector<std::string> &argv, const std::string &cwd = "");

// A small tmpfs mounted on a fresh folder, for full-disk tests; `ok()` is false where the
// machine does not allow mounting (the test then skips, saying so).
class SmallFs {
public:
    explicit SmallFs(const std::string &size); // e.g. "256k"
    ~SmallFs();
    SmallFs(const SmallFs &) = delete;
    SmallFs &operator=(const SmallFs &) = delete;
    bool ok() const { return mounted_; }
    const std::string &path() const { return dir_.path(); }

private:
    TempDir dir_;
    bool mounted_ = false;
};

// Members of a cabinet as written on disk: raw names and attributes, from the CFFILE records.
struct RawMember {
    std::string name;
    std::uint16_t attributes = 0;
    std::uint32_t size = 0;
    std::uint32_t date_time = 0; // DOS date (high half) and time (low half)
};
std::vector<RawMember> RawMembers(const std::string &cabinet);

// A cabinet written byte by byte, for archives no tool would make: any raw name, attribute or
// declared size. Data is stored, or packed as LZX uncompressed blocks (then at most 32 KiB in
// all), which exercises the LZX reader with no LZX encoder at hand.
struct CraftMember {
    std::string raw_name;
    std::string data;
    std::uint16_t attributes = 0x20;
    std::int64_t declared_size = -1; // -1: the data's size
};
enum class CraftMethod { Stored, LzxUncompressed };
std::string CraftCabinet(const std::vector<CraftMember> &members,
                         CraftMethod method = CraftMethod::Stored);

} // namespace cabtest
