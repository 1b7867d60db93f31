// libarchive as one member reader, and the one table that sorts its errors into our codes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit_charset.h"
#include "kit_password.h"
#include "kit_probe.h"
#include "kit_reader.h"

struct archive;
struct archive_entry;

namespace kit {

// Our code for the reader's last error: kEncrypted, kUnsupportedFormat or kCorruptArchive
// (kArchiveNotFound for the errors of opening a file that is not there or not readable).
int32_t LibarchiveErrorCode(struct archive *a);

// The reader's error text, or `fallback`.
std::string LibarchiveErrorText(struct archive *a, const char *fallback);

using RawNameFn = std::function<std::string(struct archive *, struct archive_entry *)>;

// Members of an archive read by libarchive with the formats of `enable`. Names without a marker
// of their own are decoded in one encoding judged for the whole archive (JudgeNames: a ZIP's
// from its central directory, a tar's or cpio's from a pass over all its headers made only when
// a name beyond ASCII appears); in formats whose separator is the backslash (ZIP, LHA, CAB,
// RAR) the decoded name is split at its backslashes. libarchive's raw format (a lone compressed
// file) is refused unless `rawName` names its single member, and always over no filter. A
// compressed stream that libarchive takes for a tar with no member (data that starts with two zero
// blocks) is the single member of a compressed file when `rawName` is set. The file is opened at
// the first Next.
// An encrypted member's password is asked through a PasswordSession when its data is first read
// (libarchive's passphrase callback); a member whose data then fails its check is given again by
// Next after a WrongPassword, from the archive opened anew.
class LibarchiveReader : public MemberReader {
public:
    LibarchiveReader(std::string path, EnableFormats enable, RawNameFn rawName = nullptr);
    ~LibarchiveReader() override;
    LibarchiveReader(const LibarchiveReader &) = delete;
    LibarchiveReader &operator=(const LibarchiveReader &) = delete;

    bool Next(Member &member) override;
    size_t Read(char *buf, size_t n) override;
    size_t Peek(const char **data, size_t max) override;

    // Reads only `window` of the file. Call before the first Next.
    void SetWindow(const FileWindow &window);
    // Opens the reader instead of by the file's name (a stream the library decompresses
    // itself, so raw data in it is a lone compressed file); returns a libarchive status. Not
    // used for the raw fallback.
    void SetOpener(std::function<int(struct archive *)> opener) { opener_ = std::move(opener); }
    uint64_t Consumed() const override;

private:
    struct WindowSource;
    std::function<int(struct archive *)> opener_;
    void Open(bool rawOnly);
    [[noreturn]] void ThrowHeaderError();
    void Describe(Member &m);
    void JudgeNamesBeforeOpen();
    void JudgeNamesFromHeaders();
    static const char *Passphrase(struct archive *a, void *self);
    [[noreturn]] void ThrowDataError(int r);

    std::string path_;
    std::unique_ptr<WindowSource> window_;
    EnableFormats enable_;
    RawNameFn rawName_;
    struct archive *a_ = nullptr;
    struct archive_entry *e_ = nullptr;
    bool opened_ = false;
    bool first_ = true;
    bool raw_ = false;
    // The encoding of names without a marker: a ZIP's judged from its central directory, an
    // LZH's from its headers, before the first open, and handed to libarchive (nullopt: left
    // as the formats were enabled); a tar's (or cpio's) judged from all its headers when the
    // first name beyond ASCII appears, and applied here.
    bool judgedBeforeOpen_ = false;
    std::optional<NameCharset> zipCharset_, lzhCharset_;
    bool headersJudged_ = false;
    NameCharset headerCharset_ = NameCharset::kUtf8;
    bool fatal_ = false; // the last data error leaves the archive unreadable beyond it
    std::string fatalText_;
    int32_t fatalCode_ = 0;
    // The current member's data: the block libarchive handed out and what is left of it, the
    // logical position reached, and for sparse members the size up to which a hole is filled.
    const char *block_ = nullptr;
    size_t blockLeft_ = 0;
    int64_t blockOffset_ = 0;
    int64_t pos_ = 0;
    int64_t sparseEnd_ = -1;
    bool dataEnd_ = false;
    // Passwords: the archive's session (made at the first encrypted member), whether its
    // password was handed to this libarchive object and asked for during this member, the
    // headers read from this object, and where to open it anew (-1: no need): at a member to
    // give again, or past one that left libarchive unable to read on.
    std::unique_ptr<PasswordSession> session_;
    bool handedOut_ = false;
    bool askedForMember_ = false;
    bool encrypted_ = false;
    int64_t headers_ = 0;
    int64_t reopenAt_ = -1;
};

} // namespace kit
