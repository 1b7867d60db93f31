// The real cab32.so, loaded with dlopen as the program loads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cabtest {

struct CallResult {
    int32_t code = -1;
    std::string err; // what the library printed on standard error
};

// Calls Cab with `cmdline` (hwnd 0, an empty output buffer, size 0).
CallResult Cab(const std::string &cmdline);
int32_t CabRaw(const char *cmdline);
int32_t CabCheckArchive(const std::string &file, int32_t mode = 1);

// The command lines the program composes: a path in double quotes when it holds a blank.
std::string Q(const std::string &path);

// Writes a list file as the program does: CR LF after each entry, one more CR LF at the end.
std::string WriteListFile(const std::string &path, const std::vector<std::string> &entries);

} // namespace cabtest
