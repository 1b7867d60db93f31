#include <brenvik/text_functions.h>

#include <brenvik/platform.h>

namespace brenvik {

namespace {

// A Windows shell function applied to an ANSI copy that keeps its length; the
// result is the text before the first NUL of the whole copy converted back.
template <typename Fn> std::wstring ThroughAnsi(const std::wstring &text, Fn fn) {
    std::string copy = Os().ToAnsi(text);
    fn(copy.data());
    return CutAtNull(Os().FromAnsi(copy));
}

} // namespace

std::wstring QuoteIfSpace(const std::wstring &text) {
    if (text.find(L' ') != std::wstring::npos)
        return L'"' + text + L'"';
    return text;
}

std::wstring AddBackslash(const std::wstring &text) {
    size_t end = text.find_last_not_of(L' ');
    std::wstring trimmed = end == std::wstring::npos ? std::wstring() : text.substr(0, end + 1);
    if (!trimmed.empty() && trimmed.back() == kSeparator)
        return trimmed;
    return trimmed + kSeparator;
}

std::wstring GetFilePart(const std::wstring &text) {
    size_t last = text.rfind(kSeparator);
    if (last == std::wstring::npos)
        return {};
    return text.substr(last + 1);
}

std::wstring GetParentPart(const std::wstring &text) {
    // A text without a separator has no folder part.
    if (text.find(kSeparator) == std::wstring::npos)
        return {};
    return text.substr(0, text.size() - GetFilePart(text).size() - 1);
}

std::wstring CutAtNull(const std::wstring &text) {
    return text.substr(0, text.find(L'\0'));
}

std::wstring RemoveExt(const std::wstring &text) {
    return ThroughAnsi(text, [](char *s) { Os().PathRemoveExtensionA(s); });
}

std::wstring UnquotePath(const std::wstring &text) {
    if (text.find(L'"') == std::wstring::npos)
        return text;
    return ThroughAnsi(text, [](char *s) { Os().PathUnquoteSpacesA(s); });
}

std::wstring MakeCmdLine(const std::wstring &command, const std::wstring &archive,
                         const std::wstring &folder, const std::wstring &selection) {
    return command + L' ' + QuoteIfSpace(archive) + L' ' + QuoteIfSpace(AddBackslash(folder)) +
           L' ' + selection;
}

} // namespace brenvik
