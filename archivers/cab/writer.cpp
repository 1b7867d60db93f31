// Writing a cabinet with libgcab, atomically.
#include "cabinet.h"

#include <dlfcn.h>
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

// libgcab, and GLib under it, loaded only when a cabinet is written: linked, they would be
// loaded and started with every check of a drop, the most of a small drop's start-up.
struct Gcab {
#define BRENVIK_GCAB_CALLS(X)                                                                      \
    X(g_object_unref)                                                                              \
    X(g_error_free) X(g_error_matches) X(g_io_error_quark) X(g_date_time_new_from_unix_local)      \
        X(g_date_time_get_year) X(g_date_time_unref) X(g_date_time_new) X(g_time_zone_new_local)   \
            X(g_time_zone_unref) X(g_file_new_for_path) X(g_file_open_readwrite)                   \
                X(g_io_stream_get_output_stream) X(g_io_stream_close) X(gcab_folder_new)           \
                    X(gcab_cabinet_add_folder) X(gcab_file_new_with_file) X(gcab_folder_add_file)  \
                        X(gcab_file_set_date_time) X(gcab_file_set_attributes)                     \
                            X(gcab_cabinet_write_simple) X(gcab_cabinet_new)
#define BRENVIK_GCAB_MEMBER(name) decltype(&::name) name = nullptr;
    BRENVIK_GCAB_CALLS(BRENVIK_GCAB_MEMBER)
#undef BRENVIK_GCAB_MEMBER
};

