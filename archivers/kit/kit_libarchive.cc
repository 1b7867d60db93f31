#include "kit_libarchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kit_atomic.h"
#include "kit_charset.h"
#include "kit_entry.h"
#include "kit_io.h"
#include "kit_lzh_names.h"
#include "kit_zip_names.h"

namespace kit {

namespace {

// libarchive reports most data problems only as text; these words sort them. Anything else
// is damage.
struct ErrorWords {
    // The first letter is left out so that "Encrypted" and "encrypted" both match. The first row
    // that matches wins: a text with both "ncryption" and "not supported" counts as encrypted.
    const char *words;
    int32_t code;
};
constexpr ErrorWords kErrorTable[] = {
    {"ncrypt", kEncrypted},
    {"assphrase", kEncrypted},
    {"nsupported", kUnsupportedFormat},
    {"not supported", kUnsupportedFormat},
    {"unavailable", kUnsupportedFormat},
};

std::string RawName(struct archive_entry *e) {
    const char *p = archive_entry_pathname(e);
    // libarchive gives null when the name cannot be expressed in the current locale; the UTF-8
    // form may still exist.
    if (p == nullptr)
        p = archive_entry_pathname_utf8(e);
    return p != nullptr ? p : "";
}

bool HasNonAscii(const char *p) {
    for (; p != nullptr && *p != '\0'; ++p)
        if ((*p & 0x80) != 0)
            return true;
    return false;
}

// Formats whose names use the backslash as separator, on whatever system they were made.
bool BackslashSeparates(int format) {
    switch (format & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
    case ARCHIVE_FORMAT_LHA:
    case ARCHIVE_FORMAT_CAB:
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
        return true;
    default:
        return false;
    }
}

// Formats whose names carry no encoding and that libarchive hands over as raw bytes.
bool NamesAreBytes(int format) {
    const int base = format & ARCHIVE_FORMAT_BASE_MASK;
    return base == ARCHIVE_FORMAT_TAR || base == ARCHIVE_FORMAT_CPIO;
}

MemberTime TimeOf(bool set, time_t sec, long nsec) {
    MemberTime t;
    if (set) {
        t.sec = sec;
        t.nsec = static_cast<int32_t>(nsec);
        t.set = true;
    }
    return t;
}

} // namespace

int32_t LibarchiveErrorCode(struct archive *a) {
    // Once an encrypted entry has been seen, any error counts as encryption, whatever its text
    // says; negative results mean unknown or not supported by the format.
    if (archive_read_has_encrypted_entries(a) > 0)
        return kEncrypted;
    const char *m = archive_error_string(a);
    if (m != nullptr)
        for (const ErrorWords &w : kErrorTable)
            if (std::strstr(m, w.words) != nullptr)
                return w.code;
    return kCorruptArchive;
}

std::string LibarchiveErrorText(struct archive *a, const char *fallback) {
    const char *m = archive_error_string(a);
    return m != nullptr ? m : fallback;
}

// The window's bytes handed to libarchive through its callbacks, with positioned reads so
// that nothing outside the window is ever seen.
struct LibarchiveReader::WindowSource {
    FileWindow window;
    int fd = -1;
    uint64_t pos = 0;
    std::vector<char> buffer = std::vector<char>(1 << 20);

    ~WindowSource() {
        if (fd >= 0)
            close(fd);
    }
    static int Open(struct archive *, void *data) {
        auto *w = static_cast<WindowSource *>(data);
        // The same source is opened again when Next starts over, so reading must go back to the
        // window's start.
        w->pos = 0;
        return ARCHIVE_OK;
    }
    static la_ssize_t Read(struct archive *a, void *data, const void **out) {
        auto *w = static_cast<WindowSource *>(data);
        *out = w->buffer.data();
        // Seek may leave pos past the end; the inner min then makes `left` 0, which reads as the
        // end of the file. With offset 1000, size 300 and pos 250, at most 50 bytes are read, from
        // file offset 1250.
        const uint64_t left = w->window.size - std::min(w->pos, w->window.size);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, w->buffer.size()));
        if (want == 0)
            return 0;
        ssize_t r;
        do
            r = pread(w->fd, w->buffer.data(), want, static_cast<off_t>(w->window.offset + w->pos));
        while (r < 0 && errno == EINTR);
        if (r < 0) {
            archive_set_error(a, errno, "cannot read the archive");
            return -1;
        }
        w->pos += static_cast<uint64_t>(r);
        return r;
    }
    static la_int64_t Seek(struct archive *, void *data, la_int64_t offset, int whence) {
        auto *w = static_cast<WindowSource *>(data);
        // Positions are relative to the window, so SEEK_END counts from the window's end: with
        // size 300, an offset of -22 leads to 278.
        int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(w->pos)
                                            : static_cast<int64_t>(w->window.size);
        int64_t to = base + offset;
        if (to < 0)
            return ARCHIVE_FATAL;
        w->pos = static_cast<uint64_t>(to);
        return to;
    }
    static la_int64_t Skip(struct archive *, void *data, la_int64_t request) {
        auto *w = static_cast<WindowSource *>(data);
        const uint64_t left = w->window.size - std::min(w->pos, w->window.size);
        // Never skips past the window or backwards; libarchive learns from the result how far it
        // really went.
        const uint64_t k =
            std::min<uint64_t>(left, static_cast<uint64_t>(std::max<la_int64_t>(0, request)));
        w->pos += k;
        return static_cast<la_int64_t>(k);
    }
};

