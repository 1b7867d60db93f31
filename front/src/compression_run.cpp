#include <brenvik/mdl_main.h>
#include <brenvik/sel_comp.h>
#include <brenvik/text_functions.h>

namespace brenvik::MdlMain {

void CompressionRun(std::vector<std::wstring> &items, Brenvik &arc) {
    SelComp::Show();
    if (SelectedMode == kCancelButton)
        return;
    std::wstring target = GetParentPart(items[0]);
    const size_t count = items.size();
    for (size_t i = 0; i < count; ++i) {
        if (IsFolderItem(items[i]))
            items[i] = AddBackslash(GetFilePart(items[i])) + L"*";
        else
            items[i] = GetFilePart(items[i]);
    }
    std::wstring list;
    for (size_t i = 0; i < count; ++i)
        list += QuoteIfSpace(items[i]) + L"\r\n";
    arc.CompArchiver(target, list, SelectedMode, L"");
}

} // namespace brenvik::MdlMain
