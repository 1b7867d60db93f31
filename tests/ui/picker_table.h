// The format picker as the program shows it: fourteen buttons, geometry in twips.
#pragma once

#include <brenvik/platform.h>

namespace brenvik::test {

inline PickerWindow MakePickerTable() {
    struct Row {
        const wchar_t *caption;
        int left, top;
    };
    // A row's position is the index ShowPicker returns. Adjacent columns are 1080 apart and
    // buttons 1095 wide, so they overlap by 15 twips, one pixel at 96 dpi.
    static constexpr Row kRows[14] = {
        {L"LZH", 0, 0},           {L"ZIP", 1080, 0},        {L"CAB", 2160, 0},
        {L"TAR", 3240, 0},        {L"TBZ", 0, 360},         {L"TGZ", 1080, 360},
        {L"GZA", 2160, 360},      {L"BZA", 3240, 360},      {L"キャンセル", 1680, 1680},
        {L"EXE(LZH)", 0, 840},    {L"EXE(ZIP)", 1080, 840}, {L"EXE(CAB)", 2160, 840},
        {L"EXE(GZA)", 3240, 840}, {L"EXE(BZA)", 0, 1200},
    };
    PickerWindow window;
    window.caption = L"圧縮形式";
    window.clientWidth = 4335;
    window.clientHeight = 2145;
    // Runs over the window's own button array, so kRows needs a row for each of its elements.
    for (size_t i = 0; i < window.buttons.size(); ++i)
        window.buttons[i] = {kRows[i].caption, kRows[i].left, kRows[i].top, 1095, 375, true};
    return window;
}

} // namespace brenvik::test
