// ZIP32.so: writes ZIP archives (deflate levels 0-9, UTF-8 names flagged, ZIP64 when needed).
// Files are read in order and cut into blocks deflated on every core (kit::DeflatePieces); one
// writer puts headers and data in order, so the archive is the same whatever the threads.
#include "zip32_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archiver_kit.h"
#include "kit_parallel_gzip.h"
#include "kit_workers.h"
#include "zip_old.h"
#include "zip_writer.h"

namespace {

using zipw::CentralEntry;

// A member's data may pass 4 GiB, deflated or stored: its local header then holds a ZIP64
// field. Decided from the size alone (deflate adds at most a few bytes per 16 KiB), so the
// same file always gets the same header.
bool MayNeedZip64(uint64_t size) {
    return size + (size >> 12) + 4096 >= zipw::kMax32;
}

class Packer {
public:
    // Blocks waiting are bounded (4 per thread + 4: a worker held up by the machine's other
    // work does not stall the rest), so memory stays flat whatever the files' sizes.
    Packer(zipw::ZipOut &out, int level, unsigned threads)
        : out_(out), level_(level), blocks_(threads, 4 * size_t{threads} + 4) {}

    // Queues the item: read here, compressed on the workers, written in order.
    void Add(const kit::PackItem &it) {
        const mode_t type = it.st.st_mode & S_IFMT;
        kit::ProgressItem(it.name, type != S_IFDIR); // where Cancel is seen, between members
        if (type == S_IFDIR) {
            Whole({it.name + "/", 0, it.st, false}, "");
        } else if (type == S_IFLNK) {
            std::string target(static_cast<size_t>(it.st.st_size) + 256, '\0');
            ssize_t n = readlink(it.path.c_str(), target.data(), target.size());
            if (n < 0)
                throw kit::KitError(kit::kInputNotFound,
                                    "cannot read link " + it.path + ": " + kit::ErrnoText(errno));
            target.resize(static_cast<size_t>(n));
            Whole({it.name, 0, it.st, false}, target);
        } else if (type == S_IFREG) {
            File(it);
        } else {
            throw kit::KitError(kit::kInputNotFound,
                                "cannot pack " + it.path + ": not a file, folder or link");
        }
    }

    // Queues a member of the old archive, copied as it is.
    void Keep(int fd, const zipw::OldMember &m, const std::string &path) {
        blocks_.Then(
            [this, fd, &m, &path] { entries_.push_back(zipw::CopyOldMember(fd, m, out_, path)); });
    }

    std::vector<CentralEntry> &Finish() {
        blocks_.DrainAll();
        return entries_;
    }

private:
    // A member whose data is at hand (none for a folder, the target for a link): stored.
    void Whole(zipw::NewMember m, std::string data) {
        blocks_.Then([this, m = std::move(m), data = std::move(data)] {
            uint64_t at;
            CentralEntry e = zipw::WriteLocalHeader(out_, m, &at);
            out_.Append(data);
            const uint32_t crc = static_cast<uint32_t>(crc32(
                0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
            zipw::Complete(out_, at, false, e, crc, data.size(), data.size());
            entries_.push_back(std::move(e));
        });
    }

    void File(const kit::PackItem &it) {
        kit::UniqueFd fd(open(it.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd)
            throw kit::KitError(kit::kInputNotFound,
                                "cannot read " + it.path + ": " + kit::ErrnoText(errno));
        posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        const uint64_t size = static_cast<uint64_t>(it.st.st_size);
        struct Place {
            uint64_t header = 0, data = 0;
            size_t index = 0;
        };
        auto place = std::make_shared<Place>();
        const zipw::NewMember m{it.name, static_cast<uint16_t>(level_ > 0 ? 8 : 0), it.st,
                                MayNeedZip64(size)};
        blocks_.Then([this, m, place] {
            entries_.push_back(zipw::WriteLocalHeader(out_, m, &place->header));
            place->data = out_.offset();
            place->index = entries_.size() - 1;
        });
        kit::DeflatePieces pieces(blocks_, level_,
                                  [this](const char *d, size_t n) { out_.Append(d, n); });
        kit::JobProgress *progress = kit::CurrentJob();
        buffer_.resize(1 << 20);
        for (uint64_t left = size; left > 0;) {
            const size_t n =
                kit::ReadToPack(fd.get(), buffer_.data(), buffer_.size(), left, it.path);
            pieces.Write(buffer_.data(), n);
            left -= n;
            if (progress != nullptr) {
                progress->Add(n);
                progress->Poll();
            }
        }
        pieces.Finish([this, place, zip64 = m.zip64](uint32_t crc, uint64_t total) {
            zipw::Complete(out_, place->header, zip64, entries_[place->index], crc,
                           out_.offset() - place->data, total);
        });
    }

    zipw::ZipOut &out_;
    int level_;
    std::vector<CentralEntry> entries_;
    std::string buffer_;
    // Last: destroyed first, so no step outlives what it writes to.
    kit::OrderedBlocks blocks_;
};

int32_t Pack(const Zip32Job &job, kit::Reporter &rep) {
    const std::string path = job.archive;
    kit::PackJob pack = kit::PreparePack(
        path, job.baseDir, std::vector<std::string>(job.entries, job.entries + job.entryCount),
        kit::ArchiveTarget::Mode::kCreateOrUpdate, job.recursive != 0, true, rep);
    const kit::ArchiveTarget &target = pack.target;
    const std::vector<kit::PackItem> &items = pack.items;
    zipw::OldArchive old;
    if (target.exists())
        old = zipw::ReadOldArchive(target.fd(), static_cast<uint64_t>(target.st().st_size), path);

    kit::AtomicOutput out(path);
    zipw::ZipOut zip(out.fd(), path);
    Packer packer(zip, std::clamp(job.level, 0, 9), kit::WorkerCount());
    if (target.exists()) {
        // Same-named members are replaced in their place; the new ones follow the old.
        std::map<std::string, size_t> byName;
        for (size_t i = 0; i < items.size(); ++i)
            byName[items[i].name] = i;
        std::vector<bool> written(items.size(), false);
        for (const zipw::OldMember &m : old.members) {
            auto it = byName.find(kit::StripTrailingSlashes(m.name));
            if (it == byName.end()) {
                packer.Keep(target.fd(), m, path);
            } else if (!written[it->second]) {
                packer.Add(items[it->second]);
                written[it->second] = true;
            }
        }
        for (size_t i = 0; i < items.size(); ++i)
            if (!written[i])
                packer.Add(items[i]);
    } else {
        for (const kit::PackItem &it : items)
            packer.Add(it);
    }
    zipw::WriteDirectory(zip, packer.Finish(), old.comment);
    target.Commit(out);
    return 0;
}

} // namespace

BRENVIK_EXPORT int32_t Zip32Pack(const Zip32Job *job) {
    return kit::RunEntry("ZIP32", job ? job->output : nullptr, job ? job->outputSize : 0,
                         [&](kit::Reporter &rep) -> int32_t {
                             if (job == nullptr || job->archive == nullptr ||
                                 job->baseDir == nullptr)
                                 throw kit::KitError(kit::kBadCommand, "incomplete job");
                             return Pack(*job, rep);
                         });
}
