// Helpers for the archiver libraries' tests: temp folders, files, tools, and the real .so
// loaded with dlopen.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace archtest {

namespace fs = std::filesystem;

#ifndef BRENVIK_LIB_DIR
#error "BRENVIK_LIB_DIR must name the folder of the built libraries"
#endif

inline std::string LibDir() {
    return BRENVIK_LIB_DIR;
}

// Modes expected by the tests assume the usual umask, whatever the runner's is.
inline const mode_t kTestUmask = (umask(022), mode_t{022});

// A fresh folder under $TMPDIR (or /tmp), removed at the end. `tag` may hold a blank.
class TempDir {
public:
    explicit TempDir(const std::string &tag = "arch") {
        const char *t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + tag + ".XXXXXX";
        char *p = mkdtemp(tmpl.data());
        if (p == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = p;
    }
    ~TempDir() {
        std::error_code ec;
        // Restore modes a test may have removed, so everything can be deleted.
        system(("chmod -R u+rwx '" + path_ + "' 2>/dev/null").c_str());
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

inline std::string Quote(const std::string &s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct RunResult {
    int status;
    std::string out;
};

// Runs a shell command, returns its exit status and standard output + error.
inline RunResult Sh(const std::string &cmd) {
    RunResult r{-1, ""};
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Runs a Python 3 script (written to a file in `dir`) with arguments.
inline RunResult Python(const std::string &dir, const std::string &script,
                        const std::string &args = "") {
    static int counter = 0;
    std::string path = dir + "/script" + std::to_string(++counter) + ".py";
    WriteFile(path, script);
    return Sh("python3 " + Quote(path) + " " + args);
}

// Every path below `root` with its type, mode, size and content hash: to prove nothing changed.
inline std::map<std::string, std::string> Snapshot(const std::string &root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        std::string p = it->path().string();
        if (lstat(p.c_str(), &st) != 0)
            continue;
        std::string v = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode))
            v += ":" + std::to_string(std::hash<std::string>{}(ReadFile(p)));
        if (S_ISLNK(st.st_mode))
            v += ":" + fs::read_symlink(p).string();
        out[p] = v;
    }
    return out;
}

// A real archiver library, loaded with dlopen.
class Library {
public:
    using Main = int32_t (*)(int32_t, const char *, char *, uint32_t);
    explicit Library(const std::string &file) {
        handle_ = dlopen((LibDir() + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
    ~Library() {
        if (handle_)
            dlclose(handle_);
    }
    template <typename F> F Symbol(const char *name) const {
        void *p = dlsym(handle_, name);
        if (p == nullptr)
            throw std::runtime_error(std::string("missing symbol ") + name);
        return reinterpret_cast<F>(p);
    }
    // Calls a main entry point as the core does: empty output, size 0.
    int32_t Call(const char *entry, const std::string &cmdline) const {
        char out[1] = {0};
        return Symbol<Main>(entry)(0, cmdline.c_str(), out, 0);
    }

private:
    void *handle_ = nullptr;
};

// The core's quoting: a path with a blank goes in double quotes.
inline std::string Q(const std::string &s) {
    return s.find(' ') != std::string::npos ? "\"" + s + "\"" : s;
}

// The core's list file: entries (quoted when they hold a blank), CR LF each, then one more CR LF.
inline std::string MakeList(const std::string &dir, const std::vector<std::string> &entries) {
    std::string text;
    for (const auto &e : entries)
        text += Q(e) + "\r\n";
    std::string path = dir + "/0A1B.tmp";
    WriteFile(path, text + "\r\n");
    return path;
}

// Mounts a small tmpfs at `dir` (size like "2m"); false when this machine does not allow it.
inline bool MountTmpfs(const std::string &dir, const std::string &size) {
    fs::create_directories(dir);
    return Sh("mount -t tmpfs -o size=" + size + " tmpfs " + Quote(dir)).status == 0;
}
inline void Unmount(const std::string &dir) {
    Sh("umount " + Quote(dir));
}

} // namespace archtest
