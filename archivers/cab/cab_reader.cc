// Cabinets through libmspack. libmspack reads every cabinet through the mspack_system we give
// it: its reads and seeks stay inside each part's stretch of its file, its allocations are
// counted against a limit, and the file it "extracts" a member to is a sink that hands the
// decoded bytes to the kit. libmspack decodes a whole member in one call, so a large member is
// decoded on a thread of its own that waits while the kit writes what it gave (a few MiB at
// most are queued); a small one is decoded whole into a buffer first.
#include "cab_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cab_cabinet.h"
#include "cab_layout.h"
#include "kit_charset.h"
#include "kit_codes.h"
#include "kit_entry.h"

namespace brenvik::cab {

namespace {

// Members up to this size are decoded whole before the kit sees their first byte.
constexpr std::size_t kBufferedMember = 1 << 20;
// Decoded bytes of a large member waiting for the kit, at most.
constexpr std::size_t kQueued = 4 << 20;
// libmspack's input buffer for each decoder: for MSZIP, LZX and Quantum its default, small: those
// decoders fill it across data blocks, so a larger one would read (and check) blocks beyond a
// member's end, and damage there would fail a member whose own data are sound. Stored data are
// read as far as they are needed only, in pieces of this size.
constexpr int kInputBuffer = 4096;
constexpr int kStoredBuffer = 64 * 1024;
// The decoded bytes of a large member go to the kit in pieces of this size.
constexpr std::size_t kPiece = std::size_t{256} * 1024;

// The name given to libmspack as the member's output file: recognised by its address.
const char kSinkName[] = "(member)";

struct Part {
    std::string path;
    std::uint64_t base = 0, size = 0; // the cabinet's stretch of the file
};

// Bytes of a name as they may be shown: control bytes and bytes that are no UTF-8 escaped.
std::string Shown(const std::string &raw) {
    std::string out;
    const bool utf8 = kit::IsValidUtf8(raw);
    for (unsigned char c : raw) {
        if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80)) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

const char *MethodName(int comp_type) {
    switch (MSCABD_COMP_METHOD(comp_type)) {
    case MSCAB_COMP_NONE:
        return "stored";
    case MSCAB_COMP_MSZIP:
        return "MSZIP";
    case MSCAB_COMP_QUANTUM:
        return "Quantum";
    case MSCAB_COMP_LZX:
        return "LZX";
    }
    return "unknown";
}

// libmspack's allocations carry their size in front, so that free() can count them back.
struct alignas(std::max_align_t) Block {
    std::atomic<std::size_t> *counter;
    std::size_t size;
};

} // namespace

namespace {
// The reader whose libmspack call runs on this thread. libmspack passes copies of our
// mspack_system to its decoders, so the callbacks find their reader here.
thread_local CabinetReader::Impl *tCalling = nullptr;

struct Calling {
    explicit Calling(CabinetReader::Impl *d) : before(tCalling) { tCalling = d; }
    ~Calling() { tCalling = before; }
    CabinetReader::Impl *before;
};
} // namespace

struct CabinetReader::Impl {
    // What libmspack's mspack_file points to: a part of the set, or the member's sink.
    struct File {
        Impl *impl;
        bool sink = false;
        int fd = -1;
        std::uint64_t base = 0, size = 0, pos = 0;
    };
    enum class Mode { kRun, kDiscard, kAbort };

    Impl();
    ~Impl();

    mscabd_cabinet *OpenPart(const Part &part);
    std::string OpenError();
    std::string FindPart(const std::string &folder, const char *stored, const Part &by,
                         const char *which);
    void Follow();
    void Begin(const std::string &path, std::optional<kit::FileWindow> window);

    void Finish(Mode how);
    void Start();
    [[noreturn]] void Damaged(int rc);
    size_t Peek(const char **data, size_t max);
    bool Hand();

