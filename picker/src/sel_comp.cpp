/*
 * Asks the user for a compression mode and leaves it in the global SelectedMode, which
 * CompressionRun reads afterwards. Show builds the window with every button enabled, has Form_Load
 * disable those whose library files are not found, and only then hands the window to the platform.
 * The answer is checked against the same enabled flags before Command1_Click stores it.
 */
#include <brenvik/archiver_libraries.h>
#include <brenvik/sel_comp.h>

#include <initializer_list>

namespace brenvik {

int32_t SelectedMode = 0;

namespace {

// Columns lie 1080 apart and rows 360, so neighbouring buttons overlap by 15 twips; the last
// column ends at 3240 + 1095 = 4335, the client width.
constexpr int kButtonWidth = 1095, kButtonHeight = 375; // twips
constexpr int kClientWidth = 4335, kClientHeight = 2145;

struct ButtonRow {
    const wchar_t *caption;
    int left, top;
};

// Command1(0..13): the index is the compression mode.
const ButtonRow kCommand1[14] = {
    {L"LZH", 0, 0},           {L"ZIP", 1080, 0},        {L"CAB", 2160, 0},
    {L"TAR", 3240, 0},        {L"TBZ", 0, 360},         {L"TGZ", 1080, 360},
    {L"GZA", 2160, 360},      {L"BZA", 3240, 360},      {L"キャンセル", 1680, 1680},
    {L"EXE(LZH)", 0, 840},    {L"EXE(ZIP)", 1080, 840}, {L"EXE(CAB)", 2160, 840},
    {L"EXE(GZA)", 3240, 840}, {L"EXE(BZA)", 0, 1200},
};

enum class When { NotFound, ZipEngineMissing };

struct AvailabilityRule {
    std::initializer_list<const wchar_t *> files; // all searched, in this order
    When when;
    std::initializer_list<int16_t> disables;
};

// Rules only switch buttons off, so their order does not matter: 10 stays enabled only if neither
// the ZIP rule nor the SFX32GUI.DAT rule holds. No rule names 8, so cancel stays available.
const AvailabilityRule kAvailability[] = {
    {{L"Unlha32.DLL"}, When::NotFound, {0, 9}},
    {{L"Zip32j.DLL", L"IZIP32J.DLL", L"ZIP32.DLL"}, When::ZipEngineMissing, {1, 10}},
    {{L"SFX32GUI.DAT"}, When::NotFound, {10}},
    {{L"Cab32.DLL"}, When::NotFound, {2, 11}},
    {{L"tar32.DLL"}, When::NotFound, {3, 4, 5}},
    {{L"Bga32.DLL"}, When::NotFound, {6, 7, 12, 13}},
};

bool RuleHolds(const AvailabilityRule &rule) {
    // Room for three files, the most a rule may list.
    bool found[3] = {};
    int n = 0;
    for (const wchar_t *file : rule.files)
        found[n++] = IsDllFound(file);
    // The first file is required and either of the other two is enough.
    if (rule.when == When::ZipEngineMissing)
        return !found[0] || !(found[1] || found[2]);
    return !found[0];
}

} // namespace

SelComp::SelComp() {
    window_.caption = L"圧縮形式";
    window_.clientWidth = kClientWidth;
    window_.clientHeight = kClientHeight;
    for (int i = 0; i < 14; ++i)
        window_.buttons[i] = {kCommand1[i].caption, kCommand1[i].left, kCommand1[i].top,
                              kButtonWidth,         kButtonHeight,     true};
}

void SelComp::Form_Load() {
    for (const AvailabilityRule &rule : kAvailability)
        if (RuleHolds(rule))
            for (int16_t index : rule.disables)
                window_.buttons[index].enabled = false;
}

void SelComp::Command1_Click(int16_t Index) {
    SelectedMode = Index;
}

void SelComp::Show() {
    SelComp form;
    form.Form_Load();
    // The range is tested before Enabled is asked, because buttons.at throws for an index outside
    // the array, such as the -1 of a closed window.
    int clicked = Os().ShowPicker(form.Window());
    // Closing the window without a button is a refusal, like the cancel button: the
    // mode left over from before names a format the user never chose.
    if (clicked < 0 || clicked > 13 || !form.Enabled(static_cast<int16_t>(clicked)))
        clicked = kCancelButton;
    form.Command1_Click(static_cast<int16_t>(clicked));
}

} // namespace brenvik
