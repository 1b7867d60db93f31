#include "kit_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <unordered_set>

#include "kit_atomic.h"
#include "kit_charset.h"
#include "kit_cmdline.h"

namespace kit {

namespace {

constexpr uint64_t kSpaceCheckEvery = 4 << 20;

bool HasDriveLetter(const std::string &s) {
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// A link target may climb with leading ".." only as far as the link's own folder is deep, and
// never after a named component (a named component may itself be a link, so "x/.." cannot be
// judged by its text). Given that every link obeys this, no chain of links leaves the base.
bool SymlinkTargetSafe(const std::string &linkName, const std::string &target, std::string *why) {
    if (target.empty())
        return *why = "empty link target", false;
    if (target[0] == '/')
        return *why = "link target is absolute: " + target, false;
    if (target.find('\\') != std::string::npos || HasDriveLetter(target))
        return *why = "link target has a backslash or drive letter: " + target, false;
    int depth = 0;
    for (char c : linkName)
        depth += c == '/';
    bool named = false;
    size_t i = 0;
    while (i <= target.size()) {
        size_t j = target.find('/', i);
        if (j == std::string::npos)
            j = target.size();
        std::string comp = target.substr(i, j - i);
        if (comp == "..") {
            if (named || --depth < 0)
                return *why = "link target leaves the folder: " + target, false;
        } else if (!comp.empty() && comp != ".") {
            named = true;
        }
        i = j + 1;
    }
    return true;
}

struct SpaceGuard {
    std::string dir;
    uint64_t reserve = 0;

    uint64_t Available() const {
        struct statvfs vs;
        if (statvfs(dir.c_str(), &vs) != 0)
            return UINT64_MAX;
        return static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
    }
    void Init(uint64_t wanted) {
        struct statvfs vs;
        if (wanted != 0) {
            reserve = wanted;
        } else if (statvfs(dir.c_str(), &vs) == 0) {
            uint64_t total = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
            reserve = std::min<uint64_t>(64ull << 20, total / 50);
        }
    }
    // Free bytes above the reserve.
    uint64_t Room() const {
        uint64_t avail = Available();
        return avail > reserve ? avail - reserve : 0;
    }
    // Accounts for `more` bytes about to be written; false when they would reach into the
    // reserve. statvfs is asked again only when the allowance is used up, and the allowance is
    // never more than half of what is left above the reserve, so the reserve itself stays free.
    bool Take(uint64_t more) {
        if (more > allowance) {
            uint64_t room = Room();
            if (room < more)
                return false;
            allowance = std::min<uint64_t>(room / 2, kSpaceCheckEvery);
            if (allowance < more)
                allowance = more;
        }
        allowance -= more;
        return true;
    }
    uint64_t allowance = 0;
};

std::string RawName(struct archive_entry *e) {
    const char *p = archive_entry_pathname(e);
    if (p == nullptr)
        p = archive_entry_pathname_utf8(e);
    return p != nullptr ? p : "";
}

// Error text from a reader, or a fallback.
std::string ReaderError(struct archive *a, const char *fallback) {
    const char *m = archive_error_string(a);
    return m != nullptr ? m : fallback;
}

// Sorts a reader error into our codes.
int32_t ReadErrorCode(struct archive *a) {
    std::string m = ReaderError(a, "");
    if (archive_read_has_encrypted_entries(a) > 0 || m.find("ncrypt") != std::string::npos ||
        m.find("assphrase") != std::string::npos)
        return kEncrypted;
    if (m.find("nsupported") != std::string::npos || m.find("unavailable") != std::string::npos ||
        m.find("not supported") != std::string::npos)
        return kUnsupportedFormat;
    return kCorruptArchive;
}

class Extractor {
public:
    Extractor(const ExtractRequest &req, Reporter &rep)
        : req_(req), rep_(rep), filter_(req.patterns, req.ignoreCase) {}

    void Run() {
        struct stat st;
        if (stat(req_.archivePath.c_str(), &st) != 0)
            throw KitError(kArchiveNotFound,
                           "cannot open " + req_.archivePath + ": " + ErrnoText(errno));
        if (!S_ISREG(st.st_mode))
            throw KitError(kArchiveNotFound, "not a file: " + req_.archivePath);
        char resolved[PATH_MAX];
        std::string baseDir = req_.baseDir.empty() ? std::string(".") : req_.baseDir;
        if (realpath(baseDir.c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
            !S_ISDIR(st.st_mode))
            throw KitError(kTargetNotFound, "target folder does not exist: " + req_.baseDir);
        // Resolved once, so the path handed to the disk writer has no link in its own part.
        base_ = resolved;
        if (base_ != "/")
            base_ += '/';
        space_.dir = base_;
        umask_ = CurrentUmask();
        space_.Init(req_.reserveBytes);

        reader_.reset(archive_read_new());
        req_.enableFormats(reader_.get());
        if ((req_.openReader ? req_.openReader(reader_.get())
                             : archive_read_open_filename(reader_.get(), req_.archivePath.c_str(),
                                                          1 << 20)) != ARCHIVE_OK) {
            int err = archive_errno(reader_.get());
            if (err == EACCES || err == EISDIR || err == ENOENT)
                throw KitError(kArchiveNotFound,
                               "cannot open " + req_.archivePath + ": " + ErrnoText(err));
            throw KitError(kNotAnArchive,
                           req_.archivePath + ": " + ReaderError(reader_.get(), "not an archive"));
        }
        disk_.reset(archive_write_disk_new());
        SetLinkChecks(true);
        bool first = true;
        bool matched = false;
        for (;;) {
            struct archive_entry *e = nullptr;
            int r = archive_read_next_header(reader_.get(), &e);
            if (r == ARCHIVE_EOF)
                break;
            if (r < ARCHIVE_WARN) {
                int32_t code = ReadErrorCode(reader_.get());
                std::string msg = req_.archivePath + ": " +
                                  ReaderError(reader_.get(), "cannot read the next member");
                if (first && code == kCorruptArchive)
                    code = archive_format(reader_.get()) == 0 ? kNotAnArchive : code;
                throw KitError(code, msg);
            }
            if (first)
                CheckFormat();
            first = false;
            if (Entry(e, &matched))
                continue;
        }
        for (auto it = lateDirs_.rbegin(); it != lateDirs_.rend(); ++it) {
            struct timeval tv[2] = {{it->mtime, 0}, {it->mtime, 0}};
            chmod(it->path.c_str(), it->perm);
            lutimes(it->path.c_str(), tv);
        }
        SetLinkChecks(true); // the writer's folder fix-ups at close, under its full checks
        if (archive_write_close(disk_.get()) != ARCHIVE_OK)
            rep_.Note(kWriteFailed, "cannot finish: " + ReaderError(disk_.get(), "write error"));
        if (!matched && !filter_.All())
            rep_.Note(kNothingSelected, "no member matches the selection");
    }

    ~Extractor() {
        if (!partial_.empty())
            unlink(partial_.c_str());
    }

private:
    void CheckFormat() {
        int fmt = archive_format(reader_.get()) & ARCHIVE_FORMAT_BASE_MASK;
        if (fmt == ARCHIVE_FORMAT_RAW) {
            raw_ = true;
            if (!req_.rawName || archive_filter_code(reader_.get(), 0) == ARCHIVE_FILTER_NONE)
                throw KitError(kNotAnArchive, "not an archive: " + req_.archivePath);
        }
    }

    void Refuse(const std::string &name, const std::string &why) {
        rep_.Note(kMemberRefused, "refused " + name + ": " + why);
    }

    // Returns after handling one member (extracted, skipped or refused).
    bool Entry(struct archive_entry *e, bool *matched) {
        std::string raw = raw_ ? req_.rawName(reader_.get(), e) : RawName(e);
        auto decoded = DecodeMemberName(raw);
        if (!decoded)
            return Refuse(raw, "name is neither UTF-8 nor code page 932"), true;
        std::string why;
        std::string name = CheckMemberName(*decoded, &why);
        if (!why.empty())
            return Refuse(*decoded, why), true;
        if (name.empty())
            return true; // the base folder itself
        if (!filter_.Selects(name))
            return true;
        *matched = true;

        mode_t type = archive_entry_filetype(e);
        const char *hard = archive_entry_hardlink(e);
        if (hard == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return Refuse(name, "devices, FIFOs and sockets are not extracted"), true;
        if (archive_entry_is_encrypted(e))
            return rep_.Note(kEncrypted, "encrypted, not extracted: " + name), true;

        std::string full = base_ + name;
        bool isDir = false;
        bool exists = PathExists(full, &isDir);
        if (type == AE_IFDIR && hard == nullptr) {
            if (exists && isDir) {
                if (ParentSound(name))
                    sound_.insert(name);
                // Made earlier in this call for a member inside it: its own time and mode are
                // set at the end. A folder that was there before is left as it is.
                if (madeHere_.count(name))
                    lateDirs_.push_back(
                        {full, archive_entry_mtime(e),
                         static_cast<mode_t>((archive_entry_perm(e) & 0777 & ~umask_) | 0700)});
                return true;
            }
        } else if (!names_.insert(name).second) {
            return Refuse(name, "duplicate member name"), true;
        }
        if (exists)
            return rep_.Note(kMemberExists, "exists, not replaced: " + full), true;

        if (hard != nullptr) {
            auto target = DecodeMemberName(hard);
            std::string hname = target ? CheckMemberName(*target, &why) : "";
            if (!target || !why.empty() || files_.count(hname) == 0)
                return Refuse(name, "hard link target is not a file extracted here: " +
                                        std::string(hard)),
                       true;
            archive_entry_copy_hardlink(e, (base_ + hname).c_str());
            archive_entry_unset_size(e);
        } else if (type == AE_IFLNK) {
            const char *t = archive_entry_symlink(e);
            auto target = DecodeMemberName(t != nullptr ? t : "");
            if (!target)
                return Refuse(name, "link target is neither UTF-8 nor code page 932"), true;
            if (!SymlinkTargetSafe(name, *target, &why))
                return Refuse(name, why), true;
            archive_entry_copy_symlink(e, target->c_str());
        }

        mode_t perm = archive_entry_perm(e);
        if (perm & (S_ISUID | S_ISGID))
            rep_.Note(0, "setuid/setgid bits dropped: " + name);
        // The user's umask applies, as for any file they make: archives from Windows carry no
        // Unix modes and libarchive gives them group-writable 0664/0775.
        perm &= 0777 & ~static_cast<mode_t>(umask_);
        if (type == AE_IFDIR)
            perm |= 0700;
        archive_entry_set_perm(e, perm);
        archive_entry_copy_pathname(e, full.c_str());

        NoteNewParents(name);
        if (type == AE_IFDIR)
            madeHere_.insert(name);
        bool data = hard == nullptr && type == AE_IFREG;
        if (data && archive_entry_size_is_set(e) &&
            !space_.Take(static_cast<uint64_t>(archive_entry_size(e))))
            throw KitError(kDiskFull, "not enough free space for " + name);

        // The disk writer's own walk over every component of the absolute path, looking for
        // links, is the dearest part of a small member. It is left out only where it cannot find
        // anything: a new file or folder whose parent folder is known sound in this call (see
        // sound_). The final component does not exist (checked above), and the writer creates
        // it with O_EXCL or mkdir, neither of which follows a link.
        SetLinkChecks(!(hard == nullptr && (data || type == AE_IFDIR) && ParentSound(name)));
        int r = archive_write_header(disk_.get(), e);
        if (r < ARCHIVE_WARN) {
            int err = archive_errno(disk_.get());
            std::string msg = ReaderError(disk_.get(), "cannot create");
            if (r == ARCHIVE_FATAL || err == ENOSPC || err == EDQUOT)
                throw KitError(WriteErrorCode(err), "cannot write " + name + ": " + msg);
            if (err == EACCES || err == EROFS)
                return rep_.Note(kWriteFailed, "cannot write " + name + ": " + msg), true;
            return Refuse(name, msg), true;
        }
        if (data) {
            partial_ = full;
            if (!CopyData(name)) {
                archive_write_finish_entry(disk_.get());
                unlink(full.c_str());
                partial_.clear();
                return true;
            }
        }
        r = archive_write_finish_entry(disk_.get());
        if (r < ARCHIVE_WARN) {
            int err = archive_errno(disk_.get());
            if (data)
                unlink(full.c_str());
            partial_.clear();
            throw KitError(WriteErrorCode(err),
                           "cannot write " + name + ": " + ReaderError(disk_.get(), "write error"));
        }
        partial_.clear();
        if (data)
            files_.insert(name);
        if (hard == nullptr)
            NoteSoundParents(name, full, type == AE_IFDIR);
        return true;
    }

    void SetLinkChecks(bool on) {
        if (linkChecks_ == on)
            return;
        linkChecks_ = on;
        int flags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE |
                    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM;
        archive_write_disk_set_options(disk_.get(),
                                       on ? flags | ARCHIVE_EXTRACT_SECURE_SYMLINKS : flags);
    }

    // True when the folder holding `name` is the base folder (resolved at the start, so no link
    // in its own path) or a folder already known sound in this call.
    bool ParentSound(const std::string &name) const {
        size_t p = name.find_last_of('/');
        return p == std::string::npos || sound_.count(name.substr(0, p)) != 0;
    }

    // After `name` was written: every folder above it is sound, as the writer either checked
    // each for links or made it itself (or they were sound already and it did not need to).
    // A folder member made here is sound once lstat shows a real folder under a sound parent.
    void NoteSoundParents(const std::string &name, const std::string &full, bool isDir) {
        size_t p = name.find_last_of('/');
        if (p != std::string::npos && !sound_.count(name.substr(0, p))) {
            for (size_t q = name.find('/'); q != std::string::npos && q <= p;
                 q = name.find('/', q + 1))
                sound_.insert(name.substr(0, q));
        }
        bool realDir = false;
        if (isDir && PathExists(full, &realDir) && realDir)
            sound_.insert(name);
    }

    // Remembers the parent folders of `name` that do not exist yet (the disk writer makes them).
    void NoteNewParents(const std::string &name) {
        size_t p = name.find_last_of('/');
        while (p != std::string::npos && p > 0) {
            std::string parent = name.substr(0, p);
            if (madeHere_.count(parent) || PathExists(base_ + parent))
                break;
            madeHere_.insert(parent);
            p = parent.find_last_of('/');
        }
    }

    // Streams the member's data; false (noted) when the archive data is damaged.
    bool CopyData(const std::string &name) {
        const void *buf;
        size_t size;
        la_int64_t offset;
        for (;;) {
            int r = archive_read_data_block(reader_.get(), &buf, &size, &offset);
            if (r == ARCHIVE_EOF)
                return true;
            if (r != ARCHIVE_OK) {
                int32_t code = ReadErrorCode(reader_.get());
                rep_.Note(code, name + ": " + ReaderError(reader_.get(), "damaged data") +
                                    " (not extracted)");
                if (r == ARCHIVE_FATAL)
                    throw KitError(code, req_.archivePath + ": cannot read on");
                return false;
            }
            if (!space_.Take(size))
                throw KitError(kDiskFull,
                               "stopped: the target would run out of free space at " + name);
            if (archive_write_data_block(disk_.get(), buf, size, offset) < ARCHIVE_OK) {
                int err = archive_errno(disk_.get());
                throw KitError(WriteErrorCode(err), "cannot write " + name + ": " +
                                                        ReaderError(disk_.get(), "write error"));
            }
        }
    }

    struct ReaderFree {
        void operator()(struct archive *a) const { archive_read_free(a); }
    };
    struct WriterFree {
        void operator()(struct archive *a) const { archive_write_free(a); }
    };

    const ExtractRequest &req_;
    Reporter &rep_;
    MemberFilter filter_;
    std::string base_;
    SpaceGuard space_;
    std::unique_ptr<struct archive, ReaderFree> reader_;
    std::unique_ptr<struct archive, WriterFree> disk_;
    std::set<std::string> names_; // non-folder members seen
    std::set<std::string> files_; // regular files extracted in this call (hard link targets)
    struct LateDir {
        std::string path;
        time_t mtime;
        mode_t perm;
    };
    std::set<std::string> madeHere_; // folders created in this call
    // Folders below the base known in this call to be real folders, not links, up to the base:
    // each made by the disk writer or found by it or by lstat under a sound parent. Nothing in
    // a call replaces a folder (existing paths are never replaced), so they stay sound.
    std::unordered_set<std::string> sound_;
    bool linkChecks_ = false;
    std::vector<LateDir> lateDirs_; // their times and modes, set at the end
    std::string partial_;           // file being written, removed if extraction stops
    bool raw_ = false;
    int umask_ = 022;
};

} // namespace

std::string CheckMemberName(const std::string &name, std::string *why) {
    why->clear();
    if (name.empty())
        return *why = "empty name", "";
    if (name.find('\\') != std::string::npos)
        return *why = "name contains a backslash", "";
    if (HasDriveLetter(name))
        return *why = "name has a drive letter", "";
    if (name[0] == '/')
        return *why = "absolute path", "";
    std::string out;
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos)
            j = name.size();
        std::string comp = name.substr(i, j - i);
        if (comp == "..")
            return *why = "path contains '..'", "";
        if (!comp.empty() && comp != ".") {
            if (!out.empty())
                out += '/';
            out += comp;
        }
        i = j + 1;
    }
    return out;
}

void ExtractArchive(const ExtractRequest &req, Reporter &rep) {
    if (req.enableFormats == nullptr)
        throw KitError(kInternal, "no formats given");
    Extractor x(req, rep);
    x.Run();
}

} // namespace kit
