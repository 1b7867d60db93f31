// The lines the stub and its window helper exchange over two pipes. A line is a verb and its
// fields separated by tabs, ended by a newline; inside a field a backslash, tab or newline is
// written as \\, \t or \n, so any name travels whole. Plain C-style code: the helper links no
// C++ library.
//
// stub -> window: title <name> | choose <folder> | progress <done> <total> <text> <member>
//                 | end <ok|failed|cancelled> <text>
// window -> stub: ready | nogtk <why> | extract <folder> | cancel
// (the progress text is the stub's: the window formats no sizes)
#pragma once
#include <cstddef>

namespace brenvik::sfx::window {

// Longest line either side accepts, newline included; longer ones end the conversation.
constexpr size_t kMaxLine = size_t{64} * 1024;
constexpr int kMaxFields = 8;

// Bytes `text` takes escaped (without a terminator).
size_t EscapedSize(const char *text, size_t n);
// Writes `text` escaped at `out` (EscapedSize bytes); returns the end of what it wrote.
char *Escape(const char *text, size_t n, char *out);

// Splits one line of n bytes (its newline dropped; the buffer holds n + 1) in place into at
// most kMaxFields fields, undoing the escapes; each field ends in a NUL. Returns the number of
// fields, or -1 when the line is malformed (an unknown escape, a trailing backslash, a NUL byte,
// too many fields).
int SplitLine(char *line, size_t n, char *fields[kMaxFields]);

} // namespace brenvik::sfx::window
