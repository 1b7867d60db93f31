// tar32.so: Tar "-x <archive> <base>/ <selection>", Tar "-c [-z|-B] <archive> <base>/ @<list>",
// and TarGetArchiveType.
#include <archive.h>
#include <archive_entry.h>
#include <strings.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "archiver_kit.h"

namespace {

// tar and the single-stream formats only: with every format registered, a gzipped text file
// would be taken for mtree.
void EnableTar(struct archive *a) {
    archive_read_support_format_tar(a);
    archive_read_support_format_raw(a);
    archive_read_support_format_empty(a);
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
}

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

// The file a lone .gz/.bz2/.xz unpacks to: the archive's name without that ending (as gunzip
// does), else the name in the gzip header, else the archive's name with ".out".
std::string RawEntryName(const std::string &archivePath, struct archive_entry *e) {
    std::string name = kit::BaseName(archivePath);
    for (const char *ext : {".gz", ".bz2", ".xz", ".z"})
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

// 1 for tar, 2 for a lone compressed file; libarchive's raw format over no filter (which
// accepts any file) and a zero-byte file are no archives.
int32_t ArchiveType(const kit::Descriptor &lib, const std::string &file, int32_t) {
    if (!kit::MayBeTarFamily(*kit::LookAtFile(file.c_str(), false)))
        return 0; // a quick look first: most dropped files are no tar at all
    kit::ProbeResult r = kit::ProbeArchive(file, lib.formats, true);
    if (!r.accepted)
        return 0;
    return (r.format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR ? 1 : 2;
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
