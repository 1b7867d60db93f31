#include "posix_functions.h"

#include <cstring>
#include <ini.h>
#include <strings.h>

namespace brenvik::posix {

namespace {

struct Lookup {
    const char *section;
    const char *key;
    std::string value;
    bool found = false;
};

int OnValue(void *user, const char *section, const char *name, const char *value) {
    auto *q = static_cast<Lookup *>(user);
    // Windows takes the first occurrence, comparing names without regard to case.
    if (!q->found && strcasecmp(section, q->section) == 0 && strcasecmp(name, q->key) == 0) {
        q->value = value;
        q->found = true;
    }
    return 1;
}

// Windows reads profiles line by line: ';' starts a comment only at the start of a
// line, and a value never continues on the next line.
void UseWindowsSyntax() {
    static char comment[] = ";";
    ini_allow_multiline = false;
    ini_allow_inline_comments = false;
    ini_start_comment_prefixes = comment;
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_max_line = 65536;
}

} // namespace

uint32_t GetPrivateProfileStringA(const char *lpAppName, const char *lpKeyName,
                                  const char *lpDefault, char *lpReturnedString, uint32_t nSize,
                                  const char *lpFileName) {
    if (!lpReturnedString || nSize == 0)
        return 0;
    std::string value = lpDefault ? lpDefault : "";
    if (lpAppName && lpKeyName && lpFileName) {
        UseWindowsSyntax();
        Lookup q{lpAppName, lpKeyName, {}};
        if (ini_parse(lpFileName, OnValue, &q) >= 0 && q.found) {
            value = q.value;
            // A value enclosed in one pair of quotes is given without them.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
        }
    }
    size_t n = std::min<size_t>(value.size(), nSize - 1);
    memcpy(lpReturnedString, value.data(), n);
    lpReturnedString[n] = '\0';
    return static_cast<uint32_t>(n);
}

} // namespace brenvik::posix
