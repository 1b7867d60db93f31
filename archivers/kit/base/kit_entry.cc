#include "kit_entry.h"

#include "kit_charset.h"
#include "kit_progress.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kit {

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
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool ok = len != 0 && c < 0xF5 && i + len <= n;
        ok = ok && IsValidUtf8(text.substr(i, len));
        // U+0080..U+009F: C1 controls, CSI (U+009B) among them.
        if (ok && c == 0xC2 && p[i + 1] < 0xA0)
            ok = false;
        if (!ok) {
            escape(c);
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}

void Reporter::Note(int32_t code, const std::string &text) {
    std::string line = library_ + ": " + EscapeForTerminal(text) + "\n";
    PrintAboveProgress(line);
    messages_ += line;
    if (code != 0 && result_ == 0)
        result_ = code;
}

namespace {
// Made once and kept: a drop asks every library about every file, and making a locale costs
// more than the check of a plain file. Freed when the library is unloaded, so that a process
// that loads and unloads libraries does not lose one each time.
class Utf8Locale {
public:
    Utf8Locale() {
        // The character set alone: C.UTF-8's other categories are C's, and loading them would
        // open a dozen files in the first check of a run.
        loc_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (loc_ == static_cast<locale_t>(0))
            loc_ = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    }
    ~Utf8Locale() {
        if (loc_ != static_cast<locale_t>(0))
            freelocale(loc_);
    }
    Utf8Locale(const Utf8Locale &) = delete;
    Utf8Locale &operator=(const Utf8Locale &) = delete;
    locale_t get() const { return loc_; }

private:
    locale_t loc_;
};
} // namespace

Utf8LocaleScope::Utf8LocaleScope() {
    static const Utf8Locale utf8;
    locale_t loc = utf8.get();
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

namespace {
int32_t RunBody(const char *library, char *output, uint32_t size,
                const std::function<int32_t(Reporter &)> &body, std::string *messages) noexcept;
}

int32_t RunEntry(const char *library, char *output, uint32_t size,
                 const std::function<int32_t(Reporter &)> &body, bool watch) noexcept {
    auto run = [&](std::string *messages) {
        return RunBody(library, output, size, body, messages);
    };
    try {
        return watch ? WatchJob(library, run) : run(nullptr);
    } catch (...) {
        return kInternal;
    }
}

namespace {
int32_t RunBody(const char *library, char *output, uint32_t size,
                const std::function<int32_t(Reporter &)> &body, std::string *messages) noexcept {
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
        if (messages != nullptr)
            *messages = reporter.Messages();
        if (output != nullptr && size > 0) {
            const std::string m = reporter.OutputText() + reporter.Messages();
            size_t n = m.size() < size - 1 ? m.size() : size - 1;
            std::memcpy(output, m.data(), n);
            output[n] = '\0';
        }
    } catch (...) {
        result = kInternal;
    }
    return result;
}
} // namespace

int32_t RunCheck(const std::function<int32_t()> &body) noexcept {
    try {
        Utf8LocaleScope locale;
        return body();
    } catch (...) {
        return 0;
    }
}

} // namespace kit
