/*
 * Joins the stub, an archive and a trailer into one new program. The stub must be an ELF file that
 * ends with its program image and has no trailer, and the archive must be neither empty nor
 * already a program; this is settled before the output is opened. One Writer then puts the parts
 * out in file order, so its byte count gives the payload's offset and its running CRC the
 * trailer's checksum. A ZIP takes its own path, because its offsets must be moved and its trailer
 * stands in front of it.
 */
#include "sfx_build.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kit_atomic.h"
#include "kit_io.h"
#include "sfx_zip.h"

namespace brenvik::sfx {

namespace {

using kit::KitError;

// Appends what it writes to the output and keeps the payload's CRC.
struct Writer {
    int fd;
    uLong crc = crc32(0, nullptr, 0);
    // Counts stub and trailer bytes as well as payload, so it equals the position in the output;
    // the payload's offset is taken from it.
    uint64_t written = 0;

    void Write(const char *p, size_t n, bool payload) {
        if (payload)
            crc = crc32(crc, reinterpret_cast<const Bytef *>(p), static_cast<uInt>(n));
        kit::WriteAll(fd, p, n, "the program");
        written += n;
    }
    // Bytes [from, to) of `src`.
    void Copy(int src, uint64_t from, uint64_t to, bool payload, const std::string &what) {
        std::vector<char> buf(1 << 20);
        while (from < to) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - from));
            ssize_t r = pread(src, buf.data(), want, static_cast<off_t>(from));
            if (r < 0 && errno == EINTR)
                continue;
            // Zero bytes before `to` means the source became shorter than its size said; without
            // this the loop would never end.
            if (r <= 0)
                throw KitError(kit::kArchiveNotFound, "cannot read " + what);
            Write(buf.data(), static_cast<size_t>(r), payload);
            from += static_cast<uint64_t>(r);
        }
    }
};

// The caller owns the descriptor returned and takes the file's size from `st`. `missingCode` lets
// a missing archive and a missing stub be reported differently.
int OpenFile(const std::string &path, struct stat *st, int missingCode) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw KitError(missingCode, "cannot open " + path + ": " + kit::ErrnoText(errno));
    // A folder can be opened for reading too, so the open alone does not prove that this is a
    // file.
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        throw KitError(missingCode, "not a file: " + path);
    }
    return fd;
}

// The folder of the shared object this code is linked into.
std::string OwnFolder() {
    Dl_info info{};
    // dladdr names the object that holds this function's address, which is the library and not the
    // program that loaded it.
    if (dladdr(reinterpret_cast<void *>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    return kit::DirName(info.dli_fname);
}

} // namespace

std::string RunPathFor(const std::string &archive) {
    const size_t slash = archive.rfind('/');
    const size_t dot = archive.rfind('.');
    // A dot in a folder name or at the start of the file name is no ending: "/a.b/docs" gives
    // "/a.b/docs.run" and "/a/.docs" gives "/a/.docs.run".
    const bool hasEnding =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasEnding ? archive.substr(0, dot) : archive) + ".run";
}

std::string MakeSelfExtracting(const std::string &archive, Format format, kit::Reporter &rep) {
    return MakeSelfExtractingWith(OwnFolder() + "/" + kStubFileName, archive, format, rep);
}

std::string MakeSelfExtractingWith(const std::string &stubPath, const std::string &archive,
                                   Format format, kit::Reporter &rep) {
    struct stat ast, sst;
    kit::UniqueFd in(OpenFile(archive, &ast, kit::kArchiveNotFound));
    // Without the stub installed beside the library the step is not available here.
    kit::UniqueFd stub(OpenFile(stubPath, &sst, kit::kUnsupportedCommand));
    char elf[4] = {};
    if (pread(stub.get(), elf, 4, 0) != 4 ||
        std::memcmp(elf,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        ReadTrailer(stub.get(), nullptr))
        throw KitError(kit::kInternal, stubPath + " is not the self-extracting stub");
    const uint64_t stubSize = static_cast<uint64_t>(sst.st_size);
    // A ZIP's trailer is found at the end of the program image: the stub must end there.
    const std::string stubHead = kit::ReadAt(stub.get(), 0, 4096);
    if (ProgramImageEnd(stubHead) != stubSize)
        throw KitError(kit::kInternal, stubPath + " has bytes past its program image");
    const uint64_t size = static_cast<uint64_t>(ast.st_size);
    if (size == 0)
        throw KitError(kit::kNotAnArchive, "empty archive: " + archive);
    if (ReadTrailer(in.get(), nullptr))
        throw KitError(kit::kUnsupportedCommand, archive + " is already a self-extracting program");

    std::string runPath = RunPathFor(archive);
    struct stat taken;
    // lstat does not follow links, so a dangling symlink also counts as a taken name.
    if (lstat(runPath.c_str(), &taken) == 0)
        throw KitError(kit::kArchiveExists, "exists, not replaced: " + runPath);
    kit::AtomicOutput out(runPath);
    Writer w{out.fd()};
    w.Copy(stub.get(), 0, stubSize, false, stubPath);
    Trailer t;
    t.offset = w.written;
    t.format = format;
    if (format == Format::kZip) {
        // The trailer stands right behind the stub and the ZIP runs to the end of the file, so
        // that its comment stays the user's; the trailer is written once the payload is known.
        const uint64_t trailerAt = w.written;
        // Holds the trailer's place with zeros, outside the CRC, so that the ZIP already lands at
        // its final offset. With a stub of 100000 bytes the trailer stands at 100000 and the ZIP
        // at 100032.
        const std::string room(kTrailerSize, '\0');
        w.Write(room.data(), room.size(), false);
        t.offset = w.written;
        ZipTail z = MoveZip(in.get(), size, stubSize + kTrailerSize, 0);
        // The CRC covers the moved directory and end records, not the bytes of the original
        // archive, because the check reads the payload as it stands in the program.
        w.Copy(in.get(), 0, z.cdStart, true, archive);
        w.Write(z.cd.data(), z.cd.size(), true);
        w.Write(z.tail.data(), z.tail.size(), true);
        t.size = w.written - t.offset;
        t.crc = static_cast<uint32_t>(w.crc);
        t.leading = true;
        const std::string trailer = EncodeTrailer(t);
        kit::WriteAllAt(out.fd(), trailer.data(), trailer.size(), trailerAt, "the program");
    } else {
        // The other formats are copied unchanged. A stub of 100000 bytes and an archive of 5000
        // give offset 100000, size 5000 and a file of 105032 bytes.
        w.Copy(in.get(), 0, size, true, archive);
        t.size = w.written - t.offset;
        t.crc = static_cast<uint32_t>(w.crc);
        const std::string trailer = EncodeTrailer(t);
        w.Write(trailer.data(), trailer.size(), false);
    }
    // The program must be executable, within what the umask allows: 027 turns 0755 into 0750.
    out.Commit(false, 0755 & ~kit::CurrentUmask());
    rep.Note(0, "made " + runPath);
    return runPath;
}

} // namespace brenvik::sfx
