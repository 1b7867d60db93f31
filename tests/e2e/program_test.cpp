// The real program, copied into a temporary install tree with recording archiver
// libraries, driven in the console form with the choice on standard input.
#include "install_tree.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using brenvik::fake::InstallTree;
using brenvik::fake::ReadFile;
using Lines = std::vector<std::string>;

namespace {

// Inside single quotes the shell has no escape, so each quote closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'. Names with quotes, spaces or line breaks thus
// reach the program unchanged.
std::string ShellQuoted(const std::string &s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Program {
    InstallTree tree;
    std::string err;
    int status = -1;

    explicit Program(const std::string &tag) : tree(tag) {
        fs::copy_file(BRENVIK_PROGRAM, tree.bin / "brenvik");
        fs::permissions(tree.bin / "brenvik", fs::perms::owner_all);
    }

    // Runs in the work folder, so relative arguments resolve there. Input comes from a file, which
    // makes an empty string an immediate end of input. The env text is pasted in unquoted, so it
    // must already be a valid shell assignment such as BRENVIK_RESULT_tar32=255. Each call
    // overwrites err and status.
    int Run(const std::vector<std::string> &args, const std::string &input = "",
            const std::string &env = "") {
        tree.WriteFile(tree.root / "stdin", input);
        std::string cmd = "cd " + ShellQuoted(tree.work) +
                          " && env -u DISPLAY -u WAYLAND_DISPLAY " +
                          "TMPDIR=" + ShellQuoted(tree.tmp) + " " + env + " " +
                          ShellQuoted((tree.bin / "brenvik").string());
        for (const std::string &a : args)
            cmd += " " + ShellQuoted(a);
        cmd += " <" + ShellQuoted(tree.root / "stdin") + " 2>" + ShellQuoted(tree.root / "stderr") +
               " >/dev/null";
        int raw = std::system(cmd.c_str());
        err = ReadFile(tree.root / "stderr");
        // std::system gives a wait status, not an exit code: on Linux an exit with 1 arrives as
        // 256. The result is -1 when the shell did not exit normally.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status;
    }
    std::string W(const std::string &name) const { return (tree.work / name).string(); }
};

const std::vector<std::string> kAllLibraries = {
    "Unlha32.so", "Unzip32.so", "zip32j.so",   "ZIP32.so",   "cab32.so", "tar32.so",
    "Bga32.so",   "UnGCA32.so", "Unarj32j.so", "unrar32.so", "Unrar.so", "SFX32GUI.DAT"};

} // namespace

TEST(Program, WithoutArgumentsShowsTheNotice) {
    Program p("notice");
    p.tree.InstallRecorder(kAllLibraries);
    EXPECT_EQ(p.Run({}), 0);
    EXPECT_EQ(p.err, "brenvik: このEXEはD&Dで動作します\n");
    // The recorder writes this log, so its absence shows that no library was called.
    EXPECT_FALSE(fs::exists(p.tree.log));
}

TEST(Program, DropOfFilesBuildsTheChosenFormat) {
    struct Row {
        // A choice may be a format name in either case or a button number. In the expected call, W
        // stands for the work folder, and the text stops at @ because the list file's name
        // follows.
        std::string choice, call;
    } rows[] = {
        {"zip\n", "zip32j.Zip hwnd=0 out=empty size=0 [-r  W/a W/ @"},
        {"TGZ\n", "tar32.Tar hwnd=0 out=empty size=0 [-c -B  W/a.tar.gz W/ @"},
        {"0\n", "Unlha32.Unlha hwnd=0 out=empty size=0 [u -a1 -r2 -x1 -l1 -jp1 -o2  W/a W/ @"},
    };
    for (const Row &r : rows) {
        Program p("drop");
        p.tree.InstallRecorder(kAllLibraries);
        p.tree.WriteFile(p.W("a.txt"), "a");
        fs::create_directories(p.W("my docs"));
        EXPECT_EQ(p.Run({p.W("a.txt"), p.W("my docs")}, r.choice), 0) << p.err;
        Lines log = p.tree.TakeLog();
        Lines mains;
        // Calls that carry a command line are logged with " [", which tells them from the other
        // entries.
        for (const std::string &l : log)
            if (l.find(" [") != std::string::npos)
                mains.push_back(l);
        ASSERT_EQ(mains.size(), 1u) << r.choice;
        std::string expected = r.call;
        // Only the W is replaced; the step then jumps over the inserted path and its slash, so a
        // "W/" inside the path itself is not expanded again.
        for (size_t at = 0; (at = expected.find("W/", at)) != std::string::npos;
             at += p.tree.work.string().size() + 1)
            expected.replace(at, 1, p.tree.work.string());
        EXPECT_EQ(mains[0].substr(0, expected.size()), expected);
        EXPECT_NE(mains[0].find("@\"" + p.tree.tmp.string() + "/0"), std::string::npos);
        // The file is listed by name, the folder as a quoted pattern because of its space, and an
        // empty line ends the list. The log spells line ends as visible \r\n.
        EXPECT_EQ(log.back(), "list a.txt\\r\\n\"my docs/*\"\\r\\n\\r\\n");
        // The list file must be gone once the program ends, although the library read it during
        // the call.
        EXPECT_TRUE(fs::is_empty(p.tree.tmp));
    }
}

TEST(Program, PathsTypedInATerminalAreTakenAsADropGivesThem) {
    Program p("typed");
    p.tree.InstallRecorder(kAllLibraries);
    p.tree.WriteFile(p.W("a.txt"), "a");
    fs::create_directories(p.W("my docs"));
    // Run from the work folder with relative paths and a trailing separator.
    EXPECT_EQ(p.Run({"a.txt", "./my docs/"}, "tar\n"), 0) << p.err;
    Lines log = p.tree.TakeLog();
    // Guards the index below: with fewer than two entries, size() - 2 would wrap around to a huge
    // value.
    ASSERT_GE(log.size(), 2u);
    std::string call = "tar32.Tar hwnd=0 out=empty size=0 [-c  " + p.W("a.tar") + " " +
                       p.tree.work.string() + "/ @";
    EXPECT_EQ(log[log.size() - 2].substr(0, call.size()), call);
    EXPECT_EQ(log.back(), "list a.txt\\r\\n\"my docs/*\"\\r\\n\\r\\n");
}

TEST(Program, DropWithAnArchiveExtractsBesideTheFirstItem) {
    Program p("melt");
    p.tree.InstallRecorder(kAllLibraries);
    p.tree.WriteFile(p.W("notes.txt"), "n");
    p.tree.MakeRecordedArchive(p.W("b.zip"), "Unzip32");
    // No choice is supplied: one archive among the items, even in second place, turns the drop
    // into an extraction.
    EXPECT_EQ(p.Run({p.W("notes.txt"), p.W("b.zip")}), 0) << p.err;
    Lines log = p.tree.TakeLog();
    EXPECT_EQ(log.back(), "Unzip32.UnZip hwnd=0 out=empty size=0 [-x -i  " + p.W("b.zip") + " " +
                              p.tree.work.string() + "/ *]");
}

TEST(Program, ExitStatusTellsHowTheRunEnded) {
    Program failed("failed");
    failed.tree.InstallRecorder(kAllLibraries);
    failed.tree.WriteFile(failed.W("a.txt"), "a");
    // The variable makes the recording tar32 return 255, which the message shows as 0xFF and the
    // program turns into exit status 1.
    EXPECT_EQ(failed.Run({failed.W("a.txt")}, "tar\n", "BRENVIK_RESULT_tar32=255"), 1);
    EXPECT_NE(failed.err.find("Failed: 失敗しました。Error Code:0xFF\n"), std::string::npos)
        << failed.err;

    Program cancelled("cancel");
    cancelled.tree.InstallRecorder(kAllLibraries);
    cancelled.tree.WriteFile(cancelled.W("a.txt"), "a");
    // End of input at the picker counts as cancel, which is no failure, so the status is 0. The
    // log may still hold other entries; only command lines are ruled out.
    EXPECT_EQ(cancelled.Run({cancelled.W("a.txt")}, ""), 0) << cancelled.err;
    Lines log = cancelled.tree.TakeLog();
    for (const std::string &l : log)
        EXPECT_EQ(l.find(" ["), std::string::npos) << "no library call after cancel: " << l;

    Program missing("missing");
    missing.tree.InstallRecorder(kAllLibraries);
    EXPECT_EQ(missing.Run({missing.W("gone.txt")}), 1);
    EXPECT_NE(missing.err.find(missing.W("gone.txt")), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(missing.tree.log));

    Program broken("broken");
    // A plain text file takes the library's place, so loading fails. That ends with 2, distinct
    // from the 1 of a failed job or a missing item.
    broken.tree.WriteFile(broken.tree.lib / "Unlha32.so", "not a library");
    broken.tree.WriteFile(broken.W("a.txt"), "a");
    EXPECT_EQ(broken.Run({broken.W("a.txt")}), 2);
    EXPECT_NE(broken.err.find("Unlha32.so"), std::string::npos) << broken.err;
}

TEST(Program, UnsafePathsTouchNoLibrary) {
    // The names cover an inner quote, a trailing blank, the quote-blank-quote sequence and a line
    // break.
    for (const std::string name : {"a\"b.zip", "x.zip ", "q\" \"r.zip", "line\nbreak.zip"}) {
        Program p("unsafe");
        p.tree.InstallRecorder(kAllLibraries);
        p.tree.MakeRecordedArchive(p.W(name), "Unzip32");
        p.tree.WriteFile(p.W("ok.zip"), "x");
        // The acceptable item comes first, yet the whole drop is refused before it is handled, and
        // the message names only the other one.
        EXPECT_EQ(p.Run({p.W("ok.zip"), p.W(name)}), 1) << name;
        EXPECT_NE(p.err.find("二重引用符、制御文字、または末尾の空白"), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find("ok.zip"), std::string::npos) << "only the unsafe item is named";
        EXPECT_FALSE(fs::exists(p.tree.log)) << "a library was called for " << name;
    }
}
