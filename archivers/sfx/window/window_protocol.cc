/*
 * Turns field text into its escaped wire form and splits a received line back into fields within
 * the same buffer. A sender sizes its buffer with EscapedSize, then Escape fills it and returns
 * the end, where a separator or the next field can follow.
 */
#include "window_protocol.h"

namespace brenvik::sfx::window {

size_t EscapedSize(const char *text, size_t n) {
    size_t size = n;
    for (size_t i = 0; i < n; ++i)
        if (text[i] == '\\' || text[i] == '\t' || text[i] == '\n')
            ++size;
    return size;
}

char *Escape(const char *text, size_t n, char *out) {
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\\' || c == '\t' || c == '\n') {
            *out++ = '\\';
            *out++ = c == '\t' ? 't' : c == '\n' ? 'n' : '\\';
        } else {
            *out++ = c;
        }
    }
    return out;
}

int SplitLine(char *line, size_t n, char *fields[kMaxFields]) {
    int count = 0;
    fields[count++] = line;
    // Unescaping never lengthens text, so out cannot overtake i and the line can be overwritten
    // while it is read.
    char *out = line;
    for (size_t i = 0; i < n; ++i) {
        const char c = line[i];
        if (c == '\0')
            return -1;
        if (c == '\t') {
            *out++ = '\0';
            // With eight fields open, another tab fails here, before fields[8] is written.
            if (count == kMaxFields)
                return -1;
            fields[count++] = out;
        } else if (c == '\\') {
            if (++i == n)
                return -1;
            const char e = line[i];
            if (e != 't' && e != 'n' && e != '\\')
                return -1;
            *out++ = e == 't' ? '\t' : e == 'n' ? '\n' : '\\';
        } else {
            *out++ = c;
        }
    }
    // The terminator may take the place of the newline: the caller's buffer holds it.
    *out = '\0';
    return count;
}

} // namespace brenvik::sfx::window
