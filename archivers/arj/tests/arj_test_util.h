// Archives made at test time by Debian's arj, read back through our reader, and byte-level
// edits of their headers (CRC kept right where a test wants only one field to lie).
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "arj_reader.h"
#include "kit_entry.h"

// Test plumbing of our own: temporary folders, files, tools, and the real .so with dlopen.
namespace archtest {

namespace fs = std::filesystem;

// Modes the tests expect assume the usual umask, whatever the runner's is.
inline const mode_t kTestUmask = (umask(022), mode_t{022});

class TempDir {
public:
    explicit TempDir(const std::string &tag = "arj") {
        const char *t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + tag + ".XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

inline void WriteFile(const std::string &path, const std::string &data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Single quotes for the shell.
inline std::string Quote(const std::string &s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The program's quoting: a path with a blank goes in double quotes.
inline std::string Q(const std::string &s) {
    return s.find(' ') != std::string::npos ? "\"" + s + "\"" : s;
}

struct RunResult {
    int status;
    std::string out;
};

// Runs a shell command; its exit status and standard output and error together.
inline RunResult Sh(const std::string &cmd) {
    RunResult r{-1, ""};
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Every path below `root` with its type, mode, size and content: to show nothing changed.
inline std::map<std::string, std::string> Snapshot(const std::string &root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        const std::string p = it->path().string();
        if (lstat(p.c_str(), &st) != 0)
            continue;
        std::string v = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode))
            v += ":" + ReadFile(p);
        out[p] = v;
    }
    return out;
}

// A built library loaded with dlopen from the build's library folder.
class Library {
public:
    using Main = int32_t (*)(int32_t, const char *, char *, uint32_t);
    explicit Library(const std::string &file) {
        handle_ =
            dlopen((std::string(BRENVIK_LIB_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
    ~Library() { dlclose(handle_); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    template <typename F> F Symbol(const char *name) const {
        void *p = dlsym(handle_, name);
        if (p == nullptr)
            throw std::runtime_error(std::string("missing symbol ") + name);
        return reinterpret_cast<F>(p);
    }
    // Calls a main entry point as the program does: empty output, size 0.
    int32_t Call(const char *entry, const std::string &cmdline) const {
        char out[1] = {0};
        return Symbol<Main>(entry)(0, cmdline.c_str(), out, 0);
    }

private:
    void *handle_ = nullptr;
};

} // namespace archtest

namespace arjtest {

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

// Text that compresses well but not trivially, the same for each seed.
inline std::string MakeText(size_t size, uint32_t seed) {
    static const char *words[] = {"alpha", "beta",  "gamma", "delta", "epsilon", "zeta",
                                  "eta",   "theta", "iota",  "kappa", "lambda",  "mu"};
    std::string s;
    uint32_t x = seed * 2654435761u + 1;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 12];
        s += (x >> 8) % 7 == 0 ? '\n' : ' ';
        if ((x >> 4) % 53 == 0)
            s += std::to_string(x);
    }
    s.resize(size);
    return s;
}

inline std::string MakeRandom(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint64_t x = seed + 0x9E3779B97F4A7C15ull;
    for (char &c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 24);
    }
    return s;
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