const Gcab &G() {
    static const Gcab calls = [] {
        Gcab g;
        void *h = dlopen("libgcab-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            throw kit::KitError(kit::kInternal,
                                std::string("cannot load libgcab to write the cabinet: ") +
                                    dlerror());
        bool all = true;
#define BRENVIK_GCAB_FIND(name)                                                                    \
    g.name = reinterpret_cast<decltype(g.name)>(dlsym(h, #name));                                  \
    all = all && g.name != nullptr;
        BRENVIK_GCAB_CALLS(BRENVIK_GCAB_FIND)
#undef BRENVIK_GCAB_FIND
        if (!all)
            throw kit::KitError(kit::kInternal, "libgcab lacks a function this library calls");
        return g;
    }();
    return calls;
}

template <typename T> struct GUnref {
    void operator()(T *p) const {
        if (p)
            G().g_object_unref(p);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GUnref<T>>;

struct ErrorFree {
    void operator()(GError *e) const { G().g_error_free(e); }
};

bool IsAscii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// A DOS date holds 1980 to 2107; anything outside is pinned to the nearest end.
GDateTime *DosDate(std::time_t t) {
    GDateTime *dt = G().g_date_time_new_from_unix_local(t);
    int year = dt ? G().g_date_time_get_year(dt) : 1980;
    if (dt && year >= 1980 && year <= 2107)
        return dt;
    if (dt)
        G().g_date_time_unref(dt);
    GTimeZone *tz = G().g_time_zone_new_local();
    dt = year < 1980 ? G().g_date_time_new(tz, 1980, 1, 1, 0, 0, 0)
                     : G().g_date_time_new(tz, 2107, 12, 31, 23, 59, 58);
    G().g_time_zone_unref(tz);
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

// Checks what the format can hold before anything is written, and fills in the modification
// times still unset.
void CheckLimits(std::vector<Member> &members) {
    if (members.empty())
        throw kit::KitError(kit::kNothingSelected,
                            "no files to store (a cabinet holds no empty folders)");
    if (members.size() > kMaxMembers)
        throw kit::KitError(kit::kUnsupportedCommand, std::to_string(members.size()) +
                                                          " files: a cabinet holds at most 65535");
    std::uint64_t total = 0;
    for (auto &m : members) {
        if (m.name.empty() || m.name.size() > kMaxNameBytes)
            throw kit::KitError(kit::kUnsupportedCommand,
                                m.name + ": a cabinet member name holds at most 255 bytes");
        struct stat st;
        if (stat(m.disk_path.c_str(), &st) != 0)
            throw kit::KitError(kit::kInputNotFound, m.disk_path + ": " + kit::ErrnoText(errno));
        if (static_cast<std::uint64_t>(st.st_size) > kMaxMemberSize)
            throw kit::KitError(kit::kUnsupportedCommand,
                                m.disk_path + ": 4 GiB or more, too large for a cabinet");
        total += static_cast<std::uint64_t>(st.st_size);
        if (!m.mtime)
            m.mtime = st.st_mtime;
    }
    if (total > kMaxFolderSize)
        throw kit::KitError(kit::kUnsupportedCommand,
                            "the files hold " + std::to_string(total) +
                                " bytes; a cabinet folder holds at most " +
                                std::to_string(kMaxFolderSize));
}

[[noreturn]] void GcabFailure(const std::string &what, GError *err) {
    std::unique_ptr<GError, ErrorFree> guard(err);
    int32_t code = err && G().g_error_matches(err, G().g_io_error_quark(), G_IO_ERROR_NO_SPACE)
                       ? kit::kDiskFull
                       : kit::kWriteFailed;
    throw kit::KitError(code, what + ": " + (err ? err->message : "failed"));
}

// Builds the cabinet object for `members`.
void Assemble(GCabCabinet *cab, const std::vector<Member> &members) {
    GCabFolder *folder = G().gcab_folder_new(GCAB_COMPRESSION_MSZIP);
    GError *err = nullptr;
    if (!G().gcab_cabinet_add_folder(cab, folder, &err)) {
        G().g_object_unref(folder);
        GcabFailure("cabinet", err);
    }
    G().g_object_unref(folder); // the cabinet holds it now
    for (const auto &m : members) {
        GPtr<GFile> disk(G().g_file_new_for_path(m.disk_path.c_str()));
        GPtr<GCabFile> file(G().gcab_file_new_with_file(m.name.c_str(), disk.get()));
        if (!G().gcab_folder_add_file(folder, file.get(), FALSE, nullptr, &err))
            GcabFailure(m.disk_path, err);
        // Adding sets the date and attributes from the file; ours are set after it.
        GDateTime *dt = DosDate(m.mtime.value_or(0));
        G().gcab_file_set_date_time(file.get(), dt);
        G().g_date_time_unref(dt);
        guint32 attr = GCAB_FILE_ATTRIBUTE_ARCH;
        if (m.read_only)
            attr |= GCAB_FILE_ATTRIBUTE_RDONLY;
        if (m.executable)
            attr |= GCAB_FILE_ATTRIBUTE_EXEC;
        if (!IsAscii(m.name))
            attr |= GCAB_FILE_ATTRIBUTE_NAME_IS_UTF;
        G().gcab_file_set_attributes(file.get(), attr);
    }
}

void WriteTo(GCabCabinet *cab, const std::string &temp) {
    GPtr<GFile> out(G().g_file_new_for_path(temp.c_str()));
    GError *err = nullptr;
    // Read-write on the file made for us: seekable, as libgcab needs, and written in place.
    GPtr<GFileIOStream> io(G().g_file_open_readwrite(out.get(), nullptr, &err));
    if (!io)
        GcabFailure(temp, err);
    GOutputStream *os = G().g_io_stream_get_output_stream(reinterpret_cast<GIOStream *>(io.get()));
    if (!G().gcab_cabinet_write_simple(cab, os, nullptr, nullptr, nullptr, &err)) {
        G().g_io_stream_close(reinterpret_cast<GIOStream *>(io.get()), nullptr, nullptr);
        GcabFailure("writing the cabinet", err);
    }
    if (!G().g_io_stream_close(reinterpret_cast<GIOStream *>(io.get()), nullptr, &err))
        GcabFailure(temp, err);
}

} // namespace

namespace {

void Write(const kit::ArchiveTarget &target, const std::vector<Member> &all) {
    std::vector<Member> members = Deduplicate(all);
    CheckLimits(members);
    kit::AtomicOutput out(target.path()); // gone with its temporary file on any throw
    GPtr<GCabCabinet> cab(G().gcab_cabinet_new());
    Assemble(cab.get(), members);
    WriteTo(cab.get(), out.tempPath());
    target.Commit(out); // an update keeps the old archive's permissions
}

} // namespace

void WriteCabinet(const std::string &archive, const std::vector<Member> &all) {
    Write(kit::ArchiveTarget(archive, kit::ArchiveTarget::Mode::kCreateOrUpdate), all);
}

void CreateOrUpdate(const kit::ArchiveTarget &target, const std::vector<Member> &add) {
    if (!target.exists())
        return Write(target, add);
    ExistingMembers old;
    old.Load(target.path(), kit::DirName(target.path()));
    std::vector<Member> all = old.members();
    all.insert(all.end(), add.begin(), add.end());
    Write(target, all);
}

void CreateOrUpdate(const std::string &archive, const std::vector<Member> &add) {
    CreateOrUpdate(kit::ArchiveTarget(archive, kit::ArchiveTarget::Mode::kCreateOrUpdate), add);
}

} // namespace brenvik::cab
