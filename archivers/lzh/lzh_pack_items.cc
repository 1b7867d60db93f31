#include "lzh_pack_items.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "kit_progress.h"
#include "kit_workers.h"

namespace brenvik::lzh {
namespace {

constexpr uint64_t kMaxMemberSize = 0xFFFFFFFFu; // level-2 size fields are 32 bits

// Writes an item that is not coded in parts (a folder or a link), or a file streamed by the
// writer itself.
void AddItem(LzhWriter &writer, const kit::PackItem &item, int file_fd) {
    const MemberInfo info{item.name, static_cast<uint32_t>(item.st.st_mode), item.st.st_mtime};
    if (S_ISDIR(item.st.st_mode)) {
        writer.AddDirectory(info);
    } else if (S_ISLNK(item.st.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t n = readlink(item.path.c_str(), target.data(), target.size());
        if (n < 0)
            throw kit::KitError(kit::kInputNotFound,
                                "cannot read link " + item.path + ": " + kit::ErrnoText(errno));
        target.resize(static_cast<size_t>(n));
        writer.AddSymlink(info, target);
    } else if (S_ISREG(item.st.st_mode)) {
        writer.AddFile(file_fd, info);
    } else {
        throw kit::KitError(kit::kInputNotFound,
                            item.path + ": not a file, folder or link; nothing was packed");
    }
}

// A file being packed: opened once, by the scheduling thread, and shared by its parts.
struct Source {
    kit::UniqueFd fd;
    int open_errno = 0;
    bool too_large = false;
};

struct Unit {
    size_t item = 0;
    std::shared_ptr<Source> source; // null: written by the writer alone (folder, link, error)
    PartRange range;
    size_t part = 0;
    size_t parts = 1;
    std::future<CodedPart> coded;
    size_t batch = 0; // the batch its part is coded in (0: none)
};

// Small parts (small files) are coded in batches, one worker taking a batch in one go: a
// thread woken for each tiny file costs more than coding it. A batch is given to the pool
// once it holds this many bytes or parts, or when its first part is wanted.
constexpr uint64_t kBatchBytes = uint64_t{64} * 1024;
constexpr size_t kBatchParts = 32;
// Each file waiting holds an open handle: never more than this many at once.
constexpr size_t kMostUnits = 256;

} // namespace

void Guarded(const std::string &subject, const std::string &archive,
             const std::function<void()> &step) {
    try {
        step();
    } catch (const kit::KitError &) {
        throw;
    } catch (const ShrankError &) {
        throw kit::FileShrank(subject);
    } catch (const InputError &e) {
        throw kit::KitError(kit::kInputNotFound,
                            "cannot read " + subject + ": " + kit::ErrnoText(e.code().value()));
    } catch (const TooLargeError &e) {
        throw kit::KitError(kit::kInputNotFound, subject + ": " + e.what());
    } catch (const std::length_error &e) {
        throw kit::KitError(kit::kInputNotFound, subject + ": " + e.what());
    } catch (const std::system_error &e) {
        throw kit::KitError(kit::WriteErrorCode(e.code().value()),
                            "cannot write " + archive + ": " + kit::ErrnoText(e.code().value()));
    }
}

void PackItems(LzhWriter &writer, const std::vector<kit::PackItem> &items,
               const std::string &archive, int threads) {
    threads = std::max(threads, 1);
    // Parts queued, being coded or waiting to be written: each holds at most two parts' worth
    // of input or output, which bounds memory whatever the files' sizes.
    const size_t window = 2 * static_cast<size_t>(threads);
    const uint64_t window_bytes = window * kPartSize;
    const Lh5Options options;
    std::deque<Unit> pending;
    // Declared after `pending`: destroyed first, so no worker outlives the units it codes.
    kit::WorkerPool pool(static_cast<unsigned>(threads));

    size_t next_item = 0;
    std::vector<PartRange> ranges; // of the file being scheduled
    size_t next_part = 0;
    std::shared_ptr<Source> source;

    std::vector<std::shared_ptr<std::packaged_task<CodedPart()>>> batch; // not yet given
    uint64_t batch_bytes = 0, pending_bytes = 0;
    size_t batches = 0; // batches begun; the last is `batch` while it is not empty
    auto submit = [&] {
        if (batch.empty())
            return;
        pool.Submit([tasks = std::move(batch)] {
            for (const auto &task : tasks)
                (*task)();
        });
        batch.clear();
        batch_bytes = 0;
    };

    auto schedule = [&] {
        while (pending.size() < kMostUnits && pending_bytes < window_bytes &&
               pending.size() < window * kBatchParts) {
            if (next_part == ranges.size()) {
                if (next_item == items.size())
                    return;
                const kit::PackItem &item = items[next_item++];
                ranges.clear();
                next_part = 0;
                Unit unit;
                unit.item = next_item - 1;
                if (!S_ISREG(item.st.st_mode)) {
                    pending.push_back(std::move(unit));
                    continue;
                }
                source = std::make_shared<Source>();
                source->fd =
                    kit::UniqueFd(open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                struct stat st;
                if (source->fd.get() < 0 || fstat(source->fd.get(), &st) != 0) {
                    source->open_errno = errno;
                } else if (static_cast<uint64_t>(st.st_size) > kMaxMemberSize) {
                    source->too_large = true;
                } else {
                    ranges = SplitIntoParts(static_cast<uint64_t>(st.st_size));
                }
                if (ranges.empty()) {
                    unit.source = source;
                    pending.push_back(std::move(unit));
                    continue;
                }
            }
            Unit unit;
            unit.item = next_item - 1;
            unit.source = source;
            unit.range = ranges[next_part];
            unit.part = next_part++;
            unit.parts = ranges.size();
            auto task = std::make_shared<std::packaged_task<CodedPart()>>(
                [fd = source->fd.get(), range = unit.range, last = unit.part + 1 == unit.parts,
                 &options] { return CodePart(fd, range, last, options); });
            unit.coded = task->get_future();
            // The cost of a part, counted against the window: at least a batch's share.
            const uint64_t cost = std::max<uint64_t>(unit.range.size, kBatchBytes / kBatchParts);
            if (!batch.empty() && (batch_bytes + cost > kBatchBytes || batch.size() >= kBatchParts))
                submit();
            if (batch.empty())
                ++batches;
            unit.batch = batches;
            batch.push_back(std::move(task));
            batch_bytes += cost;
            pending_bytes += cost;
            pending.push_back(std::move(unit));
            if (batch_bytes >= kBatchBytes)
                submit();
        }
    };

    // The member whose parts are being joined.
    uint64_t total = 0;
    uint16_t crc = 0;
    bool redo = false; // the file changed while its parts were read: the writer streams it
    std::vector<uint8_t> previous_end;

    schedule();
    while (!pending.empty()) {
        Unit unit = std::move(pending.front());
        pending.pop_front();
        if (unit.coded.valid())
            pending_bytes -= std::max<uint64_t>(unit.range.size, kBatchBytes / kBatchParts);
        const kit::PackItem &item = items[unit.item];
        if (unit.part == 0)
            kit::ProgressItem(item.name, !S_ISDIR(item.st.st_mode)); // Cancel is seen here
        kit::ProgressData(unit.source ? unit.range.size : 0);
        Guarded(item.path, archive, [&] {
            if (!unit.source) {
                AddItem(writer, item, -1);
                return;
            }
            const Source &src = *unit.source;
            if (src.open_errno != 0)
                throw kit::KitError(kit::kInputNotFound, "cannot read " + item.path + ": " +
                                                             kit::ErrnoText(src.open_errno));
            if (src.too_large)
                throw TooLargeError("file too large for an LZH member (4 GiB or more)");
            const MemberInfo info{item.name, static_cast<uint32_t>(item.st.st_mode),
                                  item.st.st_mtime};
            if (unit.batch == batches)
                submit(); // its batch is still gathering: it is wanted now
            CodedPart part = unit.coded.get();
            // Its size went into the parts' cut: the file ended before it.
            if (part.short_read)
                throw ShrankError();
            const bool last = unit.part + 1 == unit.parts;
            if (unit.parts == 1 && writer.AddCodedWhole(info, part))
                return;
            if (unit.part == 0) {
                writer.BeginCoded(info);
                total = 0;
                crc = 0;
                redo = false;
            }
            if (!redo && part.before != previous_end)
                redo = true;
            if (!redo) {
                writer.PutCodedPart(part);
                crc = CombineCrc16(crc, part.crc, part.size);
                total += part.size;
            }
            previous_end = last ? std::vector<uint8_t>{} : std::move(part.end);
            if (!last)
                return;
            if (redo) {
                writer.AbandonCoded();
                AddItem(writer, item, src.fd.get());
            } else {
                writer.EndCoded(src.fd.get(), total, crc);
            }
        });
        schedule();
    }
}

} // namespace brenvik::lzh
