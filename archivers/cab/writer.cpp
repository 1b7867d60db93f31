// Writing a cabinet with libgcab, atomically.
#include "cabinet.h"

#include <fcntl.h>
#include <libgcab.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace brenvik::cab {

namespace {

template <typename T> struct GUnref {
    void operator()(T *p) const {
        if (p)
            g_object_unref(p);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GUnref<T>>;

struct ErrorFree {
    void operator()(GError *e) const { g_error_free(e); }
};

std::string FolderOf(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool IsAscii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// A DOS date holds 1980 to 2107; anything outside is pinned to the nearest end.
GDateTime *DosDate(std::time_t t) {
    GDateTime *dt = g_date_time_new_from_unix_local(t);
    int year = dt ? g_date_time_get_year(dt) : 1980;
    if (dt && year >= 1980 && year <= 2107)
        return dt;
    if (dt)
        g_date_time_unref(dt);
    GTimeZone *tz = g_time_zone_new_local();
    dt = year < 1980 ? g_date_time_new(tz, 1980, 1, 1, 0, 0, 0)
                     : g_date_time_new(tz, 2107, 12, 31, 23, 59, 58);
    g_time_zone_unref(tz);
    return dt;
}

// Later members replace earlier ones of the same name, in the earlier one's place.
std::vector<Member> Deduplicate(const std::vector<Member> &members) {
    std::vector<Member> out;
    std::map<std::string, std::size_t> at;
    for (const auto &m : members) {
        auto [it, fresh] = at.emplace(m.name, out.size());
        if (fresh)
            out.push_back(m);
        else
            out[it->second] = m;
    }
    return out;
}

Result CheckLimits(const std::vector<Member> &members) {
    if (members.empty())
        return {Status::BadSource, "no files to store (a cabinet holds no empty folders)"};
    if (members.size() > kMaxMembers)
        return {Status::TooLarge,
                std::to_string(members.size()) + " files: a cabinet holds at most 65535"};
    std::uint64_t total = 0;
    for (const auto &m : members) {
        if (m.name.empty() || m.name.size() > kMaxNameBytes)
            return {Status::TooLarge, m.name + ": a cabinet member name holds at most 255 bytes"};
        struct stat st;
        if (stat(m.disk_path.c_str(), &st) != 0)
            return {Status::BadSource, m.disk_path + ": " + std::strerror(errno)};
        if (static_cast<std::uint64_t>(st.st_size) > kMaxMemberSize)
            return {Status::TooLarge, m.disk_path + ": over 4 GiB, too large for a cabinet"};
        total += static_cast<std::uint64_t>(st.st_size);
    }
    if (total > kMaxFolderSize)
        return {Status::TooLarge, "the files hold " + std::to_string(total) +
                                      " bytes; a cabinet folder holds at most " +
                                      std::to_string(kMaxFolderSize)};
    return {};
}

Status ErrnoStatus(int err) {
    return err == ENOSPC || err == EDQUOT ? Status::DiskFull : Status::WriteFailed;
}

Result GcabFailure(const char *what, GError *err) {
    std::unique_ptr<GError, ErrorFree> guard(err);
    Status s = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NO_SPACE) ? Status::DiskFull
                                                                            : Status::WriteFailed;
    return {s, std::string(what) + ": " + (err ? err->message : "failed")};
}

// Builds the cabinet object for `members`.
Result Assemble(GCabCabinet *cab, const std::vector<Member> &members) {
    GCabFolder *folder = gcab_folder_new(GCAB_COMPRESSION_MSZIP);
    GError *err = nullptr;
    if (!gcab_cabinet_add_folder(cab, folder, &err)) {
        g_object_unref(folder);
        return GcabFailure("cabinet", err);
    }
    g_object_unref(folder); // the cabinet holds it now
    for (const auto &m : members) {
        GPtr<GFile> disk(g_file_new_for_path(m.disk_path.c_str()));
        GPtr<GCabFile> file(gcab_file_new_with_file(m.name.c_str(), disk.get()));
        if (!gcab_folder_add_file(folder, file.get(), FALSE, nullptr, &err))
            return GcabFailure(m.disk_path.c_str(), err);
        // Adding sets the date and attributes from the file; ours are set after it.
        std::time_t when = 0;
        if (m.mtime) {
            when = *m.mtime;
        } else {
            struct stat st;
            when = stat(m.disk_path.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
        }
        GDateTime *dt = DosDate(when);
        gcab_file_set_date_time(file.get(), dt);
        g_date_time_unref(dt);
        guint32 attr = GCAB_FILE_ATTRIBUTE_ARCH;
        if (m.read_only)
            attr |= GCAB_FILE_ATTRIBUTE_RDONLY;
        if (m.executable)
            attr |= GCAB_FILE_ATTRIBUTE_EXEC;
        if (!IsAscii(m.name))
            attr |= GCAB_FILE_ATTRIBUTE_NAME_IS_UTF;
        gcab_file_set_attributes(file.get(), attr);
    }
    return {};
}

Result WriteTo(GCabCabinet *cab, const std::string &temp) {
    GPtr<GFile> out(g_file_new_for_path(temp.c_str()));
    GError *err = nullptr;
    // Read-write on the file we made ourselves: seekable, as libgcab needs, and in place.
    GPtr<GFileIOStream> io(g_file_open_readwrite(out.get(), nullptr, &err));
    if (!io)
        return GcabFailure(temp.c_str(), err);
    GOutputStream *os = g_io_stream_get_output_stream(G_IO_STREAM(io.get()));
    if (!gcab_cabinet_write_simple(cab, os, nullptr, nullptr, nullptr, &err)) {
        g_io_stream_close(G_IO_STREAM(io.get()), nullptr, nullptr);
        return GcabFailure("writing the cabinet", err);
    }
    if (!g_io_stream_close(G_IO_STREAM(io.get()), nullptr, &err))
        return GcabFailure(temp.c_str(), err);
    return {};
}

} // namespace

Result WriteCabinet(const std::string &archive, const std::vector<Member> &all) {
    std::vector<Member> members = Deduplicate(all);
    if (Result r = CheckLimits(members); !r)
        return r;

    std::string folder = FolderOf(archive);
    struct stat existing;
    bool replacing = stat(archive.c_str(), &existing) == 0;
    std::string temp = folder + "/.cab-new-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return {errno == ENOENT || errno == ENOTDIR ? Status::TargetMissing : ErrnoStatus(errno),
                "cannot write in " + folder + ": " + std::strerror(errno)};
    // The new archive gets the old one's permissions, or those of a newly created file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, replacing ? (existing.st_mode & 07777) : (0666 & ~mask));

    Result r;
    {
        GPtr<GCabCabinet> cab(gcab_cabinet_new());
        r = Assemble(cab.get(), members);
        if (r)
            r = WriteTo(cab.get(), temp);
    }
    if (r && fsync(fd) != 0)
        r = {ErrnoStatus(errno), archive + ": cannot flush: " + std::strerror(errno)};
    if (close(fd) != 0 && r)
        r = {ErrnoStatus(errno), archive + ": " + std::strerror(errno)};
    if (r && rename(temp.c_str(), archive.c_str()) != 0)
        r = {Status::WriteFailed, archive + ": cannot put in place: " + std::strerror(errno)};
    if (!r) {
        unlink(temp.c_str());
        return r;
    }
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {};
}

Result CreateOrUpdate(const std::string &archive, const std::vector<Member> &add) {
    struct stat st;
    if (lstat(archive.c_str(), &st) != 0)
        return WriteCabinet(archive, add);
    ExistingMembers old;
    if (Result r = old.Load(archive, FolderOf(archive)); !r)
        return r;
    std::vector<Member> all = old.members();
    all.insert(all.end(), add.begin(), add.end());
    return WriteCabinet(archive, all);
}

} // namespace brenvik::cab
