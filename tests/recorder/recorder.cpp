// An archiver library of the tests' own: every entry point appends what it was
// given to the file named by BRENVIK_RECORD, including the bytes of a "@" list
// file. The same object is installed under each library's name.
//   check: non-zero when the file starts with "RECORDED-ARCHIVE <library>"
//   main:  returns BRENVIK_RESULT_<library> (default 0)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// dladdr on an address inside this object gives the path it was loaded from, so each installed
// copy learns its own name: /x/lib/Unzip32.so gives Unzip32. If the lookup fails, the name is "?".
std::string Self() {
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&Self), &info);
    std::string path = info.dli_fname ? info.dli_fname : "?";
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.rfind('.'));
}

// Keeps a list file on one log line. The backslash is doubled too, so a \n spelled out in a name
// differs from a real line end.
std::string Escaped(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The log is opened to append and closed at each call, so lines from several libraries stand in
// call order and can be read at once. Without the variable nothing is kept.
void Record(const std::string &line) {
    if (const char *log = getenv("BRENVIK_RECORD"))
        std::ofstream(log, std::ios::app) << line << '\n';
}

// Goes by the last " @" of the command: -c @"/t m/0A.tmp" gives /t m/0A.tmp, while a path without
// quotes runs to the end of the command.
std::string ListFileBytes(const std::string &cmd) {
    size_t at = cmd.rfind(" @");
    if (at == std::string::npos)
        return {};
    std::string path = cmd.substr(at + 2);
    if (!path.empty() && path.front() == '"')
        path = path.substr(1, path.find('"', 1) - 1);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "(missing " + path + ")";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int32_t Main(const char *entry, int32_t hwnd, const char *cmd, char *out, uint32_t size) {
    std::string lib = Self();
    Record(lib + "." + entry + " hwnd=" + std::to_string(hwnd) + " out=" +
           (out && *out == 0 ? "empty" : "?") + " size=" + std::to_string(size) + " [" + cmd + "]");
    // Read during the call, since the caller may delete the list file as soon as this returns. A
    // missing file is recorded as such; an empty one, like no list at all, adds no line.
    std::string list = ListFileBytes(cmd);
    if (!list.empty())
        Record("list " + Escaped(list));
    const char *result = getenv(("BRENVIK_RESULT_" + lib).c_str());
    // Base 0 takes both 255 and 0xFF.
    return result ? static_cast<int32_t>(strtol(result, nullptr, 0)) : 0;
}

int32_t Check(const char *entry, const char *file, int32_t mode) {
    std::string lib = Self();
    Record(lib + "." + entry + " " + file + " " + std::to_string(mode));
    std::ifstream in(file, std::ios::binary);
    // Bytes not read stay zero, so a missing or shorter file just fails to match. The newline in
    // the comparison keeps a longer library name from matching.
    std::string head(64, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return head.rfind("RECORDED-ARCHIVE " + lib + "\n", 0) == 0 ? 1 : 0;
}

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))
// #name puts the exported name itself into the log, so the two cannot differ.
#define MAIN_ENTRY(name)                                                                           \
    EXPORT int32_t name(int32_t h, const char *c, char *o, uint32_t s) {                           \
        return Main(#name, h, c, o, s);                                                            \
    }
#define CHECK_ENTRY(name)                                                                          \
    EXPORT int32_t name(const char *f, int32_t m) {                                                \
        return Check(#name, f, m);                                                                 \
    }

MAIN_ENTRY(Unlha)
MAIN_ENTRY(UnZip)
MAIN_ENTRY(Zip)
MAIN_ENTRY(Cab)
MAIN_ENTRY(Tar)
MAIN_ENTRY(Bga)
MAIN_ENTRY(UnGCA)
MAIN_ENTRY(Unarj)
MAIN_ENTRY(Unrar)
CHECK_ENTRY(UnlhaCheckArchive)
CHECK_ENTRY(UnZipCheckArchive)
CHECK_ENTRY(CabCheckArchive)
CHECK_ENTRY(BgaCheckArchive)
CHECK_ENTRY(UnGCACheckArchive)
CHECK_ENTRY(UnarjCheckArchive)
CHECK_ENTRY(UnrarCheckArchive)
EXPORT int32_t TarGetArchiveType(const char *f) {
    // This entry takes no mode; the 0 only fills the end of the log line.
    return Check("TarGetArchiveType", f, 0);
}
