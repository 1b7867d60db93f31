/*
 * Turns a list of names under a base folder into archive entries, in two stages. PreparePack sets
 * up the target, collects the items with their stat results and gives the byte total to the job's
 * progress, if there is one. WritePackItems then streams those items into the caller's libarchive
 * writer. The stat taken while collecting also fills the header and sets how much data is written,
 * so it ties the two stages together. Failures are thrown as KitError.
 */
#include "kit_pack.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include "kit_atomic.h"
#include "kit_charset.h"
#include "kit_handles.h"
#include "kit_io.h"
#include "kit_progress.h"

namespace kit {

namespace {

// Normalises a list entry: drops "." and empty components. Refuses absolute names and "..".
std::string NormaliseEntry(const std::string &entry) {
    if (!entry.empty() && entry[0] == '/' && entry != "/*")
        throw KitError(kBadListFile, "absolute entry in the selection: " + entry);
    std::optional<std::string> out = JoinComponents(entry);
    if (!out)
        throw KitError(kBadListFile, "entry leaves the base folder: " + entry);
    return *out;
}

// Gathers the items of one pack. A name is kept the first time it is added, so the entries "a" and
// "a/b" store a/b once even when a is walked. `exclude` is only referenced and must outlive the
// collector.
struct Collector {
    std::string base;
    const std::vector<struct stat> &exclude;
    std::vector<PackItem> items;
    std::set<std::string> seen;

    // Compares device and inode, not paths, so an excluded file is recognised under another
    // spelling or hard link.
    bool Excluded(const struct stat &st) const {
        for (const auto &x : exclude)
            if (x.st_dev == st.st_dev && x.st_ino == st.st_ino)
                return true;
        return false;
    }

    void Add(const std::string &name, const std::string &path, const struct stat &st) {
        if (Excluded(st) || !seen.insert(name).second)
            return;
        items.push_back(PackItem{name, path, st});
    }

    // Everything below folder `dirName` (relative; "" = base), sorted by name for stable archives.
    void AddBelow(const std::string &dirName, const std::string &dirPath) {
        std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dirPath.c_str()), closedir);
        if (!d)
            throw KitError(kInputNotFound,
                           "cannot read folder " + dirPath + ": " + ErrnoText(errno));
        std::vector<std::string> names;
        while (struct dirent *de = readdir(d.get())) {
            std::string n = de->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        for (const auto &n : names) {
            std::string name = dirName.empty() ? n : dirName + "/" + n;
            std::string path = dirPath + "/" + n;
            struct stat st;
            // lstat keeps a link as a link: one that points to a folder is stored as such and not
            // entered, so link cycles cannot make the walk endless.
            if (lstat(path.c_str(), &st) != 0)
                throw KitError(kInputNotFound, "cannot read " + path + ": " + ErrnoText(errno));
            Add(name, path, st);
            // Descends even when Add found the name already present, since the folder may have
            // been listed earlier without its contents.
            if (S_ISDIR(st.st_mode) && !Excluded(st))
                AddBelow(name, path);
        }
    }
};

} // namespace

// The ending is compared without regard to case: with ".zip", "a.ZIP" stays as it is and "a"
// becomes "a.zip". The length test comes first so that the pointer never starts before the string.
std::string WithArchiveEnding(const std::string &path, const std::string &ending) {
    if (path.size() >= ending.size() &&
        strcasecmp(path.c_str() + path.size() - ending.size(), ending.c_str()) == 0)
        return path;
    return path + ending;
}

std::vector<PackItem> CollectPackItems(const std::string &baseDir,
                                       const std::vector<std::string> &entries, bool recursive,
                                       const std::vector<struct stat> &exclude) {
    Collector c{
        baseDir.empty() ? std::string(".") : StripTrailingSlashes(baseDir), exclude, {}, {}};
    if (c.base.empty())
        c.base = "/";
    for (const auto &raw : entries) {
        bool everything = raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "/*") == 0;
        std::string name = NormaliseEntry(everything ? raw.substr(0, raw.size() - 2) : raw);
        if (raw == "*")
            everything = true, name.clear();
        std::string path = name.empty() ? c.base : c.base + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            throw KitError(kInputNotFound, "cannot find " + path + ": " + ErrnoText(errno));
        if (!name.empty())
            c.Add(name, path, st);
        if (S_ISDIR(st.st_mode) && (everything || recursive))
            c.AddBelow(name, path);
    }
    if (c.items.empty())
        throw KitError(kNothingSelected, "nothing to pack in " + c.base);
    return std::move(c.items);
}

void RequireUtf8Names(const std::vector<PackItem> &items, Reporter &rep) {
    size_t bad = 0;
    for (const auto &it : items)
        if (!IsValidUtf8(it.name)) {
            rep.Note(kInputNotFound, it.path + ": the name is not valid UTF-8");
            ++bad;
        }
    if (bad != 0)
        throw KitError(kInputNotFound, "nothing written: " + std::to_string(bad) +
                                           " name(s) not valid UTF-8 cannot be stored");
}

