// A Windows archiver DLL of the tests' own, in the libraries' calling form (stdcall on 32-bit,
// undecorated names): every entry point appends what it was given to the file named by
// BRENVIK_RECORD, with the bytes of a "@" list file. One build is copied under each name.
//   check: non-zero when the file starts with "RECORDED-ARCHIVE <library>"
//   main:  returns BRENVIK_RESULT_<library> (default 0)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Taking the address of this very function selects the module that contains it, so a renamed copy
// reports its own name: a path ending in \Foo.dll gives "Foo". The reference count is left
// unchanged, so there is no handle to free.
std::string Self() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&Self), &module);
    char path[MAX_PATH * 4] = {};
    GetModuleFileNameA(module, path, sizeof path);
    std::string name = path;
    name = name.substr(name.find_last_of("\\/") + 1);
    return name.substr(0, name.rfind('.'));
}

// Unset, empty and oversized values all come back as an empty string. When the buffer is too small
// the call returns the size needed, which fails the second test.
std::string Env(const std::string &name) {
    char value[4096];
    DWORD n = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// Keeps a whole list file on one line of the log. Backslashes are doubled so that a literal \n in
// the data stays distinct from a real newline.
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

// The stream is opened in append mode and closed again within the statement, so each line is in
// the file before the entry point returns and follows what other copies wrote.
void Record(const std::string &line) {
    std::string log = Env("BRENVIK_RECORD");
    if (!log.empty())
        std::ofstream(log, std::ios::app | std::ios::binary) << line << '\n';
}

// Uses the last " @" in the command. A quoted path ends at its closing quote, an unquoted one at
// the end of the command.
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

// The output buffer is only inspected: "empty" means non-null and starting with a zero byte,
// anything else logs "?".
int32_t Main(const char *entry, HWND hwnd, const char *cmd, char *out, DWORD size) {
    std::string lib = Self();
    Record(lib + "." + entry + " hwnd=" + std::to_string(reinterpret_cast<intptr_t>(hwnd)) +
           " out=" + (out && *out == 0 ? "empty" : "?") + " size=" + std::to_string(size) + " [" +
           cmd + "]");
    std::string list = ListFileBytes(cmd);
    if (!list.empty())
        Record("list " + Escaped(list));
    std::string result = Env("BRENVIK_RESULT_" + lib);
    // Base 0 accepts decimal, hex and octal, so "0x10" returns 16.
    return result.empty() ? 0 : static_cast<int32_t>(strtol(result.c_str(), nullptr, 0));
}

// The newline after the library name stops a longer name from matching. A missing or short file
// leaves zero bytes in the buffer and yields 0.
int32_t Check(const char *entry, const char *file, int32_t mode) {
    std::string lib = Self();
    Record(lib + "." + entry + " " + file + " " + std::to_string(mode));
    std::ifstream in(file, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return head.rfind("RECORDED-ARCHIVE " + lib + "\n", 0) == 0 ? 1 : 0;
}

} // namespace

#define EXPORT extern "C" __declspec(dllexport)
// The entry's name is both the exported symbol and the text in the log.
#define MAIN_ENTRY(name)                                                                           \
    EXPORT int32_t WINAPI name(HWND h, const char *c, char *o, DWORD s) {                          \
        return Main(#name, h, c, o, s);                                                            \
    }
#define CHECK_ENTRY(name)                                                                          \
    EXPORT int32_t WINAPI name(const char *f, int32_t m) {                                         \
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
EXPORT int32_t WINAPI TarGetArchiveType(const char *f) {
    // There is no mode parameter here, so the log shows 0.
    return Check("TarGetArchiveType", f, 0);
}
