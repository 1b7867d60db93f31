/*
 * Shows a failure code in hexadecimal; a negative code appears as its unsigned 32-bit form, so -1
 * reads 0xFFFFFFFF.
 */
#include <brenvik/brenvik.h>
#include <brenvik/platform.h>

#include <cwchar>

namespace brenvik {

std::wstring ErrorBoxText(int32_t code) {
    wchar_t hex[16];
    swprintf(hex, 16, L"%X", static_cast<uint32_t>(code));
    return std::wstring(L"失敗しました。Error Code:0x") + hex;
}

void ShowErrorBox(int32_t code) {
    Os().MessageBox(ErrorBoxText(code), L"Failed", BoxKind::Error);
}

} // namespace brenvik
