/*
 * Gives the tests scratch folders, shell access, repeatable sample data and ways to check results.
 * TempDir and SmallFs tie a folder and a mount to an object's lifetime, and SmallFs mounts and
 * unmounts through RunTool, with paths passed through Quote. CompareTrees lists two trees,
 * compares the names, then the kind and content of each entry. The Make functions derive their
 * data from size and seed alone, so a test can build the same input again.
 */
#include "test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace brenvik::lzh::testing {

TempDir::TempDir() {
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X characters in place, so
    // `pattern` holds the real path afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brenvik-lzh-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    fs::remove_all(path_, ec);
}

SmallFs::SmallFs(const std::string &size) : mount_(dir_ / "fs") {
    fs::create_directories(mount_);
    // A failed mount does not throw; it leaves mounted_ false, and the destructor then skips the
    // unmount.
    mounted_ = RunTool("mount -t tmpfs -o size=" + size + " tmpfs " + Quote(mount_)) == 0;
}

SmallFs::~SmallFs() {
    // The destructor body runs before the members are destroyed, so the unmount comes ahead of any
    // cleanup by dir_.
    if (mounted_)
        RunTool("umount " + Quote(mount_));
}

void WriteFile(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // For an empty file this sets the fail bit on `s`, but str() still returns an empty string.
    s << in.rdbuf();
    return s.str();
}

void MakeDirs(const std::string &path) {
    fs::create_directories(path);
}

std::string Quote(const std::string &text) {
    std::string out = "'";
    // A single quote cannot appear inside a single-quoted shell word, so each one closes the word,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns the shell's exit status, or -1 if the pipe could not be opened or the shell did not exit
// normally. `output` may be null.
int RunTool(const std::string &command, std::string *output) {
    const std::string full = "LC_ALL=C.UTF-8 " + command + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // The pipe is drained before pclose, so the command can finish writing and is not cut off by a
    // closed pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    const int status = pclose(p);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string Describe(const fs::path &p) {
    // symlink_status does not follow links, so a link is described by its target text, and a
    // dangling one works too.
    const fs::file_status st = fs::symlink_status(p);
    if (fs::is_symlink(st))
        return "link:" + fs::read_symlink(p).string();
    if (fs::is_directory(st))
        return "dir";
    if (fs::is_regular_file(st))
        return "file";
    return "other";
}

// Returns sorted paths relative to `root`. `skip` matches whole relative paths, so naming a folder
// there does not leave out its contents.
std::vector<std::string> List(const std::string &root, const std::vector<std::string> &skip) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        bool skipped = false;
        for (const std::string &s : skip)
            skipped = skipped || rel == s;
        if (!skipped)
            names.push_back(rel);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ConvertCp932(const std::string &in, std::string &out) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.assign(in.size() * 4 + 4, '\0');
    char *src = const_cast<char *>(in.data());
    size_t sl = in.size(), dl = out.size();
    char *dst = out.data();
    // Success also requires that no input is left over.
    const bool ok = iconv(cd, &src, &sl, &dst, &dl) != static_cast<size_t>(-1) && sl == 0;
    iconv_close(cd);
    // iconv lowers `dl` by the bytes it writes. Six input bytes give a 28-byte buffer; if 9 are
    // written, `dl` is 19 and the string is cut to 9.
    out.resize(out.size() - dl);
    return ok;
}

bool IsUtf8(const std::string &s) {
    std::string out;
    // Converting UTF-8 to itself serves as a validity check; the converted text is thrown away.
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    out.assign(s.size() + 4, '\0');
    char *src = const_cast<char *>(s.data());
    size_t sl = s.size(), dl = out.size();
    char *dst = out.data();
    const bool ok = iconv(cd, &src, &sl, &dst, &dl) != static_cast<size_t>(-1) && sl == 0;
    iconv_close(cd);
    return ok;
}

} // namespace