    // mspack_system
    static mspack_file *Open(mspack_system *self, const char *name, int mode);
    static void Close(mspack_file *f);
    static int ReadIn(mspack_file *f, void *buf, int bytes);
    static int WriteOut(mspack_file *f, void *buf, int bytes);
    static int Seek(mspack_file *f, off_t offset, int mode);
    static off_t Tell(mspack_file *f);
    static void Message(mspack_file *f, const char *format, ...);
    static void *Alloc(mspack_system *self, size_t bytes);
    static void Free(void *p);
    static void Copy(void *src, void *dest, size_t bytes);

    mspack_system system{};
    std::deque<Part> parts; // stable: libmspack keeps the paths' pointers
    std::uint64_t total_bytes = 0;
    std::atomic<std::uint64_t> consumed{0};
    std::atomic<std::size_t> allocated{0};
    mscab_decompressor *cabd = nullptr;
    mscabd_cabinet *first = nullptr; // of the set; closing it closes them all
    std::string message;             // libmspack's last word on what went wrong

    // The members in the order their data lie (folder, then offset), as decoding goes forward
    // only: a cabinet listing them otherwise is still read in one pass.
    std::vector<mscabd_file *> order;
    std::size_t next = 0;
    mscabd_file *file = nullptr; // the current member
    bool started = false, finished = false;
    // Decoding the current member.
    bool buffered = false;
    std::string whole;
    std::string filling; // the producer's piece being filled
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> ready;
    std::size_t queued = 0;
    Mode mode = Mode::kRun;
    bool done = false;
    int rc = MSPACK_ERR_OK;
    std::thread thread;
    std::string piece; // what the kit is being given
    std::size_t at = 0;

    // A member that starts before what was decoded last restarts its folder. Decoding is held
    // to what the folders hold plus the members' own sizes, so members that overlap cannot make
    // one small cabinet decode its folder over and over.
    std::uint64_t budget = 0, spent = 0;
    const mscabd_folder *folder = nullptr; // where the decoder stands
    std::uint64_t position = 0;
};

CabinetReader::Impl::Impl() {
    system.open = Open;
    system.close = Close;
    system.read = ReadIn;
    system.write = WriteOut;
    system.seek = Seek;
    system.tell = Tell;
    system.message = Message;
    system.alloc = Alloc;
    system.free = Free;
    system.copy = Copy;
    system.null_ptr = nullptr;
}

CabinetReader::Impl::~Impl() {
    Finish(Mode::kAbort);
    Calling calling(this);
    if (cabd != nullptr) {
        if (first != nullptr)
            cabd->close(cabd, first);
        mspack_destroy_cab_decompressor(cabd);
    }
}

mspack_file *CabinetReader::Impl::Open(mspack_system *, const char *name, int mode) {
    Impl *d = tCalling;
    if (d == nullptr)
        return nullptr;
    if (name == kSinkName)
        return mode == MSPACK_SYS_OPEN_WRITE
                   ? reinterpret_cast<mspack_file *>(new File{d, true, -1, 0, 0, 0})
                   : nullptr;
    if (mode != MSPACK_SYS_OPEN_READ)
        return nullptr;
    auto part = std::find_if(d->parts.begin(), d->parts.end(),
                             [name](const Part &p) { return p.path.c_str() == name; });
    if (part == d->parts.end())
        return nullptr;
    // Non-blocking: a FIFO put in a part's place must not wait for a writer.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    const auto length = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t base = std::min(part->base, length);
    return reinterpret_cast<mspack_file *>(
        new File{d, false, fd, base, std::min(part->size, length - base), 0});
}

void CabinetReader::Impl::Close(mspack_file *f) {
    auto *h = reinterpret_cast<File *>(f);
    if (h == nullptr)
        return;
    if (h->fd >= 0)
        close(h->fd);
    delete h;
}

int CabinetReader::Impl::ReadIn(mspack_file *f, void *buf, int bytes) {
    auto *h = reinterpret_cast<File *>(f);
    if (h == nullptr || h->sink || bytes < 0)
        return -1;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(bytes), h->size - h->pos));
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = pread(h->fd, static_cast<char *>(buf) + got, want - got,
                          static_cast<off_t>(h->base + h->pos + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    h->pos += got;
    h->impl->consumed.fetch_add(got, std::memory_order_relaxed);
    return static_cast<int>(got);
}

int CabinetReader::Impl::WriteOut(mspack_file *f, void *buf, int bytes) {
    auto *h = reinterpret_cast<File *>(f);
    if (h == nullptr || !h->sink || bytes < 0)
        return -1;
    Impl &d = *h->impl;
    const auto n = static_cast<std::size_t>(bytes);
    if (d.buffered) {
        // libmspack writes what the member's length says; more would be a fault of ours.
        if (d.whole.size() + n > d.file->length)
            return -1;
        d.whole.append(static_cast<const char *>(buf), n);
        return bytes;
    }
    d.filling.append(static_cast<const char *>(buf), n);
    if (d.filling.size() < kPiece)
        return bytes;
    return d.Hand() ? bytes : -1;
}

// The producer's filled piece to the kit, once there is room: false when the reader is going.
bool CabinetReader::Impl::Hand() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return mode != Mode::kRun || queued < kQueued; });
    if (mode == Mode::kAbort)
        return false;
    if (mode == Mode::kRun && !filling.empty()) {
        queued += filling.size();
        ready.push_back(std::move(filling));
        changed.notify_all();
    }
    filling.clear();
    filling.reserve(kPiece);
    return true;
}