// The target comes before the collecting because the stat of an archive already there is what
// keeps it from being packed into itself.
PackJob PreparePack(const std::string &archive, const std::string &baseDir,
                    const std::vector<std::string> &entries, ArchiveTarget::Mode mode,
                    bool recursive, bool utf8Names, Reporter &rep) {
    if (entries.empty())
        throw KitError(kNothingSelected, "no files named to pack");
    PackJob job{ArchiveTarget(archive, mode), {}};
    std::vector<struct stat> exclude;
    if (job.target.exists())
        exclude.push_back(job.target.st());
    job.items = CollectPackItems(baseDir, entries, recursive, exclude);
    if (utf8Names)
        RequireUtf8Names(job.items, rep);
    if (JobProgress *progress = CurrentJob()) {
        progress->SetArchive(BaseName(archive));
        progress->SetOutcome(JobProgress::Outcome::kPacked, archive);
        // Counts only regular files, matching the bytes WritePackItems reports: files of 10 and 20
        // bytes and a folder give 30.
        uint64_t total = 0;
        for (const PackItem &it : job.items)
            if (S_ISREG(it.st.st_mode))
                total += static_cast<uint64_t>(it.st.st_size);
        progress->SetTotal(total);
    }
    return job;
}

// Lets ARCHIVE_OK and warnings pass; ARCHIVE_FAILED and ARCHIVE_FATAL are lower than ARCHIVE_WARN
// and throw.
void CheckWrite(struct archive *writer, int r, const std::string &what) {
    if (r >= ARCHIVE_WARN)
        return;
    int err = archive_errno(writer);
    const char *msg = archive_error_string(writer);
    throw KitError(WriteErrorCode(err),
                   "cannot write " + what + ": " + (msg ? msg : ErrnoText(err)));
}

void WritePackItems(struct archive *writer, const std::vector<PackItem> &items) {
    JobProgress *progress = CurrentJob();
    ArchiveEntry e(archive_entry_new());
    std::vector<char> buf(1 << 20);
    for (const auto &it : items) {
        // The entry is reused; without clearing, a link target would carry over to the next item.
        archive_entry_clear(e.get());
        archive_entry_copy_stat(e.get(), &it.st);
        archive_entry_set_uname(e.get(), nullptr);
        archive_entry_set_gname(e.get(), nullptr);
        // The stat's link count is replaced because each name is written with its own data, never
        // as a hard link to an earlier one.
        archive_entry_set_nlink(e.get(), 1);
        mode_t type = it.st.st_mode & S_IFMT;
        UniqueFd fd;
        if (type == S_IFDIR) {
            archive_entry_copy_pathname(e.get(), (it.name + "/").c_str());
            // The stat gives a folder a size of its own, but no data follows its header.
            archive_entry_set_size(e.get(), 0);
        } else if (type == S_IFLNK) {
            archive_entry_copy_pathname(e.get(), it.name.c_str());
            // Some file systems report a link size of 0, hence the spare 256 bytes. readlink adds
            // no terminator, so the string is cut to the count it returns.
            std::string target(static_cast<size_t>(it.st.st_size) + 256, '\0');
            ssize_t n = readlink(it.path.c_str(), target.data(), target.size());
            if (n < 0)
                throw KitError(kInputNotFound,
                               "cannot read link " + it.path + ": " + ErrnoText(errno));
            target.resize(static_cast<size_t>(n));
            archive_entry_copy_symlink(e.get(), target.c_str());
            archive_entry_set_size(e.get(), 0);
        } else if (type == S_IFREG) {
            archive_entry_copy_pathname(e.get(), it.name.c_str());
            // O_NOFOLLOW makes the open fail if a link has taken the file's place since it was
            // collected.
            fd.Reset(open(it.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!fd)
                throw KitError(kInputNotFound, "cannot read " + it.path + ": " + ErrnoText(errno));
            posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        } else {
            throw KitError(kInputNotFound,
                           "cannot pack " + it.path + ": not a file, folder or link");
        }
        if (progress != nullptr) {
            progress->Poll();
            progress->Member(it.name, type != S_IFDIR);
        }
        CheckWrite(writer, archive_write_header(writer, e.get()), it.name);
        if (fd) {
            // Counts down the size declared in the header rather than reading to the end of the
            // file, so a file that has grown since adds no extra data. An empty file skips the
            // loop.
            int64_t left = it.st.st_size;
            while (left > 0) {
                const size_t n = ReadToPack(fd.get(), buf.data(), buf.size(),
                                            static_cast<uint64_t>(left), it.path);
                la_ssize_t w = archive_write_data(writer, buf.data(), n);
                if (w < 0)
                    CheckWrite(writer, ARCHIVE_FATAL, it.name);
                left -= static_cast<int64_t>(n);
                if (progress != nullptr) {
                    progress->Add(n);
                    progress->Poll();
                }
            }
        }
        // Finishing may still write padding or trailing data, so it can fail too.
        CheckWrite(writer, archive_write_finish_entry(writer), it.name);
    }
}

} // namespace kit
