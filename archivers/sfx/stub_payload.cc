/*
 * Checks the archive attached to a program and opens the reader that fits its format. OpenPayload
 * comes first and reads the whole payload once for its CRC; the Payload it returns is what
 * PayloadReader works from, without checking again.
 */
#include "stub_payload.h"

#include <archive.h>

#include "bga_reader.h"
#include "kit_entry.h"
#include "kit_libarchive.h"

namespace brenvik::sfx {

namespace {

void EnableZip(struct archive *a) {
    archive_read_support_format_zip(a);
}
void EnableLha(struct archive *a) {
    archive_read_support_format_lha(a);
}
void EnableCab(struct archive *a) {
    archive_read_support_format_cab(a);
}

} // namespace

Payload OpenPayload(int fd, const std::string &path) {
    std::string why;
    auto t = ReadTrailer(fd, &why);
    if (!t)
        throw kit::KitError(why.empty() ? kit::kNotAnArchive : kit::kCorruptArchive,
                            why.empty() ? "no archive is attached to " + path
                                        : path + " is damaged: " + why);
    uint32_t crc = 0;
    if (!PayloadCrc(fd, *t, &crc, &why))
        throw kit::KitError(kit::kCorruptArchive, path + " is damaged: " + why);
    if (crc != t->crc)
        throw kit::KitError(kit::kCorruptArchive,
                            path + " is damaged: the attached archive fails its CRC check");
    return {path, *t};
}

std::unique_ptr<kit::MemberReader> PayloadReader(int fd, const Payload &p) {
    const Trailer &t = p.trailer;
    // These two formats are read through the descriptor, which must stay open as long as the
    // reader is used.
    if (t.format == Format::kGza || t.format == Format::kBza)
        return std::make_unique<bga::BgaReader>(fd, p.path, t.offset, t.size);
    // Just one libarchive format is enabled, so the content cannot be taken for another than the
    // trailer names.
    kit::EnableFormats enable = t.format == Format::kZip   ? EnableZip
                                : t.format == Format::kLzh ? EnableLha
                                                           : EnableCab;
    auto r = std::make_unique<kit::LibarchiveReader>(p.path, enable);
    r->SetWindow(ArchiveWindow(t));
    return r;
}

} // namespace brenvik::sfx
