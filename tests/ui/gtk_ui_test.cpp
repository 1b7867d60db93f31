// The GTK windows on a private Xvfb server, driven as a user would: geometry read
// back from GTK and from the X server, clicks and keys through xdotool, closing
// through the window manager's delete request.
#include "text_codec.h"
#include "ui.h"
#include "x_session.h"
#include <brenvik/sel_comp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace brenvik::test {
namespace {

using namespace std::chrono_literals;

// Runs each window in a separate driver process on a private X server and checks what the driver
// reports. Show starts the driver and fills a Report from its lines up to "ready"; Click needs
// that Report, since it aims by the window id and button positions in it. After a click, key press
// or delete request, Result reads the one closing line and waits for the process to exit. A driver
// shows one window and ends, so tests with several cases start a new one for each.
struct Widget {
    // Pixels, with x and y measured from the top-level window's corner.
    int x, y, w, h;
    bool sensitive;
};

// What the driver reported of the window on the screen.
struct Report {
    unsigned long xid = 0;
    int width = 0, height = 0;
    std::string title;
    // Two buttons with the same caption would share one entry, so a check of the map's size also
    // catches duplicates.
    std::map<std::string, Widget> buttons; // by caption
    std::vector<std::string> images, labels;
};

// The driver's one-line form of a text, read back.
std::string Unescaped(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Takes the backslash and the character after it as a pair. An escaped backslash followed
        // by a plain n therefore gives a backslash and n, not a line break. A lone backslash at
        // the very end is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Captions and titles may contain blanks, so they come last on their line and are taken whole.
// Nothing left on the line gives an empty string.
std::string Rest(std::istringstream &line) {
    std::string rest;
    std::getline(line >> std::ws, rest);
    return rest;
}

// Reads the driver's description up to "ready"; false when it never came.
bool ReadReport(Child &driver, Report &report) {
    // The 10 seconds apply to each line, not to the whole report. Lines of an unknown kind are
    // skipped: a driver that prints "no display" and exits ends the loop with false.
    while (std::optional<std::string> text = driver.ReadLine(10s)) {
        std::istringstream line(*text);
        std::string kind;
        line >> kind;
        if (kind == "ready")
            return true;
        if (kind == "window") {
            line >> report.xid >> report.width >> report.height;
            report.title = Rest(line);
        } else if (kind == "button") {
            Widget b{};
            line >> b.x >> b.y >> b.w >> b.h >> b.sensitive;
            report.buttons[Rest(line)] = b;
        } else if (kind == "image") {
            report.images.push_back(Rest(line));
        } else if (kind == "label") {
            report.labels.push_back(Unescaped(Rest(line)));
        }
    }
    return false;
}

std::string DriverPath() {
    return BRENVIK_PICKER_DRIVER;
}

// The driver's list form: {0, 1, 9} becomes "0,1,9", and no indexes give an empty string, which
// disables nothing.
std::string Disabled(std::initializer_list<int> indexes) {
    std::string list;
    for (int i : indexes)
        list += (list.empty() ? "" : ",") + std::to_string(i);
    return list;
}

class GtkWindowTest : public ::testing::Test {
protected:
    // The skip and assert macros only return from this function, so nothing may follow the call in
    // SetUp that relies on the server. GoogleTest does not run the test body after a skip or a
    // fatal failure in SetUp.
    void StartServer(int dpi) {
        if (FindInPath("Xvfb").empty())
            GTEST_SKIP() << "Xvfb is not installed";
        if (FindInPath("xdotool").empty())
            GTEST_SKIP() << "xdotool is not installed";
        server_ = std::make_unique<XServer>(dpi);
        ASSERT_FALSE(server_->Display().empty()) << "Xvfb did not start";
    }
    void SetUp() override { StartServer(96); }

    // Starts the driver and waits for its window to be on the screen.
    std::unique_ptr<Child> Show(const std::vector<std::string> &args, Report &report) {
        std::vector<std::string> argv{DriverPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto driver = std::make_unique<Child>(*server_, argv);
        // ASSERT needs a function returning void, so a failure here does not stop the test, which
        // goes on with whatever was reported.
        EXPECT_TRUE(ReadReport(*driver, report)) << "the window never appeared";
        return driver;
    }

    void Click(const Report &report, const std::string &caption) {
        const Widget &b = report.buttons.at(caption);
        // Aims at the button's centre in window coordinates: a 73 x 25 button is hit 36 right of
        // and 12 below its corner. --sync holds the click back until the pointer has moved.
        ASSERT_EQ(server_->Run({"xdotool", "mousemove", "--sync", "--window",
                                std::to_string(report.xid), std::to_string(b.x + b.w / 2),
                                std::to_string(b.y + b.h / 2), "click", "1"}),
                  0);
    }

    static std::string Result(Child &driver) {
        // The line is read before the exit is awaited. A missing line becomes a text that matches
        // no expected result, so the comparison fails readably.
        std::optional<std::string> line = driver.ReadLine(10s);
        EXPECT_EQ(driver.Wait(10s), 0);
        return line.value_or("(no result)");
    }

    // Outlives the drivers, which are locals of the test body and so are destroyed first.
    std::unique_ptr<XServer> server_;
};

class GtkPickerGeometry : public GtkWindowTest, public ::testing::WithParamInterface<int> {
protected:
    // Replaces the base SetUp, so just one server starts, at the parameter's resolution.
    void SetUp() override { StartServer(GetParam()); }
};

TEST_P(GtkPickerGeometry, WindowAndButtonsAtTheirTwipsSize) {
    const int dpi = GetParam();
    // A twip is 1/1440 inch. The width 4335 gives 289 pixels at 96 dpi, and 361.25, rounded to
    // 361, at 120 dpi.
    auto px = [dpi](int twips) { return static_cast<int>(std::lround(twips * dpi / 1440.0)); };
    Report report;
    auto driver = Show({"picker"}, report);
    // Show does not stop the test when no window came; this does.
    ASSERT_NE(report.xid, 0u);
    const PickerWindow table = SelComp().Window();

    EXPECT_EQ(report.title, "圧縮形式");
    EXPECT_EQ(report.width, px(4335));
    EXPECT_EQ(report.height, px(2145));
    // Literal sizes check the result independently of px.
    if (dpi == 96) {
        EXPECT_EQ(report.width, 289);
        EXPECT_EQ(report.height, 143);
    }
    ASSERT_EQ(report.buttons.size(), 14u);
    for (const PickerButton &button : table.buttons) {
        std::string caption = ui::ToUtf8(button.caption);
        ASSERT_TRUE(report.buttons.count(caption)) << caption;
        const Widget &b = report.buttons.at(caption);
        EXPECT_EQ(b.x, px(button.left)) << caption;
        EXPECT_EQ(b.y, px(button.top)) << caption;
        EXPECT_EQ(b.w, px(1095)) << caption;
        EXPECT_EQ(b.h, px(375)) << caption;
        if (dpi == 96) {
            EXPECT_EQ(b.w, 73) << caption;
            EXPECT_EQ(b.h, 25) << caption;
        }
    }
    if (dpi == 96) { // neighbours overlap by one pixel
        EXPECT_EQ(report.buttons.at("LZH").x + 73 - report.buttons.at("ZIP").x, 1);
    }

    // GTK's own allocation was checked above; this asks the X server, which also holds the hints
    // meant for the window manager.
    XWindowFacts facts = ReadXWindow(server_->Display(), report.xid);
    EXPECT_EQ(facts.width, px(4335)) << "client area as the X server has it";
    EXPECT_EQ(facts.height, px(2145));
    EXPECT_EQ(facts.netWmName, "圧縮形式");
    EXPECT_TRUE(facts.fixedSize) << "the window must not be resizable";
    EXPECT_EQ(facts.windowType, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
    EXPECT_NE(std::find(facts.state.begin(), facts.state.end(), "_NET_WM_STATE_MODAL"),
              facts.state.end());
    ASSERT_TRUE(facts.hasMotif);
    // Bits of the Motif hints: the first line has the flags and the decorations, the second the
    // functions. "All" reverses the meaning of the other bits, turning them into exceptions, so it
    // must be clear as well.
    constexpr long kFunctions = 1, kDecorations = 2, kMinimize = 0x20, kMaximize = 0x40;
    constexpr long kAll = 1, kFuncMinimize = 0x8, kFuncMaximize = 0x10, kFuncResize = 0x2;
    // Without both flags a window manager would ignore the two words checked next.
    EXPECT_EQ(facts.motif[0] & (kFunctions | kDecorations), kFunctions | kDecorations);
    EXPECT_EQ(facts.motif[1] & (kAll | kFuncMinimize | kFuncMaximize | kFuncResize), 0);
    EXPECT_EQ(facts.motif[2] & (kAll | kMinimize | kMaximize), 0);

    ASSERT_TRUE(SendDeleteRequest(server_->Display(), report.xid));
    EXPECT_EQ(Result(*driver), "result -1");
}

// One pixel is 15 twips at 96 dpi and 12 at 120, where the sizes no longer come out whole and the
// rounding is tested.
INSTANTIATE_TEST_SUITE_P(Dpi, GtkPickerGeometry, ::testing::Values(96, 120));

TEST_F(GtkWindowTest, ClickOnEnabledButtonReturnsItsIndex) {
    struct Case {
        const char *caption;
        int index;
    } cases[] = {{"ZIP", 1}, {"キャンセル", 8}, {"EXE(BZA)", 13}, {"LZH", 0}};
    for (const Case &c : cases) {
        Report report;
        auto driver = Show({"picker"}, report);
        Click(report, c.caption);
        EXPECT_EQ(Result(*driver), "result " + std::to_string(c.index)) << c.caption;
    }
}

TEST_F(GtkWindowTest, ClickOnDisabledButtonIsIgnored) {
    Report report;
    auto driver = Show({"picker", Disabled({0, 1, 9, 10})}, report);
    EXPECT_FALSE(report.buttons.at("ZIP").sensitive);
    EXPECT_FALSE(report.buttons.at("EXE(LZH)").sensitive);
    EXPECT_TRUE(report.buttons.at("TAR").sensitive);
    Click(report, "ZIP");
    Click(report, "EXE(LZH)");
    // Gives a wrongly accepted click time to end the driver before Running is asked.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(driver->Running()) << "a disabled button ended the dialog";
    Click(report, "TAR");
    // Shows that the dialog still reacts, and that neither earlier click was taken as the answer.
    EXPECT_EQ(Result(*driver), "result 3");
}

TEST_F(GtkWindowTest, TabMovesFocusByIndex) {
    struct Case {
        std::string disabled;
        int tabs;
        int expected;
    } cases[] = {
        {"", 0, 0},
        {"", 8, 8}, // cancel comes after BZA, though it sits last on the screen
        {"", 9, 9},
        {"", 13, 13},
        {Disabled({0, 1, 9}), 0, 2}, // the first enabled button has the focus
        {Disabled({0, 1, 9}), 6, 8},
    };
    for (const Case &c : cases) {
        Report report;
        auto driver = Show({"picker", c.disabled}, report);
        std::string xid = std::to_string(report.xid);
        // Keys go to the window with the focus, so the same command sets it first. Space then
        // presses the button reached: with 0, 1 and 9 disabled, focus starts at 2 and six tabs
        // lead to 8.
        std::vector<std::string> keys{"xdotool", "windowfocus", "--sync", xid, "key"};
        for (int i = 0; i < c.tabs; ++i)
            keys.push_back("Tab");
        keys.push_back("space");
        ASSERT_EQ(server_->Run(keys), 0);
        EXPECT_EQ(Result(*driver), "result " + std::to_string(c.expected))
            << c.tabs << " tabs, disabled " << c.disabled;
    }
}

TEST_F(GtkWindowTest, ClosingThePickerCancels) {
    // LZH disabled too: a closed window must not fall back to the first format.
    Report report;
    auto driver = Show({"picker", Disabled({0, 9})}, report);
    ASSERT_TRUE(SendDeleteRequest(server_->Display(), report.xid));
    EXPECT_EQ(Result(*driver), "result -1");
}

TEST_F(GtkWindowTest, MessageBoxes) {
    struct Case {
        const char *kind, *title, *text;
        std::vector<std::string> images;
    } cases[] = {
        {"notice", "brenvik", "このEXEはD&Dで動作します", {}},
        {"error", "Failed", "失敗しました。Error Code:0xFF", {"dialog-error"}},
    };
    for (const Case &c : cases) {
        Report report;
        auto driver = Show({c.kind, c.title, c.text}, report);
        EXPECT_EQ(report.title, c.title);
        EXPECT_EQ(report.images, c.images) << c.kind;
        // The driver leaves out labels inside buttons, so the OK caption does not appear here.
        EXPECT_EQ(report.labels, std::vector<std::string>{c.text});
        ASSERT_EQ(report.buttons.size(), 1u);
        ASSERT_TRUE(report.buttons.count("OK"));
        Click(report, "OK");
        EXPECT_EQ(Result(*driver), "closed");
    }
}

// The screen is 800 x 600: a box with a 300-character path, or with 300 paths,
// stays on it whole, OK button included, and the long list scrolls inside.
TEST_F(GtkWindowTest, LongMessagesFitTheScreen) {
    std::string path = "/home/user/";
    // Starts at 11 characters and adds 37 each time, ending at 307 without a single blank to wrap
    // at.
    while (path.size() < 300)
        path += "very-long-folder-name-without-blanks/";
    std::string list = "次の項目が見つからないため、何もしませんでした:";
    for (int i = 0; i < 300; ++i)
        list += "\n\"/home/user/Downloads/photos 2026/holiday/IMG_" + std::to_string(1000 + i) +
                ".jpg\"";
    for (const std::string &text : {"失敗しました: " + path, list}) {
        Report report;
        auto driver = Show({"error", "brenvik", text}, report);
        EXPECT_LE(report.width, 800) << text.size();
        EXPECT_LE(report.height, 600) << text.size();
        XWindowFacts facts = ReadXWindow(server_->Display(), report.xid);
        EXPECT_LE(facts.width, 800);
        EXPECT_LE(facts.height, 600);
        ASSERT_EQ(report.labels.size(), 1u);
        // A plain comparison keeps a failure from printing the whole text, which is 301 lines in
        // the second case.
        EXPECT_TRUE(report.labels[0] == text) << "the box does not show the whole text";
        ASSERT_TRUE(report.buttons.count("OK"));
        const Widget &ok = report.buttons.at("OK");
        // The button must also lie inside the window, since a window that fits the screen could
        // still cut it off.
        EXPECT_LE(ok.x + ok.w, report.width);
        EXPECT_LE(ok.y + ok.h, report.height);
        Click(report, "OK");
        EXPECT_EQ(Result(*driver), "closed");
    }
}

// No server needed: without a usable display the console form is to be used.
TEST(GtkUiFactory, NoDisplayGivesNull) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(MakeGtkUi(), nullptr);
    setenv("DISPLAY", ":65000", 1); // no server there
    // Keeps GDK to X11, so no other backend can supply a display.
    setenv("GDK_BACKEND", "x11", 1);
    EXPECT_EQ(MakeGtkUi(), nullptr);
}

} // namespace
} // namespace brenvik::test
