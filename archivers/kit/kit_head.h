// Cheap first look for the check entry points: a drop of many plain files asks every library
// about every file, so a check reads one small block (and the end of the file where the format
// keeps its index) once, and turns a file away when no reader of the library could take it.
// Each test below is a necessary condition of the library's own reading of those formats:
// what passes still goes through the library's full check.
//
// The look is shared by the libraries of a process through brenvik-head.so beside them (each
// library falls back on its own copy without it): the checks of one file, one library after
// another, read it once. Every look stats the path first and uses what was read before only
// while the file there is the same one, unchanged.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace kit {

struct FileHead {
    bool regular = false; // a regular file that could be opened and read
    bool withTail = false;
    uint64_t size = 0;
    std::string head; // the first bytes, up to kHeadBytes
    std::string tail; // the last bytes, up to kTailBytes (read only when asked for)
};

inline constexpr size_t kHeadBytes = 4096;
inline constexpr size_t kTailBytes = 16 * 1024 + 22; // a ZIP end record may sit 16 KiB deep

// The file's head (and tail) as it is now. Reads nothing but a regular file (a FIFO or a
// device is never opened); never null.
std::shared_ptr<const FileHead> LookAtFile(const char *path, bool withTail);

// LookAtFile in this copy of the kit alone, never through the shared module.
std::shared_ptr<const FileHead> LookAtFileHere(const char *path, bool withTail);

// The whole file when the look holds all of it (head or tail), else nullptr.
const std::string *WholeFile(const FileHead &f);

// A program stub (Windows or ELF) may hide an archive further in: left to libarchive's search.
bool IsProgramStub(const FileHead &f);

bool MayBeZip(const FileHead &f); // PK at the start, or an end record near the end
bool MayBeLha(const FileHead &f); // "-l?" method field of a level 0-3 header at offset 2
bool MayBeRar(const FileHead &f); // "Rar!" at the start
// A compressed stream libarchive reads, a 7z, xar or cpio archive, or a tar header with a valid
// sum. (An ISO 9660 image is told by its volume descriptor, 32 KiB in: the caller looks there.)
bool MayBeTarFamily(const FileHead &f);
bool MayBeCab(const FileHead &f); // "MSCF" at the start, or a program stub

// A tar header block (its checksum adds up) or an end-of-archive block of zeros.
bool LooksLikeTarBlock(const std::string &first512);

} // namespace kit
