// Cabinets read and written byte by byte, and the real cab32.so as the program loads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archiver_test_kit.h"

namespace cabtest {

using namespace archtest;

// cab32.so, and its entry points called as the program calls them (hwnd 0, an empty output
// buffer, size 0).
inline const Library &Cab32() {
    static Library lib(CAB32_SO);
    return lib;
}
inline CallResult Cab(const std::string &cmdline) {
    return Cab32().CallCapturing("Cab", cmdline);
}
inline int32_t CabRaw(const char *cmdline) {
    char output[1] = {0};
    return Cab32().Symbol<Library::Main>("Cab")(0, cmdline, output, 0);
}
inline int32_t CabCheckArchive(const std::string &file, int32_t mode = 1) {
    return Cab32().CheckArchive("CabCheckArchive", file, mode);
}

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