// Must come before the first Next: an open archive holds a pointer to the WindowSource that is
// replaced here.
void LibarchiveReader::SetWindow(const FileWindow &window) {
    window_ = std::make_unique<WindowSource>();
    window_->window = window;
}

LibarchiveReader::LibarchiveReader(std::string path, EnableFormats enable, RawNameFn rawName)
    : path_(std::move(path)), enable_(enable), rawName_(std::move(rawName)) {}

LibarchiveReader::~LibarchiveReader() {
    // Runs before the members are destroyed, so window_ still exists while the archive that points
    // to it is freed.
    if (a_ != nullptr)
        archive_read_free(a_);
}

void LibarchiveReader::Open(bool rawOnly) {
    int filter = a_ != nullptr ? archive_filter_code(a_, 0) : 0;
    if (a_ != nullptr)
        archive_read_free(a_);
    a_ = archive_read_new();
    if (a_ == nullptr)
        throw KitError(kInternal, "out of memory");
    if (rawOnly) {
        archive_read_support_filter_by_code(a_, filter);
        archive_read_support_format_raw(a_);
    } else {
        enable_(a_);
        JudgeNamesBeforeOpen();
        // libarchive decodes the unmarked names itself then, and splits them at the
        // backslashes of the decoded text.
        if (zipCharset_)
            archive_read_set_format_option(a_, "zip", "hdrcharset", IconvName(*zipCharset_));
        if (lzhCharset_)
            archive_read_set_format_option(a_, "lha", "hdrcharset", IconvName(*lzhCharset_));
        archive_clear_error(a_); // a format this library does not read has no such option
    }
    archive_read_set_passphrase_callback(a_, this, Passphrase);
    handedOut_ = false;
    headers_ = 0;
    opened_ = true;
    int r;
    if (opener_ && !rawOnly) {
        r = opener_(a_);
    } else if (window_) {
        if (window_->fd < 0)
            window_->fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (window_->fd < 0)
            throw KitError(kArchiveNotFound, "cannot open " + path_ + ": " + ErrnoText(errno));
        archive_read_set_open_callback(a_, WindowSource::Open);
        archive_read_set_read_callback(a_, WindowSource::Read);
        archive_read_set_seek_callback(a_, WindowSource::Seek);
        archive_read_set_skip_callback(a_, WindowSource::Skip);
        archive_read_set_callback_data(a_, window_.get());
        r = archive_read_open1(a_);
    } else {
        r = archive_read_open_filename(a_, path_.c_str(), 1 << 20);
    }
    if (r != ARCHIVE_OK) {
        int err = archive_errno(a_);
        if (err == EACCES || err == EISDIR || err == ENOENT)
            throw KitError(kArchiveNotFound, "cannot open " + path_ + ": " + ErrnoText(err));
        throw KitError(kNotAnArchive, path_ + ": " + LibarchiveErrorText(a_, "not an archive"));
    }
}

