#include <brenvik/mdl_main.h>
#include <brenvik/platform.h>
#include <brenvik/sel_comp.h>
#include <brenvik/text_functions.h>

namespace brenvik::MdlMain {

namespace {

// The list names every item relative to the first item's folder, as a drop from one
// folder gives them; an item from anywhere else would be looked for in that folder,
// and another file of the same name packed in its place.
bool ReportItemsOutsideTheFolder(const std::vector<std::wstring> &items) {
    const std::wstring folder = GetParentPart(items[0]);
    std::wstring outside;
    for (const std::wstring &item : items)
        if (GetParentPart(item) != folder)
            outside += L"\n\"" + item + L"\"";
    if (outside.empty())
        return false;
    Os().MessageBox(L"圧縮する項目はすべて一つのフォルダーになければなりません。次の項目が \"" +
                        AddBackslash(folder) + L"\" にないため、何もしませんでした:" + outside,
                    Os().ProgramName(), BoxKind::Error);
    return true;
}

} // namespace

void CompressionRun(std::vector<std::wstring> &items, Brenvik &arc) {
    if (ReportItemsOutsideTheFolder(items))
        return;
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
