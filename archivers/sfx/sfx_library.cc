/*
 * Connects an archiver library to self-extracting programs in three ways: building one from a
 * command line, narrowing an extraction to the archive inside one, and checking whether a file is
 * one. The last two start from the trailer and pass its ArchiveWindow to the reader. Only the
 * extraction path computes the payload's CRC; the check just tries the first header.
 */
#include "sfx_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit_atomic.h"
#include "kit_libarchive.h"
#include "sfx_build.h"

namespace brenvik::sfx {

int32_t MakeFromLine(const kit::Call &call, Format format,
                     bool (*isArchive)(const std::string &archive)) {
    const std::string &archive = call.cmd.archive;
    struct stat st;
    if (stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw kit::KitError(kit::kArchiveNotFound, "cannot open " + archive);
    if (!isArchive(archive))
        throw kit::KitError(kit::kNotAnArchive,
                            std::string("not a ") + FormatName(format) + " archive: " + archive);
    MakeSelfExtracting(archive, format, call.rep);
    return 0;
}

// Reads the whole payload once before extraction. A read error and a wrong checksum both end as
// kCorruptArchive, and the message tells them apart.
void RequireSoundPayload(const std::string &path, const Trailer &t) {
    // As the program itself does: a damaged program is refused before anything is written.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw kit::KitError(kit::kArchiveNotFound, "cannot open " + path);
    uint32_t crc = 0;
    std::string why;
    const bool read = PayloadCrc(fd, t, &crc, &why);
    close(fd);
    if (!read || crc != t.crc)
        throw kit::KitError(kit::kCorruptArchive,
                            path + ": the archive inside the program is damaged (" +
                                (read ? std::string("CRC-32 mismatch") : why) +
                                "); nothing extracted");
}

// Without a fitting trailer the request stays as it was, and the file is read as a plain archive.
void ReadPayloadIfProgram(kit::ExtractRequest &req, Format format) {
    if (auto t = TrailerOfFile(req.archivePath, format)) {
        RequireSoundPayload(req.archivePath, *t);
        req.window = ArchiveWindow(*t);
    }
}

std::optional<Trailer> TrailerOfLook(const kit::FileHead &f, Format format) {
    if (!f.regular || !f.withTail || f.tail.size() < kTrailerSize)
        return std::nullopt;
    const auto *end =
        reinterpret_cast<const unsigned char *>(f.tail.data() + f.tail.size() - kTrailerSize);
    // The size passed is that of the whole file, not of the tail, because the trailer's offset and
    // size are checked against it.
    auto t = DecodeTrailer(end, f.size, nullptr);
    if (!t || t->format != format)
        return std::nullopt;
    return t;
}

int32_t CheckProgram(const std::string &file, const kit::FileHead &look, Format format,
                     kit::EnableFormats enable) {
    auto t = TrailerOfLook(look, format);
    // A ZIP's trailer stands behind the program image, which the look's head tells.
    if (!t && format == Format::kZip && look.regular && ProgramImageEnd(look.head))
        t = TrailerOfFile(file, format);
    if (!t)
        return -1;
    kit::LibarchiveReader reader(file, enable);
    reader.SetWindow(ArchiveWindow(*t));
    kit::Member m;
    // Only an error thrown by Next gives 0. Its return value is not used, so an archive without
    // members gives 1 as well.
    try {
        reader.Next(m);
        return 1;
    } catch (const kit::KitError &) {
        return 0;
    }
}

} // namespace brenvik::sfx
