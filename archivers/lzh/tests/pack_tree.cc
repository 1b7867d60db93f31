/*
 * Packs directory trees into LZH archives and builds or inspects small archives for checks.
 * PackArchive owns the output descriptor and one writer, and hands each entry to PackTree, which
 * recurses through folders and feeds that same writer; Finish comes after the last entry.
 * WriteForcedMember bypasses the writer, joining encoder output to a level-2 header by hand, and
 * MemberMethods walks such headers to list their method strings. Failures leave as exceptions.
 */
#include "pack_tree.h"

#include "kit_le.h"

#include <fstream>
#include <iterator>

#include "crc16.h"
#include "lzh_header.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace brenvik::lzh::testing {
namespace {

// The exception carries errno as it stands on entry, so nothing that may change errno should run
// between the failed call and this one.
[[noreturn]] void Fail(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

void PackTree(LzhWriter &writer, const std::string &base, const std::string &relative) {
    const std::string full = base + "/" + relative;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0)
        Fail(full);
    // The member name is the path relative to the base, while full serves only for file system
    // access.
    MemberInfo info{relative, static_cast<uint32_t>(st.st_mode), st.st_mtime};
    if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t n = readlink(full.c_str(), target.data(), target.size());
        if (n < 0)
            Fail(full);
        // readlink adds no terminator and returns the length, so a 7-byte target shrinks the
        // 4096-byte buffer to 7.
        target.resize(static_cast<size_t>(n));
        writer.AddSymlink(info, target);
    } else if (S_ISDIR(st.st_mode)) {
        writer.AddDirectory(info);
        DIR *dir = opendir(full.c_str());
        if (!dir)
            Fail(full);
        std::vector<std::string> names;
        while (dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        // Closing before the recursion keeps one directory stream open at a time, however deep the
        // tree.
        closedir(dir);
        // readdir gives no fixed order; sorting makes the member order repeatable.
        std::sort(names.begin(), names.end());
        for (const std::string &name : names)
            PackTree(writer, base, relative + "/" + name);
    } else if (S_ISREG(st.st_mode)) {
        // O_NOFOLLOW makes the open fail if a symlink has replaced the file since lstat.
        const int fd = open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            Fail(full);
        try {
            writer.AddFile(fd, info);
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
    } else {
        throw std::runtime_error(full + ": not a file, folder or symlink");
    }
}

void PackArchive(const std::string &archive, const std::string &base,
                 const std::vector<std::string> &entries, Lh5Options options) {
    const int fd = open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail(archive);
    try {
        LzhWriter writer(fd, options);
        for (const std::string &entry : entries)
            PackTree(writer, base, entry);
        writer.Finish();
    } catch (...) {
        close(fd);
        throw;
    }
    // Some file systems report a delayed write error only at close, so success depends on its
    // result too.
    if (close(fd) != 0)
        Fail(archive);
}

void WriteForcedMember(const std::string &archive, const std::string &data, Lh5Options options,
                       const char *method) {
    std::string packed;
    Lh5Encoder encoder(
        [&](const uint8_t *p, size_t n) { packed.append(reinterpret_cast<const char *>(p), n); },
        options);
    encoder.Write(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    encoder.Finish();
    if (encoder.BytesOut() != packed.size())
        throw std::runtime_error("encoder byte count disagrees with its output");
    MemberHeader h;
    SetMethod(h, method);
    h.name = EncodeMemberName("member.bin", false);
    h.packed_size = static_cast<uint32_t>(packed.size());
    h.original_size = static_cast<uint32_t>(data.size());
    h.data_crc = ComputeCrc16(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    h.unix_mode = 0100644;
    const std::vector<uint8_t> header = BuildLevel2Header(h);
    // The final zero byte is the end mark, where MemberMethods stops.
    const std::string bytes = std::string(header.begin(), header.end()) + packed + '\0';
    const int fd = open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail(archive);
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!ok)
        Fail(archive);
}

std::vector<std::string> MemberMethods(const std::string &archive) {
    std::ifstream in(archive, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> methods;
    size_t at = 0;
    // Eleven bytes cover the fields read here: length at 0, method at 2 to 6, packed size at 7 to
    // 10. A 50-byte header with 100 packed bytes moves at from 0 to 150.
    while (at + 11 <= data.size() && data[at] != 0) {
        methods.push_back(data.substr(at + 2, 5));
        at += kit::Le16(data, at) + kit::Le32(data, at + 7); // header length, packed size
    }
    return methods;
}

} // namespace brenvik::lzh::testing
