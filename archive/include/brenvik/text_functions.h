// Taking paths apart, putting them together and composing library command lines.
// None of them changes its arguments or keeps state.
#pragma once

// The path functions work with the platform's own separator, kSeparator.
#include <brenvik/path_separator.h>

#include <string>

namespace brenvik {

std::wstring QuoteIfSpace(const std::wstring &text);
std::wstring AddBackslash(const std::wstring &text);
std::wstring GetFilePart(const std::wstring &text);
std::wstring GetParentPart(const std::wstring &text);
std::wstring CutAtNull(const std::wstring &text);
std::wstring RemoveExt(const std::wstring &text);
std::wstring UnquotePath(const std::wstring &text);
std::wstring MakeCmdLine(const std::wstring &command, const std::wstring &archive,
                         const std::wstring &folder, const std::wstring &selection);

} // namespace brenvik
