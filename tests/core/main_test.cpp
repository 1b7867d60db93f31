/*
 * Runs the whole program flow on a fake platform, from the argument text to the library calls. The
 * text is cut into items, unsafe or missing items stop the run, and the rest decide the branch: an
 * archive among the files leads to extraction, otherwise the picker chooses a compression mode.
 * Tests set the text, the existing files and folders and the picker's answer before Main runs,
 * then read the log.
 */
#include "fake_platform.h"

#include <brenvik/mdl_main.h>
#include <brenvik/sel_comp.h>

#include <gtest/gtest.h>

using namespace brenvik;
using brenvik::fake::FakePlatform;
using Lines = std::vector<std::string>;

TEST(CutArgumentText, Table) {
    // A text that starts with a quote is cut at each quote-blank-quote and loses its first and
    // last characters, whatever they are: in the fourth row c.txt ends as c.tx. Any other text is
    // cut at every single blank, so two blanks give an empty item and quotes stay in the items. A
    // lone quote gives one empty item.
    struct Row {
        std::wstring text;
        std::vector<std::wstring> items;
    } rows[] = {
        {L"\"/w/a b.txt\"", {L"/w/a b.txt"}},
        {L"\"/w/a.txt\" \"/w/b c.txt\" \"/x/d\"", {L"/w/a.txt", L"/w/b c.txt", L"/x/d"}},
        {L"/w/a.txt /w/b.txt", {L"/w/a.txt", L"/w/b.txt"}},
        {L"\"/w/a b.txt\" /w/c.txt", {L"/w/a b.txt\" /w/c.tx"}},
        {L"/w/x \"/w/a b.txt\"", {L"/w/x", L"\"/w/a", L"b.txt\""}},
        {L"/w/a  /w/b", {L"/w/a", L"", L"/w/b"}},
        {L"\"/w/a\" \"", {L"/w/a", L""}},
        {L"\"", {L""}},
        {L"\"\"", {L""}},
        {L"\"/w/日本語.txt\"", {L"/w/日本語.txt"}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(MdlMain::CutArgumentText(r.text), r.items) << fake::Utf8(r.text);
}

namespace {

// A platform with three checking libraries, Unlha32, Unzip32 and tar32, which is why an
// unrecognised file costs three checks.
struct Drop : FakePlatform {
    Drop() {
        libraryFiles = {"Unlha32.DLL", "Unzip32.DLL", "Zip32j.DLL", "ZIP32.DLL", "tar32.DLL"};
        // SelectedMode is global and outlives a test, so a choice left by an earlier one must be
        // cleared.
        SelectedMode = 0;
    }
};

} // namespace

TEST(Main, NoArgumentsShowsTheNoticeAndTouchesNoLibrary) {
    Drop os;
    MdlMain::Main();
    // Comparing the whole log proves that nothing was searched, checked or shown besides the
    // notice.
    EXPECT_EQ(os.log, Lines{"box notice brenvik: このEXEはD&Dで動作します"});
}

TEST(Main, TypicalDropBuildsAZipFromTheList) {
    Drop os;
    os.argumentText = L"\"/w/a.txt\" \"/w/b.txt\"";
    os.files = {"/w/a.txt", "/w/b.txt"};
    os.pickerChoice = 1;
    MdlMain::Main();
    // .txt has no ending row, so each of the two files is put to the full probe.
    EXPECT_EQ(os.Calls("check ").size(), 2 * 3u); // each item put to the three checks
    EXPECT_EQ(os.Calls("picker "), Lines{"picker 1"});
    EXPECT_EQ(os.written["/tmp/00001.tmp"], "a.txt\r\nb.txt\r\n\r\n");
    EXPECT_EQ(os.Calls("main "),
              Lines{"main zip32j.Zip hwnd=0 out=empty size=0 [-r  /w/a /w/ @/tmp/00001.tmp]"});
    EXPECT_EQ(os.log.back(), "delete /tmp/00001.tmp");
    EXPECT_EQ(SelectedMode, 1);
}

TEST(Main, MixedDropExtractsEveryFileAfterTheFirstArchive) {
    Drop os;
    // The folder comes first, so it sets the extraction target, its parent /w/, although it is not
    // extracted itself.
    os.argumentText = L"\"/w/docs\" \"/w/notes.txt\" \"/w/a.lzh\" \"/w/b.zip\"";
    os.folders = {"/w/docs"};
    os.files = {"/w/notes.txt", "/w/a.lzh", "/w/b.zip"};
    os.checks["Unlha32|/w/a.lzh"] = 1;
    os.checks["Unzip32|/w/b.zip"] = 1;
    MdlMain::Main();
    // Classification: notes.txt (probed), then a.lzh, which ends it; the folder is
    // never asked about.
    Lines checks = os.Calls("check ");
    // Only the first four checks belong to the classification; the extraction that follows asks
    // about the files again.
    Lines classification(checks.begin(), checks.begin() + 4);
    EXPECT_EQ(classification, (Lines{"check Unlha32.UnlhaCheckArchive /w/notes.txt 1",
                                     "check Unzip32.UnZipCheckArchive /w/notes.txt 1",
                                     "check tar32.TarGetArchiveType /w/notes.txt",
                                     "check Unlha32.UnlhaCheckArchive /w/a.lzh 1"}));
    for (const std::string &c : os.Calls("check "))
        EXPECT_EQ(c.find("docs"), std::string::npos) << c;
    EXPECT_EQ(os.Calls("main "),
              (Lines{"main Unlha32.Unlha hwnd=0 out=empty size=0 [e -a1 -x1 -l1 -jp1 -m1 -c0 "
                     "/w/a.lzh /w/ *]",
                     "main Unzip32.UnZip hwnd=0 out=empty size=0 [-x -i  /w/b.zip /w/ *]"}));
    EXPECT_TRUE(os.Calls("picker ").empty());
}

TEST(Main, ExtractionTargetIsTheParentOfItemZeroAndFailuresDoNotStopIt) {
    Drop os;
    os.argumentText = L"\"/w/sub\" \"/x/a.zip\" \"/y/b.zip\"";
    os.folders = {"/w/sub"};
    os.files = {"/x/a.zip", "/y/b.zip"};
    os.checks["Unzip32|/x/a.zip"] = 1;
    os.checks["Unzip32|/y/b.zip"] = 1;
    // Every extraction fails, yet both archives are tried and each failure shows its own box. Both
    // go to /w/, the parent of the first item, not to their own folders /x/ and /y/.
    os.results["Unzip32"] = 11;
    MdlMain::Main();
    EXPECT_EQ(os.Calls("main "),
              (Lines{"main Unzip32.UnZip hwnd=0 out=empty size=0 [-x -i  /x/a.zip /w/ *]",
                     "main Unzip32.UnZip hwnd=0 out=empty size=0 [-x -i  /y/b.zip /w/ *]"}));
    EXPECT_EQ(os.Calls("box ").size(), 2u);
}

TEST(Main, FoldersOnlyGoToCompressionWithoutAnyCheck) {
    Drop os;
    os.argumentText = L"\"/w/my docs\" \"/w/sub\"";
    os.folders = {"/w/my docs", "/w/sub"};
    // 16 is the directory bit and the sum is 55, so a folder must be recognised by testing that
    // bit, not by comparing the whole value.
    os.attributes["/w/sub"] = 16 | 1 | 2 | 4 | 32;
    os.pickerChoice = 3;
    MdlMain::Main();
    EXPECT_TRUE(os.Calls("check ").empty());
    EXPECT_EQ(os.written["/tmp/00001.tmp"], "\"my docs/*\"\r\nsub/*\r\n\r\n");
    EXPECT_EQ(os.Calls("main "), Lines{"main tar32.Tar hwnd=0 out=empty size=0 [-c  "
                                       "\"/w/my docs.tar\" /w/ @/tmp/00001.tmp]"});
}

// Every item is named relative to the first item's folder, so an item from another
// folder would be looked for there: /w/b.txt packed in place of /elsewhere/b.txt.
TEST(Main, ItemsFromOtherFoldersAreRefusedBeforeThePicker) {
    Drop os;
    os.argumentText = L"\"/w/a.txt\" \"/w/sub\" \"/elsewhere/b.txt\" \"/w/sub/deep.txt\"";
    os.folders = {"/w/sub"};
    // /w/b.txt exists on purpose: naming /elsewhere/b.txt relative to /w/ would find it and pack
    // the wrong file without an error. /w/sub/deep.txt is refused as well, since its parent is
    // /w/sub/ and not /w/.
    os.files = {"/w/a.txt", "/elsewhere/b.txt", "/w/sub/deep.txt", "/w/b.txt"};
    os.pickerChoice = 0;
    MdlMain::Main();
    EXPECT_TRUE(os.Calls("picker ").empty());
    EXPECT_TRUE(os.Calls("write ").empty());
    EXPECT_TRUE(os.Calls("main ").empty());
    EXPECT_EQ(os.Calls("box "),
              Lines{"box error brenvik: 圧縮する項目はすべて一つのフォルダーになければなりません。"
                    "次の項目が \"/w/\" にないため、何もしませんでした:\n"
                    "\"/elsewhere/b.txt\"\n\"/w/sub/deep.txt\""});
}

TEST(Main, ItemsFromOtherFoldersStillExtract) {
    Drop os;
    os.argumentText = L"\"/w/a.zip\" \"/elsewhere/b.zip\"";
    os.files = {"/w/a.zip", "/elsewhere/b.zip"};
    os.checks["Unzip32|/w/a.zip"] = 1;
    os.checks["Unzip32|/elsewhere/b.zip"] = 1;
    MdlMain::Main();
    // Extraction passes full paths, so the rule about a single folder does not apply to it.
    EXPECT_TRUE(os.Calls("box ").empty());
    EXPECT_EQ(os.Calls("main ").size(), 2u);
}

TEST(Main, CancelBuildsNothing) {
    // Pressing the cancel button gives 8 and closing the window gives -1; both end as mode 8.
    for (int choice : {8, -1}) {
        Drop os;
        os.argumentText = L"\"/w/a.txt\"";
        os.files = {"/w/a.txt"};
        os.pickerChoice = choice;
        MdlMain::Main();
        EXPECT_TRUE(os.Calls("write ").empty());
        EXPECT_TRUE(os.Calls("main ").empty());
        EXPECT_EQ(SelectedMode, 8);
    }
}

TEST(Main, MissingItemsAreNamedAndNothingRuns) {
    Drop os;
    // Without quotes the blank in "a b.txt" splits the name, giving /w/a, b.txt and /w/c.zip. The
    // first two do not exist, although the file that was meant does.
    os.argumentText = L"/w/a b.txt /w/c.zip";
    os.files = {"/w/a b.txt", "/w/c.zip"};
    MdlMain::Main();
    EXPECT_TRUE(os.Calls("search ").empty());
    EXPECT_TRUE(os.Calls("check ").empty());
    EXPECT_TRUE(os.Calls("picker ").empty());
    Lines boxes = os.Calls("box ");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\"/w/a\"\n\"b.txt\""), std::string::npos) << boxes[0];
    // Items that exist are left out of the message, even though they are not processed either.
    EXPECT_EQ(boxes[0].find("c.zip"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(boxes[0].rfind("box error brenvik: ", 0), 0u);
}

TEST(IsUnsafeItem, QuotesControlCharactersAndComponentsEndingInABlank) {
    // A quote inside a name would end the quoted path early on the library's command line. A blank
    // is refused only at the end of a component, so leading and inner blanks pass. DEL and U+0085
    // count as control characters, while Japanese text and the lone surrogate DCFF are accepted.
    struct Row {
        std::wstring item;
        bool unsafe;
    } rows[] = {
        {L"/w/a.txt", false},
        {L"/w/my docs/a b.txt", false},
        {L"/w/ lead", false},
        {L"/w/a\"b.zip", true},
        {L"/w/x\" /v \"y/in.zip", true},
        {L"/w/a\nb", true},
        {L"/w/a\rb", true},
        {L"/w/a\tb", true},
        {L"/w/a\x7F", true},
        {L"/w/a\u0085", true},
        {L"/w/x.zip ", true},
        {L"/w/docs /a.zip", true},
        {L"/w/日本語/ファイル", false},
        {L"/w/\xDCFF.txt", false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(MdlMain::IsUnsafeItem(fake::Sys(r.item)), r.unsafe) << fake::Utf8(r.item);
}

TEST(Main, UnsafeItemsAreNamedBeforeAnythingElse) {
    Drop os;
    // The quote in q"x has no blank and second quote after it, so the cut leaves that item whole.
    os.argumentText = L"\"/w/a.zip\" \"/w/q\"x/b.zip\" \"/w/docs /c.zip\" \"/w/d\ne.zip\"";
    os.files = {"/w/a.zip", "/w/q\"x/b.zip", "/w/docs /c.zip", "/w/d\ne.zip"};
    os.checks["Unzip32|/w/a.zip"] = 1;
    MdlMain::Main();
    // The whole log is one box: the good a.zip is not processed, and no library is searched for.
    // The line break in the last name is shown as a backslash and n, so that each item keeps to
    // one line.
    EXPECT_EQ(os.log, Lines{"box error brenvik: 次の項目は名前に二重引用符、制御文字、"
                            "または末尾の空白を含み、書庫ソフトに正しく渡せないため、"
                            "何もしませんでした:\n\"/w/q\"x/b.zip\"\n\"/w/docs /c.zip\"\n"
                            "\"/w/d\\ne.zip\""});
}
