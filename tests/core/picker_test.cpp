/*
 * Checks which of the picker's fourteen buttons come on for a given set of library files, how
 * those files are looked up, the fixed layout, and the number a click leaves behind. Tests that
 * depend on files or a click build a FakePlatform first, fill in its inputs, and only then run
 * Form_Load or Show. Results are read from the form, from the fake's recorded calls, or from the
 * global SelectedMode, which outlives a single row.
 */
#include "fake_platform.h"

#include <brenvik/sel_comp.h>

#include <gtest/gtest.h>

using namespace brenvik;
using brenvik::fake::FakePlatform;

namespace {

std::string EnabledButtons(const SelComp &form) {
    std::string out;
    for (int16_t i = 0; i < 14; ++i)
        out += form.Enabled(i) ? '1' : '0';
    return out;
}

const std::set<std::string> kAll = {"Unlha32.DLL",  "Zip32j.DLL", "IZIP32J.DLL", "ZIP32.DLL",
                                    "SFX32GUI.DAT", "Cab32.DLL",  "tar32.DLL",   "Bga32.DLL"};

// Takes the set by value, so kAll stays whole for later rows. Erasing an absent name does nothing,
// so a misspelled one would quietly test the full set.
std::set<std::string> Without(std::set<std::string> s, std::initializer_list<const char *> gone) {
    for (const char *g : gone)
        s.erase(g);
    return s;
}

} // namespace

TEST(SelComp, AvailabilityRules) {
    struct Row {
        std::set<std::string> files;
        // Character i is button i. ZIP (1) needs Zip32j.DLL plus either IZIP32J.DLL or ZIP32.DLL,
        // and EXE(ZIP) (10) needs SFX32GUI.DAT as well; cancel (8) is on even with no files.
        std::string enabled; // buttons 0..13
    } rows[] = {
        {{}, "00000000100000"},
        {kAll, "11111111111111"},
        {Without(kAll, {"Unlha32.DLL"}), "01111111101111"},
        {{"Zip32j.DLL", "ZIP32.DLL"}, "01000000100000"},
        {{"Zip32j.DLL", "IZIP32J.DLL"}, "01000000100000"},
        {{"Zip32j.DLL", "IZIP32J.DLL", "SFX32GUI.DAT"}, "01000000101000"},
        {Without(kAll, {"Zip32j.DLL"}), "10111111110111"},
        {Without(kAll, {"IZIP32J.DLL", "ZIP32.DLL"}), "10111111110111"},
        {Without(kAll, {"SFX32GUI.DAT"}), "11111111110111"},
        {Without(kAll, {"Cab32.DLL"}), "11011111111011"},
        {Without(kAll, {"tar32.DLL"}), "11100011111111"},
        {Without(kAll, {"Bga32.DLL"}), "11111100111100"},
    };
    for (const Row &r : rows) {
        FakePlatform os;
        os.libraryFiles = r.files;
        SelComp form;
        form.Form_Load();
        EXPECT_EQ(EnabledButtons(form), r.enabled);
        // All eight lookups happen in each row, so a missing file must not cut the search short.
        EXPECT_EQ(os.Calls("search ").size(), 8u);
    }
}

TEST(SelComp, SearchesEachFileAsSpelled) {
    FakePlatform os;
    SelComp form;
    form.Form_Load();
    std::vector<std::string> expected;
    for (const char *f : {"Unlha32.DLL", "Zip32j.DLL", "IZIP32J.DLL", "ZIP32.DLL", "SFX32GUI.DAT",
                          "Cab32.DLL", "tar32.DLL", "Bga32.DLL"})
        expected.push_back(std::string("search ") + f + " 261 zeroed");
    EXPECT_EQ(os.Calls("search "), expected);
}

TEST(SelComp, ButtonsAndWindow) {
    // Form_Load is not run here, so the enabled state checked below is the one before any lookup.
    SelComp form;
    const PickerWindow &w = form.Window();
    EXPECT_EQ(w.caption, L"圧縮形式");
    EXPECT_EQ(w.clientWidth, 4335);
    EXPECT_EQ(w.clientHeight, 2145);
    const wchar_t *captions[14] = {
        L"LZH", L"ZIP",        L"CAB",      L"TAR",      L"TBZ",      L"TGZ",      L"GZA",
        L"BZA", L"キャンセル", L"EXE(LZH)", L"EXE(ZIP)", L"EXE(CAB)", L"EXE(GZA)", L"EXE(BZA)"};
    // Columns step by 1080 while buttons are 1095 wide, so neighbours overlap by 15; rows do the
    // same with 360 and 375.
    int lefts[14] = {0, 1080, 2160, 3240, 0, 1080, 2160, 3240, 1680, 0, 1080, 2160, 3240, 0};
    int tops[14] = {0, 0, 0, 0, 360, 360, 360, 360, 1680, 840, 840, 840, 840, 1200};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(w.buttons[i].caption, captions[i]);
        EXPECT_EQ(w.buttons[i].left, lefts[i]);
        EXPECT_EQ(w.buttons[i].top, tops[i]);
        EXPECT_EQ(w.buttons[i].width, 1095);
        EXPECT_EQ(w.buttons[i].height, 375);
        EXPECT_TRUE(w.buttons[i].enabled);
    }
}

TEST(SelComp, ShowRecordsTheClickAndClosingMeansCancel) {
    struct Row {
        int choice;
        std::set<std::string> files;
        int32_t mode;
    } rows[] = {
        {13, {"Bga32.DLL"}, 13},
        {8, {}, 8},
        {1, {"Zip32j.DLL", "ZIP32.DLL"}, 1},
        {-1, {}, 8},
        {0, {}, 8} /* disabled: cannot be clicked */,
    };
    for (const Row &r : rows) {
        FakePlatform os;
        os.libraryFiles = r.files;
        os.pickerChoice = r.choice;
        // Clears the previous row's result. In the last row a wrongly accepted click would leave
        // 0, not 8.
        SelectedMode = 0;
        SelComp::Show();
        EXPECT_EQ(SelectedMode, r.mode) << r.choice;
        EXPECT_EQ(os.shownPicker.buttons[8].enabled, true);
    }
}
