/*
 * Turns the argument text of a drop into single paths and tells folders from files. Text that
 * starts with a quote is cut between quoted paths, other text at each space.
 */
#include <brenvik/mdl_main.h>
#include <brenvik/platform.h>

namespace brenvik::MdlMain {

namespace {

std::vector<std::wstring> Split(const std::wstring &text, const std::wstring &at) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    for (size_t hit; (hit = text.find(at, start)) != std::wstring::npos; start = hit + at.size())
        pieces.push_back(text.substr(start, hit - start));
    // The rest after the last hit is added even when empty, so there is at least one piece and
    // front() and back() are valid.
    pieces.push_back(text.substr(start));
    return pieces;
}

} // namespace

std::vector<std::wstring> CutArgumentText(const std::wstring &text) {
    if (text.empty() || text[0] != L'"')
        return Split(text, L" ");
    std::vector<std::wstring> items = Split(text, L"\" \"");
    // The opening quote of the first path and the closing quote of the last one.
    items.front().erase(0, 1);
    // For a text of one lone quote the erase above leaves nothing to pop.
    if (!items.back().empty())
        items.back().pop_back();
    return items;
}

bool IsFolderItem(const std::wstring &item) {
    uint32_t attributes = Os().GetFileAttributesA(Os().ToAnsi(item).c_str());
    if (attributes == kInvalidFileAttributes)
        throw PlatformError("cannot read the attributes of \"" + Os().ToAnsi(item) + "\"");
    return (attributes & kFileAttributeDirectory) != 0;
}

} // namespace brenvik::MdlMain
