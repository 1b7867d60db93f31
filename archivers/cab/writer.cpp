// Writing a cabinet, atomically: one MSZIP folder whose 32 KiB blocks are coded on every core
// and written in order, then the header and file records in front of them.
#include "cabinet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "kit_le.h"
#include "kit_parallel_stream.h"
#include "kit_progress.h"
#include "kit_workers.h"
#include "mszip.h"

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
        struct stat st {};
        if (m.data_fd >= 0)
            st.st_size = static_cast<off_t>(m.size);
        else if (stat(m.disk_path.c_str(), &st) != 0)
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

// Writes to the archive's file from a given offset, in large pieces.
class FileOut {
public:
    FileOut(int fd, std::string archive, std::uint64_t at)
        : fd_(fd), archive_(std::move(archive)), at_(at) {
        buf_.reserve(kFlushAt + kMszipMaxCoded + kDataHeader);
    }
    void Append(const std::string &bytes) {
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

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    int fd_;
    std::string archive_;
    std::uint64_t at_;
    std::string buf_;
};

// The folder's data: cut into 32 KiB blocks across member boundaries (so the cut depends only
// on the input), each coded on a worker with the block before it as history, written in order.
class FolderData {
public:
    FolderData(FileOut &out, unsigned threads)
        : out_(out), blocks_(threads, 4 * std::size_t{threads} + 4) {
        block_ = std::make_shared<std::string>(kMszipBlock, '\0');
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

    // Codes the last, short block and writes all that is pending. Returns the block count.
    std::size_t Finish() {
        if (fill_ > 0)
            Submit();
        blocks_.DrainAll();
        out_.Flush();
        return count_;
    }

private:
    void Submit() {
        block_->resize(fill_);
        std::shared_ptr<const std::string> in = std::move(block_);
        std::shared_ptr<const std::string> history = std::move(history_);
        history_ = in;
        block_ = std::make_shared<std::string>(kMszipBlock, '\0');
        fill_ = 0;
        ++count_;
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
    std::size_t count_ = 0;
};

// The cabinet's head: CFHEADER, the one CFFOLDER and the CFFILE records.
std::string Head(const std::vector<Member> &members, const std::vector<std::uint32_t> &sizes,
                 std::uint32_t cabinet_size, std::uint32_t data_start, std::size_t blocks) {
    std::string h;
    h += "MSCF";
    kit::Add32(h, 0);
    kit::Add32(h, cabinet_size);
    kit::Add32(h, 0);
    kit::Add32(h, static_cast<std::uint32_t>(kHeaderSize + kFolderSize)); // first CFFILE
    kit::Add32(h, 0);
    h += '\x03'; // version 1.3
    h += '\x01';
    kit::Add16(h, 1); // folders
    kit::Add16(h, static_cast<std::uint32_t>(members.size()));
    kit::Add16(h, 0); // flags: no reserve, no previous or next cabinet
    kit::Add16(h, 0); // set id
    kit::Add16(h, 0); // number in the set
    kit::Add32(h, data_start);
    kit::Add16(h, static_cast<std::uint32_t>(blocks));
    kit::Add16(h, kMszip);
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member &m = members[i];
        kit::Add32(h, sizes[i]);
        kit::Add32(h, offset);
        kit::Add16(h, 0); // folder
        const std::uint32_t dt = DosDateTime(m.mtime.value_or(0));
        kit::Add16(h, dt >> 16);
        kit::Add16(h, dt & 0xFFFF);
        kit::Add16(h, Attributes(m));
        h += m.name;
        h += '\0';
        offset += sizes[i];
    }
    return h;
}

void WriteTo(int fd, const std::string &archive, const std::vector<Member> &members) {
    std::size_t head_size = kHeaderSize + kFolderSize;
    for (const auto &m : members)
        head_size += kFileSize + m.name.size() + 1;
    FileOut out(fd, archive, head_size);
    FolderData data(out, kit::WorkerCount());
    std::vector<std::uint32_t> sizes;
    std::uint64_t total = 0;
    for (const auto &m : members) {
        kit::ProgressItem(m.name);
        if (m.data_fd >= 0) {
            data.AddRange(m.data_fd, m.offset, m.size, m.disk_path);
            total += m.size;
            sizes.push_back(static_cast<std::uint32_t>(m.size));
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
        // Its size now is what it holds in the cabinet: a file that grows from here on is
        // stored at this size, one that shrinks is refused.
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        total += size;
        // It may have grown past what fits since the limits were checked.
        if (size > kMaxMemberSize || total > kMaxFolderSize)
            throw kit::KitError(kit::kUnsupportedCommand,
                                m.disk_path + ": grew past what a cabinet holds");
        data.AddFile(in.get(), size, m.disk_path);
        sizes.push_back(static_cast<std::uint32_t>(size));
    }
    const std::size_t blocks = data.Finish();
    out.PutAt(Head(members, sizes, static_cast<std::uint32_t>(out.end()),
                   static_cast<std::uint32_t>(head_size), blocks),
              0);
}

void Write(const kit::ArchiveTarget &target, const std::vector<Member> &all) {
    std::vector<Member> members = Deduplicate(all);
    CheckLimits(members);
    kit::AtomicOutput out(target.path()); // gone with its temporary file on any throw
    WriteTo(out.fd(), target.path(), members);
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