int CabinetReader::Impl::Seek(mspack_file *f, off_t offset, int mode) {
    auto *h = reinterpret_cast<File *>(f);
    if (h == nullptr || h->sink)
        return -1;
    std::int64_t from;
    switch (mode) {
    case MSPACK_SYS_SEEK_START:
        from = 0;
        break;
    case MSPACK_SYS_SEEK_CUR:
        from = static_cast<std::int64_t>(h->pos);
        break;
    case MSPACK_SYS_SEEK_END:
        from = static_cast<std::int64_t>(h->size);
        break;
    default:
        return -1;
    }
    // Both within 2^63: no overflow.
    const std::int64_t to = from + static_cast<std::int64_t>(offset);
    if (to < 0 || static_cast<std::uint64_t>(to) > h->size)
        return -1;
    h->pos = static_cast<std::uint64_t>(to);
    return 0;
}

off_t CabinetReader::Impl::Tell(mspack_file *f) {
    auto *h = reinterpret_cast<File *>(f);
    return h == nullptr || h->sink ? -1 : static_cast<off_t>(h->pos);
}

void CabinetReader::Impl::Message(mspack_file *f, const char *format, ...) {
    auto *h = reinterpret_cast<File *>(f);
    if (h == nullptr || format == nullptr)
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    h->impl->message = text;
}

void *CabinetReader::Impl::Alloc(mspack_system *, size_t bytes) {
    Impl *d = tCalling;
    if (d == nullptr)
        return nullptr;
    if (bytes > kMaxHeaderMemory ||
        d->allocated.fetch_add(bytes, std::memory_order_relaxed) + bytes > kMaxHeaderMemory) {
        if (bytes <= kMaxHeaderMemory)
            d->allocated.fetch_sub(bytes, std::memory_order_relaxed);
        return nullptr;
    }
    auto *b = static_cast<Block *>(std::malloc(sizeof(Block) + bytes));
    if (b == nullptr) {
        d->allocated.fetch_sub(bytes, std::memory_order_relaxed);
        return nullptr;
    }
    b->counter = &d->allocated;
    b->size = bytes;
    return b + 1;
}

void CabinetReader::Impl::Free(void *p) {
    if (p == nullptr)
        return;
    Block *b = static_cast<Block *>(p) - 1;
    b->counter->fetch_sub(b->size, std::memory_order_relaxed);
    std::free(b);
}

void CabinetReader::Impl::Copy(void *src, void *dest, size_t bytes) {
    std::memmove(dest, src, bytes);
}

mscabd_cabinet *CabinetReader::Impl::OpenPart(const Part &part) {
    message.clear();
    Calling calling(this);
    return cabd->open(cabd, part.path.c_str());
}

