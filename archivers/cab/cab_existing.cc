// Recognising a cabinet, and reading an existing one back for an update (through the reader
// extraction uses, so whatever extracts can be updated).

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cab_cabinet.h"
#include "cab_layout.h"
#include "cab_reader.h"
#include "kit_progress.h"

namespace brenvik::cab {

namespace {

kit::ArchiveReader OpenCab(const std::string &path, std::string &why) {
    kit::ArchiveReader a(archive_read_new());
    archive_read_support_format_cab(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), size_t{64} * 1024) != ARCHIVE_OK) {
        const char *e = archive_error_string(a.get());
        why = e ? e : "not a cabinet";
        return nullptr;
    }
    return a;
}

[[noreturn]] void WriteFailure(const std::string &what) {
    const int err = errno;
    throw kit::KitError(kit::WriteErrorCode(err), what + ": " + kit::ErrnoText(err));
}

[[noreturn]] void Unreadable(const std::string &cabinet, const std::string &what,
                             const std::string &why) {
    const std::string subject = what.empty() ? cabinet : cabinet + ": " + what;
    throw kit::KitError(kit::kUpdateFailed, subject + " cannot be read for the update (" + why +
                                                "); the cabinet is left as it was");
}

// The name an old member keeps: its bytes as stored when they are UTF-8 (with the attribute or
// without), else the reader's reading of them (code page 932) with '\' between folders, as the
// writer stores names.
std::optional<std::string> KeptName(const std::string &raw, const kit::Member &member) {
    if (!raw.empty() && kit::IsValidUtf8(raw))
        return raw;
    if (!member.nameDecoded || member.name.empty())
        return std::nullopt;
    return ToCabName(member.name);
}

} // namespace

bool LooksLikeCabinet(const std::string &path) {
    // Non-blocking: opening a FIFO would wait for a writer forever.
    kit::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // A plain cabinet must have a sane header; one behind a program stub (MZ) is left to
    // libarchive's search. Either way libarchive must read the first member header.
    if (kit::ReadAt(fd.get(), 0, 2) != "MZ") {
        std::optional<Header> h = ReadHeader(fd.get());
        if (!h || h->start != 0)
            return false;
    }
    std::string why;
    kit::ArchiveReader a = OpenCab(path, why);
    if (!a)
        return false;
    archive_entry *e;
    int r = archive_read_next_header(a.get(), &e);
    return r == ARCHIVE_OK || r == ARCHIVE_WARN || r == ARCHIVE_EOF;
}

void ExistingMembers::Load(const std::string &cabinet, const std::string &work_parent) {
    // The reader of extraction: every method a cabinet knows, any part of a set (the whole set
    // is read, and the update writes it as one cabinet), one behind a program stub.
    std::optional<CabinetReader> reader;
    try {
        reader.emplace(cabinet);
    } catch (const kit::KitError &e) {
        if (e.code() == kit::kNotAnArchive)
            throw kit::KitError(kit::kNotAnArchive,
                                cabinet + ": exists but is not a cabinet; left unchanged");
        Unreadable(cabinet, "", e.what());
    }

    // Beside the cabinet, as the new one will be: the same file system's room.
    const std::string folder = work_parent.empty() ? std::string(".") : work_parent;
    data_ = kit::UniqueFd(kit::OpenScratch(folder));
    if (!data_)
        WriteFailure("cannot make a work file in " + folder);
    const std::string shown = cabinet + " (old members)";

    std::vector<char> buf(1 << 16);
    kit::Member member;
    for (std::uint64_t at = 0;;) {
        try {
            if (!reader->Next(member))
                break;
        } catch (const kit::KitError &e) {
            Unreadable(cabinet, "a member", e.what());
        }
        const std::string raw = reader->RawName();
        const std::optional<std::string> name = KeptName(raw, member);
        if (!name)
            Unreadable(cabinet, "a member's name", "in no encoding known here");
        const std::string what = "member " + member.name;
        if (member.problem != 0)
            Unreadable(cabinet, what, member.problemText);

        Member m;
        m.name = *name;
        m.disk_path = cabinet + ": " + what;
        if (member.mtime.set)
            m.mtime = static_cast<std::time_t>(member.mtime.sec);
        const std::uint16_t attributes = reader->Attributes();
        m.read_only = (attributes & 0x01) != 0;
        m.executable = (attributes & 0x40) != 0;
        m.data_fd = data_.get();
        m.offset = at;
        for (;;) {
            if (kit::JobProgress *job = kit::CurrentJob())
                job->Poll();
            std::size_t n = 0;
            try {
                n = reader->Read(buf.data(), buf.size());
            } catch (const kit::KitError &e) {
                Unreadable(cabinet, what, e.what());
            }
            if (n == 0)
                break;
            kit::WriteAll(data_.get(), buf.data(), n, shown);
            m.size += n;
        }
        if (member.size && m.size != *member.size)
            Unreadable(cabinet, what, "its data end before its size");
        at += m.size;
        members_.push_back(std::move(m));
    }
}

} // namespace brenvik::cab
