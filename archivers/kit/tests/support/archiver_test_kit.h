// The archiver libraries' test kit: temporary folders, small file systems, files, tool runs,
// list files, and the real libraries loaded with dlopen as the program loads them.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace archtest {

// Modes expected by the tests assume the usual umask, whatever the runner's is.
extern const mode_t kTestUmask;

// The folder of the built libraries.
std::string LibDir();

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end (folders a
// test made unreadable included). `tag` may hold a blank.
class TempDir {
public:
    explicit TempDir(const std::string &tag = "arch");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// A small tmpfs mounted on a fresh folder, for full-disk tests; ok() is false where the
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

// Mounts a tmpfs at `dir` (made when missing) with `options` ("2m", "64m,nr_inodes=4000");
// false where the machine does not allow it. Unmount takes it away again.
bool MountTmpfs(const std::string &dir, const std::string &options);
void Unmount(const std::string &dir);

void WriteFile(const std::string &path, const std::string &data); // makes parent folders
std::string ReadFile(const std::string &path);
bool Exists(const std::string &path); // lstat: a dangling link exists
void MakeDirs(const std::string &path);

// Every regular file below `root`, by path relative to it, with its bytes.
std::map<std::string, std::string> TreeContents(const std::string &root);
// Names of all entries (any type) directly in `dir`.
std::vector<std::string> ListDir(const std::string &dir);
// Every entry (any type, hidden ones too) below `dir`, by path relative to it, sorted: to see
// exactly what a call made or left behind.
std::vector<std::string> ListTree(const std::string &dir);
// Every path below `root` with its type, mode, size and content hash: to prove nothing changed.
std::map<std::string, std::string> Snapshot(const std::string &root);
// Empty when both trees hold the same names, types, contents and link targets; otherwise the
// first difference. Names listed in `skip` (relative paths) are ignored on both sides.
std::string CompareTrees(const std::string &expected, const std::string &actual,
                         const std::vector<std::string> &skip = {});

// The tree the round trips pack below `src`: a.txt, "b c.txt" (mode 0750), docs/.hidden,
// docs/日本語.txt, docs/sub/r.bin (random), docs/empty/ and docs/link -> ../a.txt.
void MakeSampleTree(const std::string &src);

// Deterministic data: word text, structured binary, random bytes.
std::string MakeText(size_t size, uint32_t seed);
std::string MakeBinary(size_t size, uint32_t seed);
std::string MakeRandom(size_t size, uint32_t seed);

// A shell word for `s` (single-quoted).
std::string Quote(const std::string &s);

struct RunResult {
    int status = -1; // exit status, or -1 if it did not exit normally
    std::string out; // standard output and error together
};
// Runs a shell command in a UTF-8 locale.
RunResult Sh(const std::string &cmd);
// The same, as an exit status with the output into *output when given.
int RunTool(const std::string &command, std::string *output = nullptr);
// Runs argv (no shell) with the working folder `cwd` (empty: unchanged).
RunResult Run(const std::vector<std::string> &argv, const std::string &cwd = "");
// Runs a Python 3 script (written to a file in `dir`) with arguments.
RunResult Python(const std::string &dir, const std::string &script, const std::string &args = "");

// The core's quoting: a path with a blank goes in double quotes.
std::string Q(const std::string &s);
// The core's list file at `path`: entries (in double quotes when they hold a blank and are not
// quoted yet), CR LF each, then one more CR LF. Returns its path.
std::string WriteListFile(const std::string &path, const std::vector<std::string> &entries);
// The same as `<dir>/0A1B.tmp`.
std::string MakeList(const std::string &dir, const std::vector<std::string> &entries);

// Renames every entry below `root` whose name is not UTF-8 from code page 932 to UTF-8 (for
// decoders that write the header bytes as they are).
void RenameCp932ToUtf8(const std::string &root);

// The file names of everything built into LibDir(): every library, the self-extracting stub
// and the modules, for an install with all of them.
std::vector<std::string> AllLibraries();

// The real program in a folder of its own (bin/brenvik, lib/brenvik/<libraries>, a temporary
// folder `tmp`), run in its console form. `tag` names the folder (it may hold a blank).
class ProgramInstall {
public:
    explicit ProgramInstall(const std::vector<std::string> &libraries,
                            const std::string &tmp = "tmp", const std::string &tag = "install");
    const TempDir &root() const { return root_; }
    // Runs the program on `args` (the dropped paths) with `choice` on its input, from `cwd`
    // (empty: unchanged), without a display.
    RunResult Drop(const std::vector<std::string> &args, const std::string &choice,
                   const std::string &cwd = "") const;

private:
    TempDir root_;
    std::string tmp_;
};

// Runs `call` in a child process; when `ready(child)` says so (or after 30 s), sends `sig`.
// Returns the child's wait status (the call's code as its exit status when it ended first).
int StoppedWhen(const std::function<int32_t()> &call, const std::function<bool(pid_t)> &ready,
                int sig);
// True when the process has a regular file open below `folder` that holds more than a MiB.
bool WritingBelow(pid_t pid, const std::string &folder);

// What a main entry point returned and printed on standard error.
struct CallResult {
    int32_t code = -1;
    std::string err;
};

// A real archiver library from LibDir() (or a full path), loaded with dlopen.
class Library {
public:
    using Main = int32_t (*)(int32_t, const char *, char *, uint32_t);
    using Check = int32_t (*)(const char *, int32_t);
    explicit Library(const std::string &file);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    void *Find(const char *name) const; // nullptr when missing
    template <typename F> F Symbol(const char *name) const {
        return reinterpret_cast<F>(Required(name));
    }
    // Calls a main entry point as the core does: hwnd 0, an empty output, size 0.
    int32_t Call(const char *entry, const std::string &cmdline) const;
    // The same, with what the library printed on standard error.
    CallResult CallCapturing(const char *entry, const std::string &cmdline) const;
    int32_t CheckArchive(const char *entry, const std::string &file, int32_t mode = 1) const;

private:
    void *Required(const char *name) const;
    void *handle_ = nullptr;
};

} // namespace archtest