// Why the last OpenPart failed.
std::string CabinetReader::Impl::OpenError() {
    switch (cabd->last_error(cabd)) {
    case MSPACK_ERR_SIGNATURE:
        return "no cabinet signature";
    case MSPACK_ERR_READ:
    case MSPACK_ERR_SEEK:
        return "it ends inside its headers";
    case MSPACK_ERR_OPEN:
        return "it cannot be opened";
    case MSPACK_ERR_NOMEMORY:
        return "its headers would take more memory than allowed";
    default:
        // libmspack's own words, unless they are only a warning.
        return message.empty() || message.rfind("WARNING", 0) == 0 ? "its headers are damaged"
                                                                   : message;
    }
}

// The part a cabinet names as its previous or next one, in `folder`: the name as stored (its
// last '\'-separated component: only the folder of the dropped part is looked in), else the
// one entry of the folder that matches it regardless of case.
std::string CabinetReader::Impl::FindPart(const std::string &folder, const char *stored,
                                          const Part &by, const char *which) {
    std::string name = stored != nullptr ? stored : "";
    if (auto slash = name.rfind('\\'); slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::string shown = Shown(name);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw kit::KitError(kit::kCorruptArchive,
                            by.path + ": the " + which + " cabinet of its set is named \"" +
                                Shown(stored ? stored : "") + "\", which is no file name");
    std::vector<std::string> names = {name};
    if (!kit::IsValidUtf8(name))
        if (auto decoded = kit::DecodeMemberName(name))
            names.push_back(*decoded); // a code-page name, copied to this system as UTF-8
    struct stat st;
    for (const auto &n : names)
        if (stat((folder + "/" + n).c_str(), &st) == 0)
            return folder + "/" + n;
    std::vector<std::string> matches;
    if (DIR *dir = opendir(folder.c_str())) {
        std::set<std::string> wanted;
        for (const auto &n : names)
            wanted.insert(Lower(n));
        while (dirent *e = readdir(dir))
            if (wanted.count(Lower(e->d_name)))
                matches.push_back(e->d_name);
        closedir(dir);
    }
    if (matches.size() == 1)
        return folder + "/" + matches[0];
    if (matches.size() > 1)
        throw kit::KitError(kit::kCorruptArchive,
                            "cabinet set: " + std::to_string(matches.size()) + " files in " +
                                folder + " match the " + which + " part " + shown +
                                " but for case; which one is meant is unclear");
    throw kit::KitError(kit::kCorruptArchive, "cabinet set: the " + std::string(which) + " part " +
                                                  shown + " is missing (named by " + by.path + ")");
}

void CabinetReader::Impl::Begin(const std::string &path, std::optional<kit::FileWindow> window) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw kit::KitError(kit::kArchiveNotFound,
                            "cannot open " + path + ": " + kit::ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        throw kit::KitError(kit::kArchiveNotFound, "not a file: " + path);
    Part part{path, 0, static_cast<std::uint64_t>(st.st_size)};
    if (window) {
        part.base = window->offset;
        part.size = window->size;
    } else if (auto h = ReadHeader(path); h && h->start > 0) {
        // Behind a program stub: the cabinet's offsets count from its own start.
        part.base = h->start;
        part.size = part.size - h->start;
    }
    Calling calling(this);
    cabd = mspack_create_cab_decompressor(&system);
    if (cabd == nullptr)
        throw kit::KitError(kit::kInternal, "cannot start libmspack's cabinet reader");
    // Damage is never repaired or passed over: a data block whose checksum is wrong, or MSZIP
    // data that do not inflate, fail the member.
    cabd->set_param(cabd, MSCABD_PARAM_FIXMSZIP, 0);
    cabd->set_param(cabd, MSCABD_PARAM_SALVAGE, 0);
    cabd->set_param(cabd, MSCABD_PARAM_DECOMPBUF, kInputBuffer);
    parts.push_back(part);
    total_bytes = part.size;
    first = OpenPart(parts.back());
    if (first == nullptr)
        throw kit::KitError(kit::kNotAnArchive, path + ": not a cabinet (" + OpenError() + ")");
}

// Adds the set's other parts: previous ones in front, next ones behind.
void CabinetReader::Impl::Follow() {
    const std::string &dropped = parts.front().path;
    const auto slash = dropped.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : dropped.substr(0, slash);
    std::set<std::pair<dev_t, ino_t>> seen;
    struct stat st;
    if (stat(dropped.c_str(), &st) == 0)
        seen.insert({st.st_dev, st.st_ino});
    mscabd_cabinet *last = first;
    for (int forward = 0; forward < 2; ++forward) {
        for (mscabd_cabinet *end = forward ? last : first;;) {
            const bool more = (end->flags & (forward ? MSCAB_HDR_NEXTCAB : MSCAB_HDR_PREVCAB)) != 0;
            if (!more)
                break;
            const char *which = forward ? "next" : "previous";
            const Part &by = forward ? parts.back() : parts.front();
            if (parts.size() >= kMaxSetParts)
                throw kit::KitError(kit::kCorruptArchive,
                                    dropped + ": the cabinet set has more than " +
                                        std::to_string(kMaxSetParts) + " parts");
            std::string path = FindPart(folder, forward ? end->nextname : end->prevname, by, which);
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                throw kit::KitError(kit::kCorruptArchive, "cabinet set: the " + std::string(which) +
                                                              " part " + path + " is not a file");
            if (!seen.insert({st.st_dev, st.st_ino}).second)
                throw kit::KitError(kit::kCorruptArchive, "cabinet set: " + path +
                                                              " is named twice (by " + by.path +
                                                              "): the set runs in a circle");
            Part part{path, 0, static_cast<std::uint64_t>(st.st_size)};
            if (forward)
                parts.push_back(part);
            else
                parts.push_front(part);
            mscabd_cabinet *cab = OpenPart(forward ? parts.back() : parts.front());
            if (cab == nullptr)
                throw kit::KitError(kit::kCorruptArchive,
                                    "cabinet set: the " + std::string(which) + " part " + path +
                                        " is not a cabinet (" + OpenError() + ")");
            message.clear();
            Calling calling(this);
            const int joined =
                forward ? cabd->append(cabd, end, cab) : cabd->prepend(cabd, end, cab);
            if (joined != MSPACK_ERR_OK) {
                cabd->close(cabd, cab);
                throw kit::KitError(kit::kCorruptArchive,
                                    "cabinet set: " + path + " does not continue " + by.path +
                                        (message.empty() ? "" : " (" + message + ")"));
            }
            total_bytes += part.size;
            end = cab;
            if (forward)
                last = cab;
            else
                first = cab;
        }
    }
    std::map<const mscabd_folder *, std::size_t> rank;
    for (const mscabd_folder *fol = first->folders; fol != nullptr; fol = fol->next)
        rank.emplace(fol, rank.size());
    // What decoding every folder once costs, and every member again.
    std::map<const mscabd_folder *, std::uint64_t> ends;
    for (mscabd_file *f = first->files; f != nullptr; f = f->next) {
        order.push_back(f);
        std::uint64_t &e = ends[f->folder];
        e = std::max<std::uint64_t>(e, std::uint64_t(f->offset) + f->length);
        budget += f->length;
    }
    for (const auto &[fol, e] : ends)
        budget += e;
    std::stable_sort(
        order.begin(), order.end(), [&rank](const mscabd_file *a, const mscabd_file *b) {
            const std::size_t ra = rank.count(a->folder) ? rank.at(a->folder) : rank.size();
            const std::size_t rb = rank.count(b->folder) ? rank.at(b->folder) : rank.size();
            return ra != rb ? ra < rb : a->offset < b->offset;
        });
}

void CabinetReader::Impl::Finish(Mode how) {
    if (thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            mode = how;
            ready.clear();
            queued = 0;
        }
        changed.notify_all();
        thread.join();
        if (rc == MSPACK_ERR_OK && how == Mode::kDiscard) {
            folder = file->folder;
            position = std::uint64_t(file->offset) + file->length;
        } else {
            folder = nullptr;
        }
    }
    piece.clear();
    at = 0;
}

