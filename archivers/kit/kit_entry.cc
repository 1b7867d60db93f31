#include "kit_entry.h"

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

void Reporter::Note(int32_t code, const std::string &text) {
    std::string line = library_ + ": " + text + "\n";
    std::fputs(line.c_str(), stderr);
    messages_ += line;
    if (code != 0 && result_ == 0)
        result_ = code;
}

Utf8LocaleScope::Utf8LocaleScope() {
    // Made once and kept: a drop asks every library about every file, and making a locale
    // costs more than the check of a plain file.
    static const locale_t utf8 = [] {
        locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (loc == static_cast<locale_t>(0))
            loc = newlocale(LC_ALL_MASK, "C.utf8", static_cast<locale_t>(0));
        return loc;
    }();
    locale_t loc = utf8;
    if (loc != static_cast<locale_t>(0)) {
        locale_ = loc;
        previous_ = uselocale(loc);
    }
}

Utf8LocaleScope::~Utf8LocaleScope() {
    if (locale_ != nullptr) {
        uselocale(static_cast<locale_t>(previous_));
    }
}

std::string ErrnoText(int err) {
    char buf[256];
    return std::string(strerror_r(err, buf, sizeof buf));
}

int32_t RunEntry(const char *library, char *output, uint32_t size,
                 const std::function<int32_t(Reporter &)> &body) noexcept {
    int32_t result = kInternal;
    try {
        Utf8LocaleScope locale;
        Reporter reporter(library != nullptr ? library : "archiver");
        try {
            int32_t own = body(reporter);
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
            size_t n = m.size() < size - 1 ? m.size() : size - 1;
            std::memcpy(output, m.data(), n);
            output[n] = '\0';
        }
    } catch (...) {
        result = kInternal;
    }
    return result;
}

int32_t RunCheck(const std::function<int32_t()> &body) noexcept {
    try {
        Utf8LocaleScope locale;
        return body();
    } catch (...) {
        return 0;
    }
}

} // namespace kit
