#include "kit_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <unordered_set>
#include <utility>

#include "kit_atomic.h"
#include "kit_charset.h"
#include "kit_cmdline.h"
#include "kit_folders.h"
#include "kit_libarchive.h"
#include "kit_password.h"
#include "kit_progress.h"
#include "kit_signal.h"
#include "kit_space.h"

namespace kit {

namespace {

constexpr size_t kCopyBuffer = 1 << 20;

bool HasDriveLetter(const std::string &s) {
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// NUL ends the text at every call of the system's, so a component "..\0" would be judged as a
// name and opened as "..". Every other byte is one a file name may hold (control characters
// are shown escaped in messages); backslashes are refused by the name and target rules.
bool HoldsRefusedByte(const std::string &text) {
    return text.find('\0') != std::string::npos;
}

} // namespace

bool CheckMemberBytes(const Member &m, std::string *why) {
    why->clear();
    if (HoldsRefusedByte(m.name))
        *why = "name holds a NUL byte";
    else if ((m.type == MemberType::kSymlink || m.type == MemberType::kHardlink ||
              m.type == MemberType::kFileCopy) &&
             HoldsRefusedByte(m.linkTarget))
        *why = "link target holds a NUL byte: " + m.linkTarget;
    return why->empty();
}

// A link target may climb with leading ".." only as far as the link's own folder is deep, and
// never after a named component (a named component may itself be a link, so "x/.." cannot be
// judged by its text). Given that every link obeys this, no chain of links leaves the base.
bool CheckLinkTarget(const std::string &linkName, const std::string &target, std::string *why) {
    why->clear();
    if (HoldsRefusedByte(target))
        return *why = "link target holds a NUL byte: " + target, false;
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
    for (std::string_view comp : SplitPath(target)) {
        if (comp == "..") {
            if (named || --depth < 0)
                return *why = "link target leaves the folder: " + target, false;
        } else if (comp != ".") {
            named = true;
        }
    }
    return true;
}

namespace {

struct timespec ToTimespec(const MemberTime &t) {
    struct timespec ts;
    ts.tv_sec = t.sec;
    ts.tv_nsec = t.set ? t.nsec : UTIME_OMIT;
    return ts;
}

// atime, mtime for utimensat: an unset atime takes the mtime, an unset mtime stays "now".
void MemberTimes(const Member &m, struct timespec ts[2]) {
    ts[1] = ToTimespec(m.mtime);
    ts[0] = m.atime.set ? ToTimespec(m.atime) : ts[1];
}

// The file being written: unnamed in its folder until complete, so that nothing of it stays
// however the process ends. Where the file system has no unnamed files, a hidden name beside
// its final one, removed unless renamed into place and registered for removal should the
// process be stopped by a signal meanwhile.
class TempFile {
public:
    TempFile(int dirfd, const std::string &leaf) : dirfd_(dirfd) {
        fd_ = OpenUnnamed(dirfd, ".");
        if (fd_ >= 0)
            return;
        static thread_local std::mt19937 rng{std::random_device{}()};
        static const char kChars[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // The final name may use the whole NAME_MAX: the hidden one then takes a shorter stem.
        std::string stem = leaf.size() > 200 ? leaf.substr(0, 200) : leaf;
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = "." + stem + ".";
            for (int i = 0; i < 6; ++i)
                name_ += kChars[rng() % (sizeof kChars - 1)];
            fd_ = openat(dirfd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600);
            if (fd_ >= 0 || errno != EEXIST)
                break;
        }
        created_ = fd_ >= 0;
        if (created_)
            slot_ = RemoveOnSignal(dirfd_, name_.c_str());
    }
    ~TempFile() {
        if (fd_ >= 0)
            close(fd_);
        if (created_ && !done_)
            unlinkat(dirfd_, name_.c_str(), 0);
        ForgetOnSignal(slot_);
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes the complete file and gives it the name `leaf` in its folder unless that name
    // exists: 0, or errno (EEXIST when it exists). Nothing of it is left but on success.
    int Place(const std::string &leaf) {
        if (!created_) {
            // A link never replaces a name.
            int err = LinkUnnamed(fd_, dirfd_, leaf.c_str());
            if (err != 0)
                return err;
            if (close(std::exchange(fd_, -1)) != 0) {
                err = errno;
                unlinkat(dirfd_, leaf.c_str(), 0);
                return err;
            }
            return 0;
        }
        int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0)
            return errno;
        if (renameat2(dirfd_, name_.c_str(), dirfd_, leaf.c_str(), RENAME_NOREPLACE) == 0)
            return done_ = true, 0;
        int err = errno;
        if (err != EINVAL && err != ENOSYS)
            return err;
        // File systems without RENAME_NOREPLACE: link() refuses an existing name as well.
        if (linkat(dirfd_, name_.c_str(), dirfd_, leaf.c_str(), 0) != 0)
            return errno;
        unlinkat(dirfd_, name_.c_str(), 0);
        return done_ = true, 0;
    }

private:
    int dirfd_;
    std::string name_;
    int fd_ = -1;
    int slot_ = -1;
    bool created_ = false; // a named file (no unnamed ones here)
    bool done_ = false;
};

bool WriteAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes `n` bytes at `offset`, leaving runs of 64 KiB of zeros as holes (the file's size is
// set at the end), as libarchive's writer did for sparse members and as a disk image of zeros
// deserves: a scan that stops at the first byte that is not zero costs nothing for real data.
// Sets *hole when the last run was left out (unchanged when n is 0).
bool WriteSparse(int fd, const char *p, size_t n, uint64_t offset, bool *hole) {
    constexpr size_t kRun = 64 << 10;
    // Data between holes goes out in one write.
    auto flush = [&](size_t from, size_t to) {
        while (from < to) {
            ssize_t w = pwrite(fd, p + from, to - from, static_cast<off_t>(offset + from));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return false;
            from += static_cast<size_t>(w);
        }
        return true;
    };
    size_t start = 0;
    for (size_t at = 0; at < n;) {
        size_t len = std::min(kRun, n - at);
        const char *q = p + at;
        *hole = len == kRun && q[0] == 0 && std::memcmp(q, q + 1, len - 1) == 0;
        if (*hole) {
            if (!flush(start, at))
                return false;
            start = at + len;
        }
        at += len;
    }
    return flush(start, n);
}

std::string ParentOf(const std::string &name) {
    size_t p = name.rfind('/');
    return p == std::string::npos ? std::string() : name.substr(0, p);
}

std::string LeafOf(const std::string &name) {
    size_t p = name.rfind('/');
    return p == std::string::npos ? name : name.substr(p + 1);
}

class Extractor {
public:
    Extractor(MemberReader &reader, const ExtractRequest &req, Reporter &rep, ExtractTally *placed)
        : reader_(reader), req_(req), rep_(rep), placed_(placed),
          filter_(req.patterns, req.ignoreCase) {}

    void Run() {
        std::string baseDir = req_.baseDir.empty() ? std::string(".") : req_.baseDir;
        // A path handle: a folder the user may write but not list is still a target.
        int fd = open(baseDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            throw KitError(kWriteFailed, "cannot reach the target folder " + req_.baseDir + ": " +
                                             ErrnoText(errno));
        if (fd < 0)
            throw KitError(kTargetNotFound, "target folder does not exist: " + req_.baseDir);
        tree_ = std::make_unique<FolderTree>(fd);
        late_ = std::make_unique<LateFolders>(fd);
        shown_ = baseDir.back() == '/' ? baseDir : baseDir + "/";
        space_ = std::make_unique<SpaceGuard>(fd, req_.reserveBytes);
        umask_ = static_cast<mode_t>(CurrentUmask());
        buf_.reset(new char[kCopyBuffer]);
        SignalCleanupScope signals;
        progress_ = CurrentJob();
        if (progress_ != nullptr && !req_.archivePath.empty())
            progress_->SetArchive(BaseName(req_.archivePath));
        if (progress_ != nullptr)
            progress_->SetOutcome(JobProgress::Outcome::kExtracted, baseDir);

        try {
            for (;;) {
                Member m;
                if (!reader_.Next(m))
                    break;
                Entry(m);
            }
        } catch (const PasswordCancelled &) {
            // The user declined the password: no folder this call made is left empty.
            lockedOut_.insert(madeHere_.begin(), madeHere_.end());
            RemoveLockedOutFolders();
            FinishFolders();
            throw;
        } catch (...) {
            // Cancelled, a full disk, a damaged archive: the folders made only for members
            // refused for their password go, and the rest, complete as far as they go, get their
            // modes as after a whole run.
            RemoveLockedOutFolders();
            FinishFolders();
            throw;
        }
        RemoveLockedOutFolders();
        FinishFolders();
        if (!matched_ && !filter_.All())
            rep_.Note(kNothingSelected, "no member matches the selection");
    }

private:
    void Refuse(const std::string &name, const std::string &why) {
        rep_.Note(kMemberRefused, "refused " + name + ": " + why);
    }

    // A failure to make or open something in the target: a full disk stops the extraction, a
    // link or file in the way refuses the member, anything else is a write failure.
    void CannotWrite(const std::string &name, int err) {
        if (WriteErrorCode(err) == kDiskFull)
            throw KitError(kDiskFull, "cannot write " + name + ": " + ErrnoText(err));
        if (err == ELOOP || err == ENOTDIR)
            return Refuse(name, "a folder on its path is a link or a file");
        rep_.Note(kWriteFailed, "cannot write " + name + ": " + ErrnoText(err));
    }

    void Exists(const std::string &name) {
        rep_.Note(kMemberExists, "exists, not replaced: " + shown_ + name);
    }

    // Handles one member (extracted, skipped or refused).
    void Entry(const Member &m) {
        std::string why;
        // For every reader, before any component of the name or a link's target is judged.
        if (!CheckMemberBytes(m, &why))
            return Refuse(m.name, why);
        if (!m.nameDecoded)
            return Refuse(m.name, "name is neither UTF-8 nor code page 932");
        std::string name = CheckMemberName(m.name, &why);
        if (!why.empty())
            return Refuse(m.name, why);
        if (name.empty())
            return; // the base folder itself
        if (!filter_.Selects(name))
            return;
        matched_ = true;
        if (progress_ != nullptr) {
            progress_->Poll();
            progress_->Member(name, m.type != MemberType::kFolder);
        }
        if (m.type == MemberType::kOther)
            return Refuse(name, "devices, FIFOs and sockets are not extracted");
        if (m.problem == kMemberRefused)
            return Refuse(name, m.problemText);
        if (m.problem == kEncrypted) {
            LockedOut(name);
            return rep_.Note(kEncrypted, "encrypted, not extracted: " + name +
                                             (m.problemText.empty() || m.problemText == "encrypted"
                                                  ? std::string()
                                                  : " (" + m.problemText + ")"));
        }
        if (m.problem != 0)
            return rep_.Note(m.problem, name + ": " + m.problemText + " (not extracted)");
        if (m.type == MemberType::kFolder)
            return MakeFolder(m, name);
        if (!names_.insert(name).second)
            return Refuse(name, "duplicate member name");

        std::string leaf = LeafOf(name);
        int source = -1;
        std::string sourceLeaf;
        if (m.type == MemberType::kHardlink) {
            std::string target = CheckMemberName(m.linkTarget, &why);
            if (!why.empty() || files_.count(target) == 0)
                return Refuse(name,
                              "hard link target is not a file extracted here: " + m.linkTarget);
            source = tree_->OpenOwned(ParentOf(target), false);
            if (source < 0)
                return CannotWrite(name, errno);
            sourceLeaf = LeafOf(target);
        } else if (m.type == MemberType::kFileCopy) {
            // Copied from what this call wrote for that member, never from a file of the user's.
            std::string target = CheckMemberName(m.linkTarget, &why);
            if (!why.empty() || files_.count(target) == 0)
                return Refuse(name,
                              "a copy of " + m.linkTarget + ", which is not a file extracted here");
            source = tree_->OpenOwned(ParentOf(target), false);
            if (source < 0)
                return CannotWrite(name, errno);
            sourceLeaf = LeafOf(target);
        } else if (m.type == MemberType::kSymlink && !CheckLinkTarget(name, m.linkTarget, &why)) {
            return Refuse(name, why);
        }
        std::unique_ptr<int, void (*)(int *)> sourceGuard(&source, [](int *fd) {
            if (*fd >= 0)
                close(*fd);
        });

        struct stat st;
        int dir = FolderFor(ParentOf(name));
        if (dir < 0)
            return CannotWrite(name, errno);
        // Placing a file never replaces an existing name, so looking first only spares the
        // decoding of a large member that would be thrown away.
        bool small = m.type == MemberType::kFile && m.size && *m.size <= kCopyBuffer;
        if (!small && fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return Exists(name);
        uint64_t declared = m.size.value_or(0);
        const bool data = m.type == MemberType::kFile || m.type == MemberType::kFileCopy;
        if (!space_->TakeFile(data ? declared : 0))
            throw KitError(kDiskFull, "not enough free space for " + name);

        struct timespec ts[2];
        MemberTimes(m, ts);
        if (m.type == MemberType::kHardlink) {
            if (linkat(source, sourceLeaf.c_str(), dir, leaf.c_str(), 0) != 0)
                return errno == EEXIST ? Exists(name) : CannotWrite(name, errno);
            return;
        }
        if (m.type == MemberType::kSymlink) {
            if (symlinkat(m.linkTarget.c_str(), dir, leaf.c_str()) != 0)
                return errno == EEXIST ? Exists(name) : CannotWrite(name, errno);
            utimensat(dir, leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
            return;
        }
        try {
            if (m.type == MemberType::kFileCopy)
                return CopyFile(m, name, source, sourceLeaf, dir, leaf, ts);
            WriteFile(m, name, dir, leaf, ts);
        } catch (const WrongPassword &) {
            // Nothing of it was kept; the reader gives it again for the next password.
            names_.erase(name);
        }
    }

    // A member refused for its password: the folders this call made on its way stay only if
    // something else lands in them.
    void LockedOut(const std::string &name) {
        for (std::string p = ParentOf(name); !p.empty(); p = ParentOf(p))
            if (madeHere_.count(p))
                lockedOut_.insert(p);
    }

    // Deepest first (a folder sorts before everything inside it); one that is not empty stays.
    void RemoveLockedOutFolders() {
        for (auto it = lockedOut_.rbegin(); it != lockedOut_.rend(); ++it) {
            int fd = tree_->OpenOwned(ParentOf(*it), false);
            if (fd < 0)
                continue;
            if (unlinkat(fd, LeafOf(*it).c_str(), AT_REMOVEDIR) == 0)
                madeHere_.erase(*it);
            close(fd);
        }
        lockedOut_.clear();
    }

    // The data of a file copy: the file extracted for the member it names, read as a member's
    // data (its declared size is checked as any other's).
    class FileData : public MemberReader {
    public:
        explicit FileData(int fd) : fd_(fd) {}
        ~FileData() override { close(fd_); }
        bool Next(Member &) override { return false; }
        size_t Read(char *buf, size_t n) override {
            for (;;) {
                ssize_t got = read(fd_, buf, n);
                if (got >= 0)
                    return size_t(got);
                if (errno != EINTR)
                    throw KitError(kWriteFailed,
                                   "cannot read the file it copies: " + ErrnoText(errno));
            }
        }

    private:
        int fd_;
    };

    void CopyFile(const Member &m, const std::string &name, int source,
                  const std::string &sourceLeaf, int dir, const std::string &leaf,
                  const struct timespec ts[2]) {
        int fd = openat(source, sourceLeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
        }
        if (fd < 0)
            return Refuse(name, "a copy of " + m.linkTarget + ", which is no longer there");
        FileData copy(fd);
        data_ = &copy;
        try {
            WriteFile(m, name, dir, leaf, ts);
        } catch (...) {
            data_ = &reader_;
            throw;
        }
        data_ = &reader_;
    }

    // The folder a member goes in, made where missing (those made are remembered).
    int FolderFor(const std::string &parent) {
        made_.clear();
        int fd = tree_->Folder(parent, true, &made_);
        int err = errno;
        for (std::string &d : made_)
            madeHere_.insert(std::move(d));
        // Folders made on the way take a block and an inode like any other.
        for (size_t i = 0; i < made_.size(); ++i)
            if (!space_->TakeFile(0))
                throw KitError(kDiskFull, "not enough free space for the folder " + parent);
        errno = err;
        return fd;
    }

    void MakeFolder(const Member &m, const std::string &name) {
        int dir = FolderFor(ParentOf(name));
        if (dir < 0)
            return CannotWrite(name, errno);
        std::string leaf = LeafOf(name);
        struct stat st;
        if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(st.st_mode))
                return Exists(name);
            // Made earlier in this call for a member inside it: its own time and mode are set
            // at the end. A folder that was there before is left as it is.
            if (madeHere_.count(name))
                Late(m, name);
            return;
        }
        if (!space_->TakeFile(0))
            throw KitError(kDiskFull, "not enough free space for " + name);
        if (mkdirat(dir, leaf.c_str(), 0700) != 0)
            return errno == EEXIST ? Exists(name) : CannotWrite(name, errno);
        madeHere_.insert(name);
        Late(m, name);
    }

    mode_t Perm(const Member &m, const std::string &name, bool folder) {
        mode_t perm = m.mode ? static_cast<mode_t>(*m.mode) : (folder ? 0777 : 0666);
        // Archives from DOS and Windows say read-only with an attribute instead of a mode.
        if (!m.mode && !folder && m.dosAttributes && (*m.dosAttributes & 0x01))
            perm &= ~0222;
        if (perm & (S_ISUID | S_ISGID))
            rep_.Note(0, "setuid/setgid bits dropped: " + name);
        // The user's umask applies, as for any file they make: archives from Windows carry no
        // Unix modes and libarchive gives them group-writable 0664/0775.
        perm &= 0777 & ~umask_;
        return folder ? perm | 0700 : perm;
    }

    void Late(const Member &m, const std::string &name) {
        struct timespec ts[2];
        MemberTimes(m, ts);
        late_->Add(name, Perm(m, name, true), ts);
    }

    // Folder modes and times last, deepest first, as writing inside a folder changes its time.
    void FinishFolders() {
        late_->EachLastFirst([&](const LateFolders::Folder &f) {
            int fd = tree_->OpenOwned(f.name, true);
            if (fd < 0)
                return;
            fchmod(fd, f.perm);
            futimens(fd, f.times);
            close(fd);
        });
    }

    // Counts `n` more bytes of the member's data: false, noted, when they go beyond its
    // declared size; kDiskFull when they would reach into the reserve.
    bool Account(const Member &m, const std::string &name, size_t n, uint64_t *delivered) {
        *delivered += n;
        if (progress_ != nullptr) {
            progress_->Add(n);
            if (uint64_t at = reader_.Consumed())
                progress_->SetDone(at);
            progress_->Poll();
        }
        if (m.size && *delivered > *m.size) {
            rep_.Note(kCorruptArchive, name + ": more data than its declared size of " +
                                           std::to_string(*m.size) + " bytes (not extracted)");
            return false;
        }
        // Counted again as it is written, so a file system that others fill meanwhile is seen
        // (the allowance makes this a statvfs every few MiB, more often near the end).
        if (!space_->TakeData(n))
            throw KitError(kDiskFull, "stopped: the target would run out of free space at " + name);
        return true;
    }

    // At the end of the data: false, noted, when it is shorter than declared.
    bool Complete(const Member &m, const std::string &name, uint64_t delivered) {
        if (m.size && delivered < *m.size) {
            rep_.Note(kCorruptArchive, name + ": data ends after " + std::to_string(delivered) +
                                           " of its " + std::to_string(*m.size) +
                                           " bytes (not extracted)");
            return false;
        }
        return true;
    }

    // Called inside the handler of `e`: a Cancel at the password and a member to be tried again
    // with another password go on up.
    bool DataError(const std::string &name, const KitError &e) {
        if (e.code() == kCancelled || dynamic_cast<const WrongPassword *>(&e) != nullptr)
            throw;
        if (e.code() == kEncrypted)
            LockedOut(name);
        rep_.Note(e.code(), name + ": " + e.what() + " (not extracted)");
        return false;
    }

    // Reads the member's data into the buffer after the `have` bytes already there, until it is
    // full or the data ends (`end`). False, noted, when the data is damaged or its length is
    // not the declared size.
    bool Fill(const Member &m, const std::string &name, size_t *have, uint64_t *delivered,
              bool *end) {
        while (*have < kCopyBuffer) {
            size_t n;
            try {
                n = data_->Read(buf_.get() + *have, kCopyBuffer - *have);
            } catch (const KitError &e) {
                return DataError(name, e);
            }
            if (n == 0) {
                *end = true;
                return Complete(m, name, *delivered);
            }
            *have += n;
            if (!Account(m, name, n, delivered))
                return false;
        }
        return true;
    }

    // The next piece of the member's data, without a copy where the reader allows it; `*n` 0
    // and `end` at its end. False, noted, as for Fill.
    bool Piece(const Member &m, const std::string &name, const char **p, size_t *n,
               uint64_t *delivered, bool *end) {
        try {
            *n = data_->Peek(p, kCopyBuffer);
            if (*n == MemberReader::kNoPeek) {
                *n = data_->Read(buf_.get(), kCopyBuffer);
                *p = buf_.get();
            }
        } catch (const KitError &e) {
            return DataError(name, e);
        }
        if (*n == 0) {
            *end = true;
            return Complete(m, name, *delivered);
        }
        return Account(m, name, *n, delivered);
    }

    void WriteFile(const Member &m, const std::string &name, int dir, const std::string &leaf,
                   const struct timespec ts[2]) {
        mode_t perm = Perm(m, name, false);
        uint64_t delivered = 0;
        size_t have = 0;
        bool end = false;
        // A member that may fit in the buffer is read whole first (see WriteWhole).
        if (!m.size || *m.size <= kCopyBuffer) {
            if (!Fill(m, name, &have, &delivered, &end))
                return;
            if (end)
                return WriteWhole(name, dir, leaf, perm, have, ts);
        }
        TempFile tmp(dir, leaf);
        if (!tmp.ok())
            return CannotWrite(name, errno);
        uint64_t written = 0;
        bool hole = false;
        const char *p = buf_.get();
        size_t n = have;
        for (;;) {
            if (n > 0 && !WriteSparse(tmp.fd(), p, n, written, &hole)) {
                int err = errno;
                throw KitError(WriteErrorCode(err), "cannot write " + name + ": " + ErrnoText(err));
            }
            written += n;
            if (end)
                break;
            if (!Piece(m, name, &p, &n, &delivered, &end))
                return;
        }
        if (hole && ftruncate(tmp.fd(), static_cast<off_t>(written)) != 0) {
            int err = errno;
            throw KitError(WriteErrorCode(err), "cannot write " + name + ": " + ErrnoText(err));
        }
        fchmod(tmp.fd(), perm);
        futimens(tmp.fd(), ts);
        int err = tmp.Place(leaf);
        if (err == EEXIST)
            return Exists(name);
        if (err != 0)
            return CannotWrite(name, err);
        Placed(name, written);
    }

    // A member whose data, complete and verified, is all in the buffer: written under its own
    // name at once (never replacing one), as a temporary file and a rename would cost small
    // files a third of their time. A stop signal during the write removes it.
    void WriteWhole(const std::string &name, int dir, const std::string &leaf, mode_t perm,
                    size_t have, const struct timespec ts[2]) {
        int fd =
            openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
        if (fd < 0)
            return errno == EEXIST ? Exists(name) : CannotWrite(name, errno);
        int slot = RemoveOnSignal(dir, leaf.c_str());
        bool ok = WriteAll(fd, buf_.get(), have);
        int err = errno;
        futimens(fd, ts);
        if (close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok)
            unlinkat(dir, leaf.c_str(), 0);
        ForgetOnSignal(slot);
        if (!ok)
            throw KitError(WriteErrorCode(err), "cannot write " + name + ": " + ErrnoText(err));
        Placed(name, have);
    }

    void Placed(const std::string &name, uint64_t bytes) {
        files_.insert(name);
        if (placed_ != nullptr) {
            ++placed_->files;
            placed_->bytes += bytes;
        }
    }

    MemberReader &reader_;
    MemberReader *data_ = &reader_; // where a file's data comes from: the archive, or a copy's file
    JobProgress *progress_ = nullptr; // the call's progress, when it is watched
    const ExtractRequest &req_;
    Reporter &rep_;
    ExtractTally *placed_;
    MemberFilter filter_;
    std::unique_ptr<FolderTree> tree_;
    std::unique_ptr<LateFolders> late_; // after tree_: gone before the base folder's handle
    std::unique_ptr<SpaceGuard> space_;
    std::unique_ptr<char[]> buf_;
    std::string shown_; // the base folder as named in messages, ending in '/'
    mode_t umask_ = 022;
    bool matched_ = false;
    std::set<std::string> names_; // non-folder members seen
    std::set<std::string> files_; // regular files extracted in this call (hard link targets)
    std::unordered_set<std::string> madeHere_; // folders created in this call
    std::set<std::string> lockedOut_; // made here, on the way to members refused for a password
    std::vector<std::string> made_;
};

} // namespace

std::string CheckMemberName(const std::string &name, std::string *why) {
    why->clear();
    // Before any component is judged: the system would see another name.
    if (HoldsRefusedByte(name))
        return *why = "name holds a NUL byte", "";
    if (name.empty())
        return *why = "empty name", "";
    if (name.find('\\') != std::string::npos)
        return *why = "name contains a backslash", "";
    if (HasDriveLetter(name))
        return *why = "name has a drive letter", "";
    if (name[0] == '/')
        return *why = "absolute path", "";
    std::string out;
    for (std::string_view comp : SplitPath(name)) {
        if (comp == "..")
            return *why = "path contains '..'", "";
        if (comp != ".") {
            if (!out.empty())
                out += '/';
            out += comp;
        }
    }
    return out;
}

void ExtractMembers(MemberReader &reader, const ExtractRequest &req, Reporter &rep,
                    ExtractTally *placed) {
    Extractor x(reader, req, rep, placed);
    x.Run();
}

void ExtractArchive(const ExtractRequest &req, Reporter &rep) {
    if (req.enableFormats == nullptr)
        throw KitError(kInternal, "no formats given");
    struct stat st;
    if (stat(req.archivePath.c_str(), &st) != 0)
        throw KitError(kArchiveNotFound,
                       "cannot open " + req.archivePath + ": " + ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        throw KitError(kArchiveNotFound, "not a file: " + req.archivePath);
    if (JobProgress *progress = CurrentJob())
        progress->SetTotal(static_cast<uint64_t>(st.st_size));
    LibarchiveReader reader(req.archivePath, req.enableFormats, req.rawName);
    if (req.window)
        reader.SetWindow(*req.window);
    if (req.openReader)
        reader.SetOpener(req.openReader);
    ExtractMembers(reader, req, rep);
}

} // namespace kit
