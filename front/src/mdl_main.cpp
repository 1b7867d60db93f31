#include <brenvik/mdl_main.h>
#include <brenvik/platform.h>
#include <brenvik/text_functions.h>

namespace brenvik::MdlMain {

namespace {

// Items that name nothing on disk come from a mis-cut argument text; acting on
// the rest of such a drop would build or extract something the user did not mean.
bool ReportMissingItems(const std::vector<std::wstring> &items) {
    std::wstring missing;
    for (const std::wstring &item : items)
        if (Os().GetFileAttributesA(Os().ToAnsi(item).c_str()) == kInvalidFileAttributes)
            missing += L"\n\"" + item + L"\"";
    if (missing.empty())
        return false;
    Os().MessageBox(L"次の項目が見つからないため、何もしませんでした:" + missing,
                    Os().ProgramName(), BoxKind::Error);
    return true;
}

} // namespace

void Main() {
    std::wstring text = Os().GetArgumentText();
    if (text.empty()) {
        Os().MessageBox(L"このEXEはD&Dで動作します", Os().ProgramName(), BoxKind::Notice);
        return;
    }
    std::vector<std::wstring> items = CutArgumentText(text);
    if (ReportUnsafeItems(items) || ReportMissingItems(items))
        return;

    Brenvik arc;
    bool hasArchive = false;
    const size_t count = items.size();
    for (size_t i = 0; i < count && !hasArchive; ++i)
        if (!IsFolderItem(items[i]))
            hasArchive = arc.ArcCheck(items[i]) != 0;

    if (!hasArchive) {
        CompressionRun(items, arc);
        return;
    }
    std::wstring target = GetParentPart(items[0]);
    for (size_t i = 0; i < count; ++i) {
        if (IsFolderItem(items[i]))
            continue;
        std::wstring baseDir = target;
        arc.MeltArchiver(items[i], baseDir, L"*");
    }
}

} // namespace brenvik::MdlMain
