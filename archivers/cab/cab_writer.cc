// Writing a cabinet, atomically: MSZIP folders (a new one where a member would not fit in the
// current one) whose 32 KiB blocks are coded on every core and written in order, then the
// header, folder and file records in front of them.
#include "cab_cabinet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "cab_mszip.h"
#include "kit_le.h"
#include "kit_parallel_stream.h"
#include "kit_progress.h"
#include "kit_workers.h"

namespace brenvik::cab {

namespace {

constexpr std::size_t kHeaderSize = 36; // CFHEADER without reserved areas
constexpr std::size_t kFolderSize = 8;  // CFFOLDER
constexpr std::size_t kFileSize = 16;   // CFFILE before its name
constexpr std::uint16_t kMszip = 1;
constexpr std::uint16_t kAttrReadOnly = 0x01, kAttrArchive = 0x20, kAttrExec = 0x40,
                        kAttrNameIsUtf8 = 0x80;

bool IsAscii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// DOS date (high half) and time (low half) in local time, the cabinet convention. A DOS date
// holds 1980 to 2107; anything outside is pinned to the nearest end.
std::uint32_t DosDateTime(std::time_t t) {
    constexpr std::uint32_t kFirst = (1u << 5 | 1u) << 16; // 1980-01-01 00:00:00
    constexpr std::uint32_t kLast =
        (127u << 9 | 12u << 5 | 31u) << 16 | 23u << 11 | 59u << 5 | 29u; // 2107-12-31 23:59:58
    struct tm tm {};
    if (!localtime_r(&t, &tm))
        return t < 0 ? kFirst : kLast;
    const int year = tm.tm_year + 1900;
    if (year < 1980)
        return kFirst;
    if (year > 2107)
        return kLast;
    const std::uint32_t date = static_cast<std::uint32_t>(year - 1980) << 9 |
                               static_cast<std::uint32_t>(tm.tm_mon + 1) << 5 |
                               static_cast<std::uint32_t>(tm.tm_mday);
    const std::uint32_t time = static_cast<std::uint32_t>(tm.tm_hour) << 11 |
                               static_cast<std::uint32_t>(tm.tm_min) << 5 |
                               static_cast<std::uint32_t>(tm.tm_sec / 2);
    return date << 16 | time;
}

std::uint16_t Attributes(const Member &m) {
    std::uint16_t attr = kAttrArchive;
    if (m.read_only)
        attr |= kAttrReadOnly;
    if (m.executable)
        attr |= kAttrExec;
    if (!IsAscii(m.name))
        attr |= kAttrNameIsUtf8;
    return attr;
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

// Which folder each member goes in. Folders are filled in member order; a member that does not
// fit in what is left of the current folder starts the next one. The cut depends only on the
// sizes, so the bytes do not depend on how the work is shared out.
struct Plan {
    std::vector<std::uint16_t> folder_of; // by member
    std::size_t folders = 1;
};

// Checks what the format can hold before anything is written, fixes each member's size (what
// it holds now: a file that grows from here on is stored at this size, one that shrinks is
// refused) and fills in the modification times still unset.
Plan CheckLimits(std::vector<Member> &members, const WriteLimits &limits) {
    if (members.empty())
        throw kit::KitError(kit::kNothingSelected,
                            "no files to store (a cabinet holds no empty folders)");
    if (members.size() > kMaxMembers)
        throw kit::KitError(kit::kUnsupportedCommand, std::to_string(members.size()) +
                                                          " files: a cabinet holds at most 65535");
    // A member lies in one folder, whose data blocks the folder counts in 16 bits.
    const std::uint64_t folder_bytes =
        std::min<std::uint64_t>(std::uint64_t{limits.folder_blocks} * kMszipBlock, kMaxMemberSize);
    Plan plan;
    std::uint64_t fill = 0;
    for (auto &m : members) {
        if (m.name.empty() || m.name.size() > kMaxNameBytes)
            throw kit::KitError(kit::kUnsupportedCommand,
                                m.name + ": a cabinet member name holds at most 255 bytes");
        if (m.data_fd < 0) {
            struct stat st {};
            if (stat(m.disk_path.c_str(), &st) != 0)
                throw kit::KitError(kit::kInputNotFound,
                                    m.disk_path + ": " + kit::ErrnoText(errno));
            m.size = static_cast<std::uint64_t>(st.st_size);
            if (!m.mtime)
                m.mtime = st.st_mtime;
        }
        if (m.size > folder_bytes)
            throw kit::KitError(
                kit::kUnsupportedCommand,
                m.disk_path + ": " + std::to_string(m.size) +
                    " bytes; a cabinet holds a file of at most " + std::to_string(folder_bytes) +
                    " bytes (one folder of at most " + std::to_string(limits.folder_blocks) +
                    " data blocks of 32 KiB); nothing written");
        if (fill + m.size > folder_bytes) {
            ++plan.folders;
            fill = 0;
        }
        // Folder numbers from 0xFFFD up mark members continued across cabinets.
        if (plan.folders > kMaxFolders)
            throw kit::KitError(kit::kUnsupportedCommand,
                                "the files need more than " + std::to_string(kMaxFolders) +
                                    " folders, the most a cabinet holds; nothing written");
        fill += m.size;
        plan.folder_of.push_back(static_cast<std::uint16_t>(plan.folders - 1));
    }
    return plan;
}

// A CFFOLDER: where its first data block lies in the cabinet, and how many it has.
struct FolderRecord {
    std::uint64_t start = 0;
    std::size_t blocks = 0;
};

// Writes to the archive's file from a given offset, in large pieces.
class FileOut {
public:
    FileOut(int fd, std::string archive, std::uint64_t at, std::uint64_t limit)
        : fd_(fd), archive_(std::move(archive)), at_(at), limit_(limit) {
        buf_.reserve(kFlushAt + kMszipMaxCoded + kDataHeader);
    }
    // Refuses to pass the cabinet's 32-bit size (how much the data take is known only as they
    // are coded); the whole write then fails and its temporary file goes.
    void Append(const std::string &bytes) {
        if (end() + bytes.size() > limit_)
            throw TooLarge(limit_);
        buf_ += bytes;
        if (buf_.size() >= kFlushAt)
            Flush();
    }
    void Flush() {
        PutAt(buf_, at_);
        at_ += buf_.size();
        buf_.clear();
    }
    void PutAt(const std::string &bytes, std::uint64_t at) const {
        kit::WriteAllAt(fd_, bytes.data(), bytes.size(), at, archive_);
    }
    std::uint64_t end() const { return at_ + buf_.size(); }

    static kit::KitError TooLarge(std::uint64_t limit) {
        return kit::KitError(kit::kUnsupportedCommand,
                             "the cabinet would be larger than " + std::to_string(limit) +
                                 " bytes, the most one cabinet holds; nothing written");
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    int fd_;
    std::string archive_;
    std::uint64_t at_, limit_;
    std::string buf_;
};

// The folders' data: each folder cut into 32 KiB blocks across member boundaries (so the cut
// depends only on the input), each block coded on a worker with the block before it in its
// folder as history, written in order.
class FolderData {
public:
    FolderData(FileOut &out, unsigned threads)
        : out_(out), blocks_(threads, 4 * std::size_t{threads} + 4) {
        block_ = std::make_shared<std::string>(kMszipBlock, '\0');
        folders_.push_back({out.end(), 0});
    }

    // Appends the file's `size` bytes (fewer: it shrank, and nothing is written).
    void AddFile(int fd, std::uint64_t size, const std::string &path) {
        for (std::uint64_t left = size; left > 0;) {
            const std::size_t n =
                kit::ReadToPack(fd, block_->data() + fill_, kMszipBlock - fill_, left, path);
            fill_ += n;
            left -= n;
            if (fill_ == kMszipBlock)
                Submit();
        }
    }

    // Appends `size` bytes at `at` of `fd` (an old member kept in the update's scratch file).
    void AddRange(int fd, std::uint64_t at, std::uint64_t size, const std::string &what) {
        while (size > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kMszipBlock - fill_, size));
            ssize_t n = pread(fd, block_->data() + fill_, want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                throw kit::KitError(kit::kUpdateFailed,
                                    "cannot read back " + what + ": " + kit::ErrnoText(err));
            }
            fill_ += static_cast<std::size_t>(n);
            at += static_cast<std::uint64_t>(n);
            size -= static_cast<std::uint64_t>(n);
            if (fill_ == kMszipBlock)
                Submit();
        }
    }

    // Ends the current folder with its last, short block. A reader starts each folder with no
    // history, so the next folder's first block has none either; its records begin where this
    // folder's end, known once they are written.
    void NextFolder() {
        EndFolder();
        history_.reset();
        folders_.push_back({});
        blocks_.Then([this, k = folders_.size() - 1] { folders_[k].start = out_.end(); });
    }

    // Writes all that is pending. Returns where each folder begins and its block count.
    const std::vector<FolderRecord> &Finish() {
        EndFolder();
        blocks_.DrainAll();
        out_.Flush();
        return folders_;
    }

private:
    void EndFolder() {
        if (fill_ > 0)
            Submit();
    }

    void Submit() {
        block_->resize(fill_);
        std::shared_ptr<const std::string> in = std::move(block_);
        std::shared_ptr<const std::string> history = std::move(history_);
        history_ = in;
        block_ = std::make_shared<std::string>(kMszipBlock, '\0');
        fill_ = 0;
        ++folders_.back().blocks;
        blocks_.Add(
            [in, history] {
                return MszipRecord(in->data(), in->size(), history ? history->data() : nullptr,
                                   history ? history->size() : 0);
            },
            [this, plain = in->size()](std::string &record) {
                // Cancel is seen between blocks, so a large member stops at once.
                if (kit::JobProgress *job = kit::CurrentJob())
                    job->Poll();
                out_.Append(record);
                kit::ProgressData(plain);
            });
    }

    FileOut &out_;
    kit::OrderedBlocks blocks_;
    std::shared_ptr<std::string> block_; // kMszipBlock bytes, the first fill_ of them read
    std::size_t fill_ = 0;
    std::shared_ptr<const std::string> history_;
    std::vector<FolderRecord> folders_;
};

// The cabinet's head: CFHEADER, the CFFOLDER records and the CFFILE records.
std::string Head(const std::vector<Member> &members, const Plan &plan,
                 const std::vector<FolderRecord> &folders, std::uint32_t cabinet_size) {
    std::string h;
    h += "MSCF";
    kit::Add32(h, 0);
    kit::Add32(h, cabinet_size);
    kit::Add32(h, 0);
    kit::Add32(h, static_cast<std::uint32_t>(kHeaderSize + kFolderSize * folders.size()));
    kit::Add32(h, 0);
    h += '\x03'; // version 1.3
    h += '\x01';
    kit::Add16(h, static_cast<std::uint32_t>(folders.size()));
    kit::Add16(h, static_cast<std::uint32_t>(members.size()));
    kit::Add16(h, 0); // flags: no reserve, no previous or next cabinet
    kit::Add16(h, 0); // set id
    kit::Add16(h, 0); // number in the set
    for (const FolderRecord &f : folders) {
        kit::Add32(h, static_cast<std::uint32_t>(f.start));
        kit::Add16(h, static_cast<std::uint32_t>(f.blocks));
        kit::Add16(h, kMszip);
    }
    std::uint32_t offset = 0; // within the member's folder
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member &m = members[i];
        if (i > 0 && plan.folder_of[i] != plan.folder_of[i - 1])
            offset = 0;
        kit::Add32(h, static_cast<std::uint32_t>(m.size));
        kit::Add32(h, offset);
        kit::Add16(h, plan.folder_of[i]);
        const std::uint32_t dt = DosDateTime(m.mtime.value_or(0));
        kit::Add16(h, dt >> 16);
        kit::Add16(h, dt & 0xFFFF);
        kit::Add16(h, Attributes(m));
        h += m.name;
        h += '\0';
        offset += static_cast<std::uint32_t>(m.size);
    }
    return h;
}

void WriteTo(int fd, const std::string &archive, const std::vector<Member> &members,
             const Plan &plan, const WriteLimits &limits) {
    std::uint64_t head_size = kHeaderSize + kFolderSize * plan.folders;
    for (const auto &m : members)
        head_size += kFileSize + m.name.size() + 1;
    if (head_size > limits.cabinet_bytes)
        throw FileOut::TooLarge(limits.cabinet_bytes);
    FileOut out(fd, archive, head_size, limits.cabinet_bytes);
    FolderData data(out, kit::WorkerCount());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member &m = members[i];
        if (i > 0 && plan.folder_of[i] != plan.folder_of[i - 1])
            data.NextFolder();
        kit::ProgressItem(m.name);
        if (m.data_fd >= 0) {
            data.AddRange(m.data_fd, m.offset, m.size, m.disk_path);
            continue;
        }
        // Not through a symlink and never waiting on a FIFO put in the file's place meanwhile.
        kit::UniqueFd in(open(m.disk_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (!in || fstat(in.get(), &st) != 0) {
            const int err = errno;
            throw kit::KitError(kit::kInputNotFound,
                                "cannot read " + m.disk_path + ": " + kit::ErrnoText(err));
        }
        if (!S_ISREG(st.st_mode))
            throw kit::KitError(kit::kInputNotFound,
                                m.disk_path + ": no longer a regular file; nothing written");
        // Its size when the limits were checked is what it holds in the cabinet: a file that
        // has grown since is stored at that size, one that shrank is refused while read.
        data.AddFile(in.get(), m.size, m.disk_path);
    }
    const std::vector<FolderRecord> &folders = data.Finish();
    out.PutAt(Head(members, plan, folders, static_cast<std::uint32_t>(out.end())), 0);
}

void Write(const kit::ArchiveTarget &target, const std::vector<Member> &all,
           const WriteLimits &limits = {}) {
    std::vector<Member> members = Deduplicate(all);
    const Plan plan = CheckLimits(members, limits);
    kit::AtomicOutput out(target.path()); // gone with its temporary file on any throw
    WriteTo(out.fd(), target.path(), members, plan, limits);
    target.Commit(out); // an update keeps the old archive's permissions
}

} // namespace

void WriteCabinet(const std::string &archive, const std::vector<Member> &all,
                  const WriteLimits &limits) {
    Write(kit::ArchiveTarget(archive, kit::ArchiveTarget::Mode::kCreateOrUpdate), all, limits);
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
