// tar32.so: Tar "-x <archive> <base>/ <selection>", Tar "-c [-z|-B] <archive> <base>/ @<list>",
// and TarGetArchiveType.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <memory>
#include <string>

#include "archiver_kit.h"
#include "kit_parallel_tar.h"

namespace {

// tar, the single-stream formats and the archive formats libarchive reads well (7z, ISO 9660
// with Joliet and Rock Ridge, cpio, xar); not every format: with mtree registered, a gzipped
// text file would be taken for one.
void EnableTar(struct archive *a) {
    archive_read_support_format_tar(a);
    archive_read_support_format_raw(a);
    archive_read_support_format_empty(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_iso9660(a);
    archive_read_support_format_cpio(a);
    archive_read_support_format_xar(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_lzma(a);
    archive_read_support_filter_lzip(a);
    archive_read_support_filter_zstd(a);
    archive_read_support_filter_compress(a);
    archive_read_support_filter_lz4(a);
}

// The endings of a lone compressed file, longest first where one ends another.
constexpr const char *kStreamEndings[] = {".gz", ".bz2", ".xz",  ".lzma",
                                          ".lz", ".zst", ".lz4", ".z"};

bool EndsWith(const std::string &s, const char *suffix) {
    size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

enum class Compression { kNone, kGzip, kBzip2, kUnknown };

// The compression follows the archive's name, whichever switch came with it.
Compression FromName(const std::string &path) {
    std::string name = kit::BaseName(path);
    if (EndsWith(name, ".tar.gz") || EndsWith(name, ".tgz"))
        return Compression::kGzip;
    if (EndsWith(name, ".tar.bz2") || EndsWith(name, ".tbz") || EndsWith(name, ".tbz2") ||
        EndsWith(name, ".tb2"))
        return Compression::kBzip2;
    if (EndsWith(name, ".tar"))
        return Compression::kNone;
    return Compression::kUnknown;
}

// The file a lone compressed file unpacks to: the archive's name without that ending (as gunzip
// does), else the name in the gzip header, else the archive's name with ".out".
std::string RawEntryName(const std::string &archivePath, struct archive_entry *e) {
    std::string name = kit::BaseName(archivePath);
    for (const char *ext : kStreamEndings)
        if (EndsWith(name, ext) && name.size() > std::char_traits<char>::length(ext))
            return name.substr(0, name.size() - std::char_traits<char>::length(ext));
    if (EndsWith(name, ".tgz") || EndsWith(name, ".tbz"))
        return name.substr(0, name.size() - 4) + ".tar";
    const char *inner = archive_entry_pathname(e);
    if (inner != nullptr && std::string(inner) != "data") {
        std::string b = kit::BaseName(inner);
        if (!b.empty() && b != "." && b != "..")
            return b;
    }
    return name + ".out";
}

int32_t Extract(const kit::Call &call) {
    kit::ExtractRequest req = kit::ExtractionRequest(call);
    const std::string path = call.cmd.archive;
    req.rawName = [path](struct archive *, struct archive_entry *e) {
        return RawEntryName(path, e);
    };
    std::unique_ptr<kit::ProducerInput> input = kit::ParallelTarInput(path); // .tgz/.tbz: decoded
    if (input)                                                               // beside the writes
        req.openReader = [&input](struct archive *a) { return input->Open(a); };
    kit::ExtractArchive(req, call.rep);
    return 0;
}

int32_t Create(const kit::Call &call) {
    const kit::CommandLine &cmd = call.cmd;
    Compression c = FromName(cmd.archive);
    if (c == Compression::kUnknown) {
        if (cmd.Has("-z") || cmd.Has("-B"))
            throw kit::KitError(kit::kUnsupportedCommand,
                                "cannot tell the compression from the name " + cmd.archive +
                                    " (expected .tar, .tar.gz/.tgz or .tar.bz2/.tbz)");
        c = Compression::kNone;
    }
    kit::PackJob job =
        kit::PreparePack(cmd.archive, cmd.baseDir, kit::ExpandSelection(cmd.selection),
                         kit::ArchiveTarget::Mode::kCreateOnly, true, false, call.rep);
    kit::AtomicOutput out(cmd.archive);
    // gzip and bzip2 on every core; declared first, as it must outlive the writer.
    std::unique_ptr<kit::StreamCompressor> codec =
        kit::ParallelTarCompressor(c == Compression::kGzip    ? kit::TarCodec::kGzip
                                   : c == Compression::kBzip2 ? kit::TarCodec::kBzip2
                                                              : kit::TarCodec::kNone,
                                   out.fd(), cmd.archive);
    kit::ArchiveWriter w(archive_write_new());
    archive_write_set_format_pax_restricted(w.get());
    if ((codec ? kit::OpenCompressedWriter(w.get(), *codec)
               : archive_write_open_fd(w.get(), out.fd())) != ARCHIVE_OK)
        kit::CheckWrite(w.get(), ARCHIVE_FATAL, cmd.archive);
    kit::WritePackItems(w.get(), job.items);
    kit::CheckWrite(w.get(), archive_write_close(w.get()), cmd.archive);
    if (codec)
        codec->Close(cmd.archive);
    job.target.Commit(out);
    return 0;
}

// An ISO 9660 image: its first volume descriptor, 32 KiB in, says "CD001".
bool LooksLikeIso9660(const std::string &file) {
    constexpr off_t kDescriptor = 16 * 2048 + 1;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    char id[5];
    bool iso = pread(fd, id, sizeof id, kDescriptor) == static_cast<ssize_t>(sizeof id) &&
               memcmp(id, "CD001", sizeof id) == 0;
    close(fd);
    return iso;
}

// 1 for tar, 2 for a lone compressed file, 3 for another archive format (7z, ISO 9660, cpio,
// xar); libarchive's raw format over no filter (which accepts any file) and a zero-byte file
// are no archives.
int32_t ArchiveType(const kit::Descriptor &lib, const std::string &file, int32_t) {
    const kit::FileHead &head = *kit::LookAtFile(file.c_str(), false);
    // A quick look first: most dropped files are no archive of these at all.
    if (!kit::MayBeTarFamily(head) &&
        !(head.regular && head.size > uint64_t{17} * 2048 && LooksLikeIso9660(file)))
        return 0;
    kit::ProbeResult r = kit::ProbeArchive(file, lib.formats, true);
    if (!r.accepted)
        return 0;
    switch (r.format & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_TAR:
        return 1;
    case ARCHIVE_FORMAT_RAW:
        return 2;
    default:
        return 3;
    }
}

const kit::Descriptor kTar32 = {
    "tar32",
    "Tar",
    "TarGetArchiveType",
    false,
    {{"-x", {}, Extract, "Tar -x archive folder/ [members]"},
     {"-c", {"-z", "-B"}, Create, "Tar -c [-z|-B] archive folder/ @list"}},
    EnableTar,
    nullptr, // the core names the archive with its ending (.tar, .tar.gz, .tar.bz2)
    ArchiveType,
};

} // namespace

BRENVIK_MAIN_ENTRY(Tar, kTar32)

BRENVIK_EXPORT int32_t TarGetArchiveType(const char *file) {
    return kit::RunArchiveCheck(kTar32, file, 0);
}
