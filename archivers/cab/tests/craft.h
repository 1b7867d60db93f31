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
    std::uint16_t folder = 0;
    std::uint32_t offset = 0; // in its folder's data
};
std::vector<RawMember> RawMembers(const std::string &cabinet);

// The CFFOLDER records: where each folder's first data block lies, how many blocks it has, and
// the compression method.
struct RawFolder {
    std::uint32_t start = 0;
    std::uint16_t blocks = 0, method = 0;
};
std::vector<RawFolder> RawFolders(const std::string &cabinet);

// A cabinet written byte by byte, for archives no tool would make: any raw name, attribute or
// declared size. Data is stored, or packed as LZX uncompressed blocks (then at most 32 KiB in
// all), which exercises the LZX reader with no LZX encoder at hand, or as Quantum literals (at
// most 400 bytes in all, one checksummed block; `window_bits` 10 to 21 is what the folder
// says), as no tool here writes Quantum.
struct CraftMember {
    std::string raw_name;
    std::string data;
    std::uint16_t attributes = 0x20;
    std::int64_t declared_size = -1; // -1: the data's size
    // Where its data begin in the folder; -1: where `data` go (after the members' before).
    // `data` go into the folder either way.
    std::int64_t offset = -1;
};
enum class CraftMethod { Stored, LzxUncompressed, QuantumLiterals };
std::string CraftCabinet(const std::vector<CraftMember> &members,
                         CraftMethod method = CraftMethod::Stored, unsigned window_bits = 0);

// The CFDATA checksum of a data block (its bytes, then its two size fields).
std::uint32_t BlockChecksum(const std::string &data, unsigned uncompressed);

// A cabinet set of `parts` cabinets written byte by byte (no tool here makes one), stored: the
// members' data run on as one stream, `part_bytes` of it to each cabinet (the data must need
// exactly `parts` cabinets). Members starting in the same cabinet share a folder, cut into
// data blocks of `block` bytes; a block where a cabinet ends is split, its first piece's plain
// size 0. A member whose data run over a cabinet's end is listed in each cabinet it has data
// in, marked continued from the previous cabinet, to the next, or both, and the folder that
// goes on in the next cabinet holds only it there. Cabinet k stores stored_names[k - 1] and
// stored_names[k + 1] as its previous and next cabinet. Blocks carry checksums.
struct CraftedSet {
    std::vector<std::string> parts; // the cabinets' bytes, first to last
};
CraftedSet CraftSet(const std::vector<CraftMember> &members, size_t parts, size_t block,
                    size_t part_bytes, const std::vector<std::string> &stored_names);

} // namespace cabtest