void LibarchiveReader::JudgeNamesBeforeOpen() {
    if (judgedBeforeOpen_)
        return;
    judgedBeforeOpen_ = true;
    if (opener_)
        return; // a stream the library decompresses itself: neither ZIP nor LZH
    UniqueFd own;
    int fd;
    uint64_t base = 0, size;
    if (window_) {
        if (window_->fd < 0)
            window_->fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        fd = window_->fd;
        base = window_->window.offset;
        size = window_->window.size;
    } else {
        own.Reset(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        fd = own.get();
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        size = static_cast<uint64_t>(st.st_size);
    }
    if (fd < 0)
        return; // the open that follows names the problem
    const ReadAtFn readAt = [&](uint64_t at, size_t n) {
        return at < size
                   ? ReadAt(fd, base + at, static_cast<size_t>(std::min<uint64_t>(n, size - at)))
                   : std::string();
    };
    // libarchive loses a name it cannot convert (ZIP: an empty one; LHA: the whole archive),
    // so it is handed an encoding only where that holds every unmarked name. Otherwise each
    // name is decoded alone: a ZIP's as raw bytes here, an LZH's as code page 932.
    try {
        const NameEvidence zip = ZipNameEvidence(readAt, size);
        const NameCharset zipJudged = JudgeNames(zip);
        // Unflagged UTF-8 stays as libarchive hands it over (raw bytes).
        if (zipJudged != NameCharset::kUtf8 && HoldsAll(zip, zipJudged))
            zipCharset_ = zipJudged;
        bool isLzh = false;
        const NameEvidence lzh = LzhNameEvidence(readAt, size, &isLzh);
        const NameCharset lzhJudged = JudgeNames(lzh);
        if (isLzh && !lzh.names.empty() && HoldsAll(lzh, lzhJudged))
            lzhCharset_ = lzhJudged;
    } catch (const KitError &) {
        // A read that fails here fails again in libarchive, which names it.
    }
}

// A second reader over the same bytes walks every header (data skipped) and gathers the names;
// the reader in use goes on where it was.
void LibarchiveReader::JudgeNamesFromHeaders() {
    headersJudged_ = true;
    struct archive *b = archive_read_new();
    if (b == nullptr)
        return;
    enable_(b);
    WindowSource source;
    int r;
    if (window_) {
        source.window = window_->window;
        source.fd = window_->fd >= 0 ? dup(window_->fd) : open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        archive_read_set_open_callback(b, WindowSource::Open);
        archive_read_set_read_callback(b, WindowSource::Read);
        archive_read_set_seek_callback(b, WindowSource::Seek);
        archive_read_set_skip_callback(b, WindowSource::Skip);
        archive_read_set_callback_data(b, &source);
        r = source.fd >= 0 ? archive_read_open1(b) : ARCHIVE_FATAL;
    } else {
        r = archive_read_open_filename(b, path_.c_str(), 1 << 20);
    }
    NameEvidence ev;
    struct archive_entry *e = nullptr;
    while (r == ARCHIVE_OK && !ev.Full() && archive_read_next_header(b, &e) >= ARCHIVE_WARN) {
        ev.Add(RawName(e));
        for (const char *link : {archive_entry_hardlink(e), archive_entry_symlink(e)})
            if (link != nullptr)
                ev.Add(link);
    }
    archive_read_free(b);
    headerCharset_ = JudgeNames(ev);
}

void LibarchiveReader::ThrowHeaderError() {
    int32_t code = LibarchiveErrorCode(a_);
    std::string msg = path_ + ": " + LibarchiveErrorText(a_, "cannot read the next member");
    // Format 0 means that no format was recognized, so on the first header this is no damaged
    // archive but no archive at all. Encrypted and unsupported keep their codes.
    if (first_ && code == kCorruptArchive && archive_format(a_) == 0)
        code = kNotAnArchive;
    throw KitError(code, msg);
}

// True when a compressed stream that libarchive read as a tar with no member holds anything
// but zeros: a genuine empty tar is zero blocks only, anything else is one compressed file
// whose data happens to start with two zero blocks.
static bool CompressedDataIsNotEmptyTar(struct archive *a) {
    struct archive_entry *e = nullptr;
    if (archive_read_next_header(a, &e) < ARCHIVE_WARN)
        return false;
    const void *buf;
    size_t size;
    la_int64_t offset;
    while (archive_read_data_block(a, &buf, &size, &offset) == ARCHIVE_OK) {
        const char *p = static_cast<const char *>(buf);
        if (std::any_of(p, p + size, [](char c) { return c != 0; }))
            return true;
    }
    return false;
}

// libarchive asks when every password it holds failed: the one handed out before was wrong
// too (the member has another, or the check value said so), so the session asks anew.
const char *LibarchiveReader::Passphrase(struct archive *, void *self) {
    auto *r = static_cast<LibarchiveReader *>(self);
    try {
        if (!r->session_)
            r->session_ = std::make_unique<PasswordSession>(BaseName(r->path_));
    } catch (...) {
        return nullptr;
    }
    r->askedForMember_ = true;
    if (r->handedOut_ && r->session_->Known())
        r->session_->Reject();
    const char *p;
    if (r->session_->Get(&p) != PasswordAnswer::kGiven)
        return nullptr;
    r->handedOut_ = true;
    return p;
}

bool LibarchiveReader::Next(Member &m) {
    if (!opened_)
        Open(false);
    if (reopenAt_ >= 0) {
        // The member that failed with the last password (the data already passed cannot be
        // read twice), or the one after a member whose wrong password left libarchive unable
        // to read on: from the archive opened anew.
        const int64_t skip = reopenAt_;
        reopenAt_ = -1;
        fatal_ = false;
        Open(false);
        for (int64_t i = 0; i < skip; ++i, ++headers_)
            if (archive_read_next_header(a_, &e_) < ARCHIVE_WARN)
                ThrowHeaderError();
    }
    if (fatal_)
        throw KitError(fatalCode_, path_ + ": cannot read on after " + fatalText_);
    block_ = nullptr;
    blockLeft_ = 0;
    blockOffset_ = pos_ = 0;
    sparseEnd_ = -1;
    dataEnd_ = false;
    int r = archive_read_next_header(a_, &e_);
    if (r == ARCHIVE_EOF && first_ && rawName_ &&
        (archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR &&
        archive_filter_code(a_, 0) != ARCHIVE_FILTER_NONE) {
        Open(true);
        bool file = CompressedDataIsNotEmptyTar(a_);
        Open(true);
        if (!file)
            return false;
        r = archive_read_next_header(a_, &e_);
    }
    if (r == ARCHIVE_EOF)
        return false;
    if (r < ARCHIVE_WARN)
        ThrowHeaderError();
    ++headers_;
    askedForMember_ = false;
    if (first_ && (archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW) {
        raw_ = true;
        // Raw over no filter is any file at all; but the opener's stream is decompressed.
        if (!rawName_ || (archive_filter_code(a_, 0) == ARCHIVE_FILTER_NONE && !opener_))
            throw KitError(kNotAnArchive, "not an archive: " + path_);
    }
    first_ = false;
    Describe(m);
    return true;
}

void LibarchiveReader::Describe(Member &m) {
    std::string raw = raw_ ? rawName_(a_, e_) : RawName(e_);
    const char *hard = archive_entry_hardlink(e_);
    const char *symlink = archive_entry_symlink(e_);
    const int format = archive_format(a_);
    NameCharset charset = NameCharset::kUtf8;
    if (!raw_ && NamesAreBytes(format)) {
        if (!headersJudged_ &&
            (HasNonAscii(raw.c_str()) || HasNonAscii(hard) || HasNonAscii(symlink)))
            JudgeNamesFromHeaders();
        charset = headerCharset_;
    }
    const bool split = BackslashSeparates(format);
    auto decode = [&](const std::string &bytes) -> std::optional<std::string> {
        auto text = DecodeName(bytes, charset);
        if (text && split)
            *text = SplitAtBackslashes(std::move(*text));
        return text;
    };
    auto decoded = decode(raw);
    m.name = decoded ? *decoded : raw;
    m.nameDecoded = decoded.has_value();
    // A ZIP name beyond the weighed ones that the judged encoding cannot hold: libarchive gives
    // an empty one for it.
    if (raw.empty() && !raw_ && zipCharset_ &&
        (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
        m.name = std::string("(a name not valid in ") + IconvName(*zipCharset_) + ")";
        m.nameDecoded = false;
    }
    mode_t type = archive_entry_filetype(e_);
    if (hard != nullptr) {
        m.type = MemberType::kHardlink;
        auto t = decode(hard);
        m.linkTarget = t ? *t : std::string(hard);
    } else if (type == AE_IFREG || type == 0) {
        // No type bits at all (a ZIP from a system that stores none) is a plain file.
        m.type = MemberType::kFile;
    } else if (type == AE_IFDIR) {
        m.type = MemberType::kFolder;
    } else if (type == AE_IFLNK) {
        m.type = MemberType::kSymlink;
        auto target = decode(symlink != nullptr ? symlink : "");
        if (target) {
            m.linkTarget = *target;
        } else {
            m.problem = kMemberRefused;
            m.problemText = "link target is neither UTF-8 nor code page 932";
        }
    } else {
        m.type = MemberType::kOther;
    }
    if (m.type == MemberType::kFile && archive_entry_size_is_set(e_))
        m.size = static_cast<uint64_t>(archive_entry_size(e_));
    if (m.type == MemberType::kFile && archive_entry_sparse_count(e_) > 0 && m.size)
        sparseEnd_ = static_cast<int64_t>(*m.size);
    m.mtime = TimeOf(archive_entry_mtime_is_set(e_), archive_entry_mtime(e_),
                     archive_entry_mtime_nsec(e_));
    m.atime = TimeOf(archive_entry_atime_is_set(e_), archive_entry_atime(e_),
                     archive_entry_atime_nsec(e_));
    m.mode = static_cast<uint32_t>(archive_entry_perm(e_)) & 07777;
    encrypted_ = archive_entry_is_encrypted(e_) != 0;
    // Asked already and no answer to be had: the rest are refused without trying.
    if (encrypted_ && session_ && session_->Last() == PasswordAnswer::kNoWay) {
        m.problem = kEncrypted;
        m.problemText = "encrypted";
    }
}

void LibarchiveReader::ThrowDataError(int r) {
    dataEnd_ = true;
    if (encrypted_ && session_ && (askedForMember_ || handedOut_)) {
        if (r == ARCHIVE_FATAL)
            reopenAt_ = headers_;
        // No password (cancelled, none to be asked, three wrong): libarchive gave up.
        if (askedForMember_ && session_->Last() != PasswordAnswer::kGiven)
            session_->ThrowRefusal();
        // Decrypted with a password given and still wrong (a check value of one or two bytes
        // lets a wrong password pass now and then; the CRC, the authentication code or the
        // decompression then fails): the member is tried again with the next one asked.
        if (LibarchiveErrorCode(a_) != kUnsupportedFormat) {
            session_->Reject();
            if (session_->Last() == PasswordAnswer::kExhausted)
                session_->ThrowRefusal();
            reopenAt_ = headers_ - 1;
            throw WrongPassword(RawName(e_));
        }
    }
    int32_t code = LibarchiveErrorCode(a_);
    std::string text = LibarchiveErrorText(a_, "damaged data");
    if (r == ARCHIVE_FATAL) {
        fatal_ = true;
        fatalCode_ = code;
        fatalText_ = text;
    }
    throw KitError(code, text);
}

size_t LibarchiveReader::Peek(const char **data, size_t max) {
    static const char kZeros[64 << 10] = {};
    for (;;) {
        if (blockLeft_ > 0 || (dataEnd_ && sparseEnd_ > pos_)) {
            int64_t next = blockLeft_ > 0 ? blockOffset_ : sparseEnd_;
            // Only a sparse member has holes; a gap in any other is data that is not there.
            if (next > pos_ && sparseEnd_ < 0) {
                dataEnd_ = true;
                blockLeft_ = 0;
                throw KitError(kCorruptArchive, "data missing at offset " + std::to_string(pos_));
            }
            // A hole of a sparse member (before the next block, or at its end) reads as zeros.
            if (next > pos_) {
                size_t z = static_cast<size_t>(std::min<int64_t>(
                    next - pos_, static_cast<int64_t>(std::min(max, sizeof kZeros))));
                *data = kZeros;
                pos_ += static_cast<int64_t>(z);
                return z;
            }
            size_t c = std::min(blockLeft_, max);
            *data = block_;
            block_ += c;
            blockLeft_ -= c;
            blockOffset_ += static_cast<int64_t>(c);
            pos_ = blockOffset_;
            return c;
        }
        if (dataEnd_ || e_ == nullptr || max == 0)
            return 0;
        const void *p;
        size_t size;
        la_int64_t offset;
        int r = archive_read_data_block(a_, &p, &size, &offset);
        if (r == ARCHIVE_EOF) {
            dataEnd_ = true;
            continue;
        }
        if (r != ARCHIVE_OK)
            ThrowDataError(r);
        block_ = static_cast<const char *>(p);
        blockLeft_ = size;
        blockOffset_ = std::max<int64_t>(offset, pos_);
    }
}

// Joins runs across blocks and holes, so fewer than `n` bytes mean the member's end. When Peek
// throws midway, the count of bytes already copied is lost.
size_t LibarchiveReader::Read(char *buf, size_t n) {
    size_t out = 0;
    while (out < n) {
        const char *p;
        size_t c = Peek(&p, n - out);
        if (c == 0)
            break;
        std::memcpy(buf + out, p, c);
        out += c;
    }
    return out;
}

uint64_t LibarchiveReader::Consumed() const {
    if (a_ == nullptr)
        return 0;
    // Index -1 stands for the filter nearest the file, so this counts compressed bytes taken in,
    // not data given out.
    la_int64_t n = archive_filter_bytes(a_, -1);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

} // namespace kit