[[noreturn]] void CabinetReader::Impl::Damaged(int code) {
    folder = nullptr; // the decoder's state is unknown: the next member starts its folder anew
    const std::string method = MethodName(file->folder->comp_type);
    std::string why;
    switch (code) {
    case MSPACK_ERR_CHECKSUM:
        why = "a data block's checksum does not match";
        break;
    case MSPACK_ERR_DECRUNCH:
        why = "the " + method + " data do not decode";
        break;
    case MSPACK_ERR_READ:
    case MSPACK_ERR_SEEK:
        why = "the cabinet ends before the member's data";
        break;
    case MSPACK_ERR_OPEN:
        why = "a part of the cabinet set cannot be opened";
        break;
    case MSPACK_ERR_NOMEMORY:
        why = "decoding it would take more memory than allowed";
        break;
    default:
        why = "its data cannot be read (" + method + ", libmspack error " + std::to_string(code) +
              ")";
    }
    if (!message.empty())
        why += ": " + message;
    throw kit::KitError(kit::kCorruptArchive, why);
}

void CabinetReader::Impl::Start() {
    started = true;
    const bool restart = folder != file->folder || file->offset < position;
    const std::uint64_t cost =
        (restart ? file->offset : file->offset - position) + std::uint64_t(file->length);
    if (spent + cost > budget) {
        finished = true; // the decoder is left where it stands, for the members after it
        throw kit::KitError(kit::kCorruptArchive,
                            "its data lie under members decoded before it, again and again: "
                            "decoding its folder once more is refused");
    }
    spent += cost;
    message.clear();
    // Takes effect where a folder starts.
    cabd->set_param(cabd, MSCABD_PARAM_DECOMPBUF,
                    MSCABD_COMP_METHOD(file->folder->comp_type) == MSCAB_COMP_NONE ? kStoredBuffer
                                                                                   : kInputBuffer);
    buffered = file->length <= kBufferedMember;
    if (buffered) {
        whole.clear();
        whole.reserve(file->length);
        Calling calling(this);
        const int r = cabd->extract(cabd, file, kSinkName);
        finished = true;
        if (r != MSPACK_ERR_OK)
            Damaged(r);
        folder = file->folder;
        position = std::uint64_t(file->offset) + file->length;
        piece = std::move(whole);
        at = 0;
        return;
    }
    mode = Mode::kRun;
    done = false;
    rc = MSPACK_ERR_OK;
    ready.clear();
    queued = 0;
    filling.clear();
    filling.reserve(kPiece);
    thread = std::thread([this] {
        Calling calling(this);
        int r = cabd->extract(cabd, file, kSinkName);
        if (r == MSPACK_ERR_OK && !Hand())
            r = MSPACK_ERR_WRITE;
        std::lock_guard<std::mutex> lock(mutex);
        rc = r;
        done = true;
        changed.notify_all();
    });
}

