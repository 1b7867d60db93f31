// The console form: message lines and the picker prompt, driven through streams.
#include "ui.h"
#include <brenvik/sel_comp.h>

#include <gtest/gtest.h>

#include <sstream>

namespace brenvik {
namespace {

// Checks what the console picker and message lines read and write, with string streams in place of
// the terminal. Pick takes the program's own picker window, switches off the given button indexes,
// feeds the whole input at once and hands back the chosen index with the text written to the error
// stream. Count then tells how often a refusal was printed, so a test can check both the final
// answer and the number of tries before it.
struct ConsoleRun {
    int result;
    std::string err;
};

ConsoleRun Pick(const std::string &input, std::initializer_list<int> disabled = {}) {
    PickerWindow window = SelComp().Window();
    for (int index : disabled)
        window.buttons[index].enabled = false;
    std::istringstream in(input);
    std::ostringstream err;
    int result = MakeConsoleUi(in, err)->ShowPicker(window);
    return {result, err.str()};
}

// Moves on by one character after a hit, so overlapping matches would count too; `what` must not
// be empty.
size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(ConsoleUi, MessageIsOneLineTitleColonText) {
    std::istringstream in;
    std::ostringstream err;
    auto ui = MakeConsoleUi(in, err);
    ui->MessageBox(L"失敗しました。Error Code:0xFF", L"Failed", BoxKind::Error);
    ui->MessageBox(L"このEXEはD&Dで動作します", L"brenvik", BoxKind::Notice);
    EXPECT_EQ(err.str(), "Failed: 失敗しました。Error Code:0xFF\n"
                         "brenvik: このEXEはD&Dで動作します\n");
}

TEST(ConsoleUi, ChoiceByCaptionInAnyCaseOrByIndex) {
    struct Case {
        std::string input;
        int expected;
    } cases[] = {
        {"zip\n", 1},        {"ZIP\n", 1},      {"Exe(Lzh)\n", 9}, {"exe(bza)\n", 13},
        {"キャンセル\n", 8}, {"  tgz \r\n", 5}, {"0\n", 0},        {"8\n", 8},
        {"13\n", 13},        {"013\n", 13},     {"gza", 6}, // last line without newline
    };
    // Leading zeros do not change an index: "013" gives 13, just as "13" does.
    for (const Case &c : cases) {
        ConsoleRun run = Pick(c.input);
        EXPECT_EQ(run.result, c.expected) << "input " << c.input;
    }
}

TEST(ConsoleUi, ListsCaptionAndEnabledFormatsWithIndexes) {
    ConsoleRun run = Pick("8\n", {1, 10});
    EXPECT_EQ(run.err.rfind("圧縮形式", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" 0  LZH\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" 8  キャンセル\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("13  EXE(BZA)\n"), std::string::npos) << run.err;
    // Button 10 is EXE(ZIP), so this one search covers both disabled formats.
    EXPECT_EQ(run.err.find("ZIP"), std::string::npos) << "disabled formats are not offered";
}

TEST(ConsoleUi, DisabledChoiceIsRefusedAndAskedAgain) {
    // Refused by caption, by index and by caption again; "cab" then gives 2. The messages quote
    // the button's caption, not the lower-case input.
    ConsoleRun run = Pick("zip\n10\nexe(zip)\ncab\n", {1, 10});
    EXPECT_EQ(run.result, 2);
    EXPECT_EQ(Count(run.err, "is not available"), 3u) << run.err;
    EXPECT_NE(run.err.find("\"ZIP\" is not available"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\"EXE(ZIP)\" is not available"), std::string::npos) << run.err;
}

TEST(ConsoleUi, UnknownChoiceIsRefusedAndAskedAgain) {
    // 14 is one past the last index, and an empty line is refused rather than taken as cancel.
    ConsoleRun run = Pick("rar\n14\n-1\n\nzipx\ntar\n");
    EXPECT_EQ(run.result, 3);
    EXPECT_EQ(Count(run.err, "is not in the list"), 5u) << run.err;
    EXPECT_NE(run.err.find("\"rar\" is not in the list"), std::string::npos) << run.err;
}

// A message box shown after the picker must begin its own line, also when the
// answer came from a pipe and was not echoed.
TEST(ConsoleUi, PickerLeavesTheStreamAtALineStart) {
    for (const char *input : {"zip\n", "zip", "rar\ncab\n", "zip\n", ""}) {
        ConsoleRun run = Pick(input, {1});
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.back(), '\n') << "input " << input;
    }
}

TEST(ConsoleUi, EndOfInputCancels) {
    // -1 is distinct from 8, the index of the cancel button.
    EXPECT_EQ(Pick("").result, -1);
    EXPECT_EQ(Pick("rar\nzip\n", {1}).result, -1) << "refused answers, then end of input";
}

} // namespace
} // namespace brenvik
