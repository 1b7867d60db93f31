/*
 * Refuses a drop when a path holds a double quote, a control character or a space ending a path
 * component. IsUnsafeItem judges one path; ReportUnsafeItems gathers the refused ones into one
 * message, and its true result makes Main stop before it touches the disk.
 */
#include <brenvik/mdl_main.h>
#include <brenvik/platform.h>
#include <brenvik/text_functions.h>

#include <cwchar>

namespace brenvik::MdlMain {

namespace {

bool IsControl(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A path is shown with its control characters spelt out, so that the list in the
// message keeps one item a line.
std::wstring Shown(const std::wstring &item) {
    std::wstring out;
    for (wchar_t c : item) {
        if (c == L'\r')
            out += L"\\r";
        else if (c == L'\n')
            out += L"\\n";
        else if (c == L'\t')
            out += L"\\t";
        else if (IsControl(c)) {
            // IsControl lets through at most 0x9F here, so the text is four characters, as in
            // \x1B, plus the NUL.
            wchar_t hex[8];
            swprintf(hex, 8, L"\\x%02X", static_cast<unsigned>(c));
            out += hex;
        } else
            out += c;
    }
    return out;
}

} // namespace

bool IsUnsafeItem(const std::wstring &item) {
    for (size_t i = 0; i < item.size(); ++i) {
        wchar_t c = item[i];
        if (c == L'"' || IsControl(c))
            return true;
        // "a b" passes because b follows the space; "a " fails, at the end of the path or before a
        // separator.
        bool endsComponent = i + 1 == item.size() || item[i + 1] == kSeparator;
        if (c == L' ' && endsComponent)
            return true;
    }
    return false;
}

bool ReportUnsafeItems(const std::vector<std::wstring> &items) {
    std::wstring unsafe;
    for (const std::wstring &item : items)
        if (IsUnsafeItem(item))
            unsafe += L"\n\"" + Shown(item) + L"\"";
    if (unsafe.empty())
        return false;
    Os().MessageBox(L"次の項目は名前に二重引用符、制御文字、または末尾の空白を含み、"
                    L"書庫ソフトに正しく渡せないため、何もしませんでした:" +
                        unsafe,
                    Os().ProgramName(), BoxKind::Error);
    return true;
}

} // namespace brenvik::MdlMain