size_t CabinetReader::Impl::Peek(const char **data, size_t max) {
    if (file == nullptr)
        return 0;
    if (!started)
        Start();
    for (;;) {
        if (at < piece.size()) {
            const std::size_t n = std::min(max, piece.size() - at);
            *data = piece.data() + at;
            at += n;
            return n;
        }
        if (finished)
            return 0;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return done || !ready.empty(); });
        if (!ready.empty()) {
            piece = std::move(ready.front());
            ready.pop_front();
            queued -= piece.size();
            at = 0;
            changed.notify_all();
            continue;
        }
        lock.unlock();
        thread.join();
        finished = true;
        if (rc != MSPACK_ERR_OK)
            Damaged(rc);
        folder = file->folder;
        position = std::uint64_t(file->offset) + file->length;
        return 0;
    }
}

CabinetReader::CabinetReader(const std::string &path, std::optional<kit::FileWindow> window)
    : impl_(std::make_unique<Impl>()) {
    impl_->Begin(path, window);
    impl_->Follow();
}

CabinetReader::~CabinetReader() = default;

bool CabinetReader::Next(kit::Member &member) {
    Impl &d = *impl_;
    d.Finish(Impl::Mode::kDiscard);
    d.file = d.next < d.order.size() ? d.order[d.next++] : nullptr;
    if (d.file == nullptr)
        return false;
    d.started = d.finished = false;
    const mscabd_file &f = *d.file;

    member = kit::Member{};
    const std::string raw = f.filename != nullptr ? f.filename : "";
    std::optional<std::string> name;
    if (f.attribs & MSCAB_ATTRIB_UTF_NAME) {
        if (kit::IsValidUtf8(raw)) {
            name = raw;
            std::replace(name->begin(), name->end(), '\\', '/');
        }
    } else {
        name = DecodeMemberName(raw);
    }
    member.name = name ? *name : raw;
    member.nameDecoded = name.has_value();
    member.type = kit::MemberType::kFile;
    member.size = f.length;
    member.dosAttributes = static_cast<std::uint32_t>(f.attribs) & 0x27;
    // Executables come out executable (our writer marks owner-executable files so).
    if (f.attribs & MSCAB_ATTRIB_EXEC)
        member.mode = (f.attribs & MSCAB_ATTRIB_RDONLY) ? 0555 : 0777;
    // The cabinet's date and time are local.
    std::tm tm{};
    tm.tm_year = f.date_y - 1900;
    tm.tm_mon = static_cast<unsigned char>(f.date_m) - 1;
    tm.tm_mday = static_cast<unsigned char>(f.date_d);
    tm.tm_hour = static_cast<unsigned char>(f.time_h);
    tm.tm_min = static_cast<unsigned char>(f.time_m);
    tm.tm_sec = static_cast<unsigned char>(f.time_s);
    tm.tm_isdst = -1;
    if (f.date_m >= 1 && f.date_m <= 12 && f.date_d >= 1 && f.date_d <= 31 && f.time_h < 24 &&
        f.time_m < 60 && f.time_s < 60) {
        const std::time_t t = std::mktime(&tm);
        if (t != static_cast<std::time_t>(-1))
            member.mtime = {static_cast<std::int64_t>(t), 0, true};
    }
    if (MSCABD_COMP_METHOD(f.folder->comp_type) > MSCAB_COMP_LZX) {
        member.problem = kit::kUnsupportedFormat;
        member.problemText = "compression method " +
                             std::to_string(MSCABD_COMP_METHOD(f.folder->comp_type)) +
                             " is none a cabinet knows";
    }
    return true;
}

size_t CabinetReader::Peek(const char **data, size_t max) {
    return impl_->Peek(data, max);
}

size_t CabinetReader::Read(char *buf, size_t n) {
    const char *p = nullptr;
    const size_t got = impl_->Peek(&p, n);
    if (got > 0)
        std::memcpy(buf, p, got);
    return got;
}

uint64_t CabinetReader::Consumed() const {
    return impl_->consumed.load(std::memory_order_relaxed);
}

std::uint16_t CabinetReader::Attributes() const {
    return impl_->file ? static_cast<std::uint16_t>(impl_->file->attribs) : 0;
}

std::string CabinetReader::RawName() const {
    return impl_->file && impl_->file->filename ? impl_->file->filename : "";
}

std::size_t CabinetReader::Parts() const {
    return impl_->parts.size();
}

std::uint64_t CabinetReader::TotalBytes() const {
    return impl_->total_bytes;
}

bool IsCabinet(const std::string &path) {
    // A plain cabinet needs a sane header at its start; one behind a stub is found by it too.
    if (!ReadHeader(path))
        return false;
    try {
        CabinetReader::Impl d;
        d.Begin(path, std::nullopt);
        return true;
    } catch (const kit::KitError &) {
        return false;
    }
}

} // namespace brenvik::cab