// Returns an empty string when the trees match, otherwise a description of the first difference.
// Modes and times are not compared.
std::string CompareTrees(const std::string &expected, const std::string &actual,
                         const std::vector<std::string> &skip) {
    const std::vector<std::string> a = List(expected, skip), b = List(actual, skip);
    if (a != b) {
        std::vector<std::string> missing, extra;
        // set_difference needs sorted input, which List provides.
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(missing));
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(extra));
        std::string text = "missing:";
        for (const auto &n : missing)
            text += " [" + n + "]";
        text += "; unexpected:";
        for (const auto &n : extra)
            text += " [" + n + "]";
        return text;
    }
    for (const std::string &name : a) {
        const fs::path pa = fs::path(expected) / name, pb = fs::path(actual) / name;
        const std::string da = Describe(pa), db = Describe(pb);
        if (da != db)
            return name + ": " + da + " vs " + db;
        if (da == "file" && ReadFile(pa) != ReadFile(pb))
            return name + ": contents differ";
    }
    return {};
}

void RenameCp932ToUtf8(const std::string &root) {
    // The paths are collected first so that no rename happens while the iterator is still walking
    // the tree.
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        paths.push_back(it->path());
    // Deepest first, so that renaming a folder does not move what is still to do.
    std::sort(paths.begin(), paths.end(),
              [](const fs::path &x, const fs::path &y) { return x.string() > y.string(); });
    for (const fs::path &p : paths) {
        const std::string name = p.filename().string();
        std::string utf8;
        // Names that are already valid UTF-8, plain ASCII included, stay as they are, so a second
        // run changes nothing.
        if (!IsUtf8(name) && ConvertCp932(name, utf8))
            fs::rename(p, p.parent_path() / utf8);
    }
}

std::string MakeText(size_t size, uint32_t seed) {
    static const char *const kWords[] = {
        "the",      "archive", "window", "of",     "brenvik", "and",     "drop",  "files",
        "a",        "folder",  "is",     "packed", "into",    "one",     "LZH",   "member",
        "header",   "level",   "code",   "table",  "with",    "lengths", "block", "match",
        "distance", "literal", "name",   "page",   "932",     "time",    "mode",  "data\n"};
    // The standard fixes the output of mt19937, and taking remainders avoids the library-specific
    // distributions, so a seed gives the same text everywhere.
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += kWords[rng() % 32];
        out += (rng() % 11 == 0) ? ". " : " ";
        if (rng() % 97 == 0)
            out += std::to_string(rng() % 100000);
    }
    // The last word may overshoot `size`, so the surplus is trimmed.
    out.resize(size);
    return out;
}

std::string MakeBinary(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 16);
    uint32_t counter = 0;
    // Each record is 16 bytes, so a size of 20 builds two records and cuts the 32 bytes back to
    // 20.
    while (out.size() < size) {
        // Records: a growing counter, a small field and an occasional random word.
        const uint32_t words[4] = {counter++, static_cast<uint32_t>(rng() % 16),
                                   static_cast<uint32_t>((rng() % 8 == 0) ? rng() : 0), 0xDEADBEEF};
        out.append(reinterpret_cast<const char *>(words), sizeof words);
    }
    out.resize(size);
    return out;
}

std::string MakeRandom(size_t size, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    // One draw per byte, keeping its top 8 bits, leaves no pattern for a packer to use.
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(rng() >> 56);
    return out;
}

std::vector<std::string> MemberMethods(const std::string &archive) {
    const std::string data = ReadFile(archive);
    std::vector<std::string> methods;
    size_t at = 0;
    // at() throws on a header that runs past the end of the data, so a truncated archive raises an
    // exception.
    auto u8 = [&](size_t i) { return static_cast<uint8_t>(data.at(i)); };
    while (at < data.size() && u8(at) != 0) {
        const size_t header = u8(at) | (u8(at + 1) << 8);
        // The top byte is widened to size_t first, because shifting a value of 128 or more by 24
        // would not fit in an int.
        const size_t packed =
            u8(at + 7) | (u8(at + 8) << 8) | (u8(at + 9) << 16) | (size_t{u8(at + 10)} << 24);
        methods.push_back(data.substr(at + 2, 5));
        // The header length counts from the member's first byte, so adding both sizes lands on the
        // next header or the end mark.
        at += header + packed;
    }
    return methods;
}

} // namespace brenvik::lzh::testing
