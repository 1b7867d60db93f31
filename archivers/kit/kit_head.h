// Cheap first look for the check entry points: a drop of many plain files asks every library
// about every file, so a check reads one small block (and the end of the file where the format
// keeps its index) once, and turns a file away when no reader of the library could take it.
// Each test below is a necessary condition of libarchive's own bidding for those formats:
// what passes still goes through kit::ProbeArchive.
#pragma once
#include <cstdint>
#include <string>

namespace kit {

struct FileHead {
    bool regular = false; // a regular file that could be opened and read
    uint64_t size = 0;
    std::string head; // the first bytes, up to kHeadBytes
    std::string tail; // the last bytes, up to kTailBytes (read only when asked for)
};

inline constexpr size_t kHeadBytes = 4096;
inline constexpr size_t kTailBytes = 16 * 1024 + 22; // a ZIP end record may sit 16 KiB deep

// Reads nothing but a regular file (a FIFO or a device is opened without blocking, never read).
FileHead ReadFileHead(const char *path, bool withTail);

// A program stub (Windows or ELF) may hide an archive further in: left to libarchive's search.
bool IsProgramStub(const FileHead &f);

bool MayBeZip(const FileHead &f);       // PK at the start, or an end record near the end
bool MayBeLha(const FileHead &f);       // "-l?" method field of a level 0-3 header at offset 2
bool MayBeRar(const FileHead &f);       // "Rar!" at the start
bool MayBeTarFamily(const FileHead &f); // gzip, bzip2, xz, or a tar header with a valid sum

// A tar header block (its checksum adds up) or an end-of-archive block of zeros.
bool LooksLikeTarBlock(const std::string &first512);

} // namespace kit
