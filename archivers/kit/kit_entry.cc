/*
 * Forms the boundary between code that throws and C callers that expect a number and a text
 * buffer. A body runs under a thread-local UTF-8 locale with a Reporter that collects its
 * messages; exceptions become codes, and the collected text is copied out last. Text passed to the
 * Reporter is escaped on the way in, so stderr and the caller's buffer get the same
 * harmless-to-display lines.
 */
#include "kit_entry.h"

#include "kit_charset.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kit {

const char *CodeName(int32_t code) {
    switch (code) {
    case kOk:
        return "success";
    case kBadCommand:
        return "command line not understood";
    case kUnsupportedCommand:
        return "command not supported by this library";
    case kBadListFile:
        return "bad list file";
    case kInputNotFound:
        return "input not found";
    case kNothingSelected:
        return "nothing selected";
    case kArchiveNotFound:
        return "archive cannot be read";
    case kNotAnArchive:
        return "not an archive of this kind";
    case kCorruptArchive:
        return "archive is damaged";
    case kEncrypted:
        return "archive is encrypted";
    case kUnsupportedFormat:
        return "unsupported archive variant";
    case kMemberRefused:
        return "member refused";
    case kMemberExists:
        return "file already exists";
    case kDiskFull:
        return "not enough free space";
    case kWriteFailed:
        return "cannot write";
    case kTargetNotFound:
        return "target folder not found";
    case kArchiveExists:
        return "archive already exists";
    case kUpdateFailed:
        return "existing archive cannot be updated";
    case kInternal:
        return "internal error";
    default:
        return "unknown code";
    }
}

// Member names come from the archive: control characters (ESC, CR, BEL ...), C1 controls and
// bytes that are not UTF-8 are shown as \xNN, so no name can move the cursor, retitle the
// terminal or fake a line of its own.
std::string EscapeForTerminal(const std::string &text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escape(c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte gives the sequence length; 0x80..0xC1 cannot start a character and get 0.
        // The length test must come before the look at p[i + 1] below, which it keeps inside the
        // text.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool ok = len != 0 && c < 0xF5 && i + len <= n;
        ok = ok && IsValidUtf8(text.substr(i, len));
        // U+0080..U+009F: C1 controls, CSI (U+009B) among them.
        if (ok && c == 0xC2 && p[i + 1] < 0xA0)
            ok = false;
        if (!ok) {
            // Only one byte is consumed, so decoding resumes at the next one: E2 41 becomes
            // "\xE2A". The C1 control C2 9B takes two rounds and becomes "\xC2\x9B".
            escape(c);
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

// Line breaks inside `text` are escaped too, so each call adds exactly one line. The first nonzero
// code is kept: notes with 0, 5, 7 leave 5.
void Reporter::Note(int32_t code, const std::string &text) {
    std::string line = library_ + ": " + EscapeForTerminal(text) + "\n";
    std::fputs(line.c_str(), stderr);
    messages_ += line;
    if (code != 0 && result_ == 0)
        result_ = code;
}

Utf8LocaleScope::Utf8LocaleScope() {
    locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        loc = newlocale(LC_ALL_MASK, "C.utf8", static_cast<locale_t>(0));
    // When neither locale name is available, the thread keeps the locale it had and the destructor
    // has nothing to undo.
    if (loc != static_cast<locale_t>(0)) {
        locale_ = loc;
        previous_ = uselocale(loc);
    }
}

Utf8LocaleScope::~Utf8LocaleScope() {
    if (locale_ != nullptr) {
        // The old locale must be back in place first, as freeing one still in use is undefined.
        uselocale(static_cast<locale_t>(previous_));
        freelocale(static_cast<locale_t>(locale_));
    }
}

std::string ErrnoText(int err) {
    char buf[256];
    // This relies on the GNU strerror_r, which may return a fixed string and leave `buf`
    // untouched, so the returned pointer is used.
    return std::string(strerror_r(err, buf, sizeof buf));
}

int32_t RunEntry(const char *library, char *output, uint32_t size,
                 const std::function<int32_t(Reporter &)> &body) noexcept {
    int32_t result = kInternal;
    try {
        Utf8LocaleScope locale;
        Reporter reporter(library != nullptr ? library : "archiver");
        // The inner try keeps the Reporter alive while the error is noted, so the message still
        // reaches `output`. The outer one covers failures in the setup or in the noting itself;
        // `output` is then not written.
        try {
            int32_t own = body(reporter);
            // A nonzero return from the body wins over noted codes; with 0, the first noted code
            // is the result. A thrown error overrides earlier notes in the same way.
            result = own != 0 ? own : reporter.Result();
        } catch (const KitError &e) {
            reporter.Note(e.code(), e.what());
            result = e.code();
        } catch (const std::exception &e) {
            reporter.Note(kInternal, std::string("internal error: ") + e.what());
            result = kInternal;
        } catch (...) {
            reporter.Note(kInternal, "internal error");
            result = kInternal;
        }
        if (output != nullptr && size > 0) {
            const std::string &m = reporter.Messages();
            // One byte is kept for the terminator: size 8 and a 20-byte message give 7 bytes and a
            // NUL at index 7. The test for size > 0 keeps size - 1 from wrapping around.
            size_t n = m.size() < size - 1 ? m.size() : size - 1;
            std::memcpy(output, m.data(), n);
            output[n] = '\0';
        }
    } catch (...) {
        result = kInternal;
    }
    return result;
}

// There is no Reporter here, so an exception leaves no message and looks the same as a plain "no".
int32_t RunCheck(const std::function<int32_t()> &body) noexcept {
    try {
        Utf8LocaleScope locale;
        return body();
    } catch (...) {
        return 0;
    }
}

} // namespace kit
