// cab32.so against hostile cabinets and failing file systems: every refusal has its code,
// nothing outside the base folder changes, no user file is replaced or left half-written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "craft.h"
#include "kit_codes.h"

using namespace cabtest;
using Tree = std::map<std::string, std::string>;

namespace {

struct HostileCase {
    std::string what;
    // After name and data, a member may give its attributes, the size its record claims and its
    // offset in the folder's data.
    std::vector<CraftMember> members; // "ok.txt" comes first in each, and must still arrive
    int32_t code;
    Tree want; // everything in the base folder afterwards
};

TEST(Cab32Hostile, RefusesEvilMembersExtractsTheRestAndTouchesNothingOutside) {
    // The process id keeps test runs at the same time from seeing each other's file. Two cases
    // below use this path as a member name, and it must not exist after any of them.
    const std::string abs = "/tmp/cab32-abs-" + std::to_string(getpid()) + ".txt";
    const CraftMember ok{"ok.txt", "fine"};
    const std::vector<HostileCase> cases = {
        {"dot-dot", {ok, {"..\\evil.txt", "x"}}, kit::kMemberRefused, {{"ok.txt", "fine"}}},
        {"inner dot-dot",
         {ok, {"a\\..\\..\\evil.txt", "x"}},
         kit::kMemberRefused,
         {{"ok.txt", "fine"}}},
        {"absolute, backslash",
         {ok, {"\\" + abs.substr(1), "x"}},
         kit::kMemberRefused,
         {{"ok.txt", "fine"}}},
        {"absolute, slash", {ok, {abs, "x"}}, kit::kMemberRefused, {{"ok.txt", "fine"}}},
        {"drive letter", {ok, {"C:\\evil.txt", "x"}}, kit::kMemberRefused, {{"ok.txt", "fine"}}},
        {"undecodable name",
         {ok, {"\xff\xfe.txt", "x"}},
         kit::kMemberRefused,
         {{"ok.txt", "fine"}}},
        {"duplicate name", {ok, {"ok.txt", "second"}}, kit::kMemberRefused, {{"ok.txt", "fine"}}},
        {"size that lies",
         {ok, {"lie.txt", "short", 0x20, 100000}},
         kit::kCorruptArchive,
         {{"ok.txt", "fine"}}},
    };
    // Each case has its own folder, so a file left by one cannot hide or cause a failure in the
    // next.
    for (const auto &c : cases) {
        TempDir tmp;
        WriteFile(tmp / "outside.txt", "outside");
        std::string cab = tmp / "evil.cab";
        WriteFile(cab, CraftCabinet(c.members));
        ::mkdir((tmp / "out").c_str(), 0755);
        auto r = Cab("-x  " + cab + " " + tmp / "out/" + " *");
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << c.what << ": the refusal is named on standard error";
        EXPECT_EQ(TreeContents(tmp / "out"), c.want) << c.what;
        // The two extra files are outside.txt and evil.cab. A member that climbed out of `out` but
        // stayed in the temporary folder would raise this count.
        EXPECT_EQ(TreeContents(tmp.path()).size(), c.want.size() + 2) << c.what;
        EXPECT_FALSE(Exists(abs)) << c.what;
    }
}

// The member's folder has the name of a symlink that is already in the base folder, so following
// it would create elsewhere/evil.txt. The good member listed before it must still arrive.
TEST(Cab32Hostile, NeverWritesThroughASymlinkInTheBaseFolder) {
    TempDir tmp;
    ::mkdir((tmp / "elsewhere").c_str(), 0755);
    ::mkdir((tmp / "out").c_str(), 0755);
    ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "out/link").c_str()), 0);
    std::string cab = tmp / "a.cab";
    WriteFile(cab, CraftCabinet({{"ok.txt", "fine"}, {"link\\evil.txt", "x"}}));
    auto r = Cab("-x  " + cab + " " + tmp / "out/" + " *");
    EXPECT_NE(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("evil.txt"), std::string::npos) << r.err;
    EXPECT_TRUE(ListDir(tmp / "elsewhere").empty());
    EXPECT_EQ(ReadFile(tmp / "out/ok.txt"), "fine");
}

TEST(Cab32Hostile, DamagedDataIsReportedAndItsPartialFileRemoved) {
    TempDir tmp;
    WriteFile(tmp / "in/a.txt", "intact first member");
    std::string text;
    // Varied lines keep b.txt large after compression and spread it over many blocks. The middle
    // of the cabinet then falls in its data, well after the first block, which holds a.txt.
    for (int i = 0; i < 30000; ++i)
        text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    WriteFile(tmp / "in/b.txt", text);
    ASSERT_EQ(cabtest::Run({"gcab", "-cz", tmp / "z.cab", "a.txt", "b.txt"}, tmp / "in").status, 0);
    std::string bytes = ReadFile(tmp / "z.cab");
    // The `| 1` keeps the mask from being zero in its low byte, so each of the 64 bytes really
    // changes.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ ((i * 131 + 7) | 1));
    WriteFile(tmp / "z.cab", bytes);
    // An independent reader must reject the cabinet too; otherwise the flipped bytes hit nothing
    // that matters and the checks below would prove nothing.
    ASSERT_NE(cabtest::Run({"cabextract", "-q", "-t", tmp / "z.cab"}).status, 0);
    ::mkdir((tmp / "out").c_str(), 0755);
    auto r = Cab("-x  " + tmp / "z.cab" + " " + tmp / "out/" + " *");
    EXPECT_EQ(r.code, kit::kCorruptArchive) << r.err;
    EXPECT_NE(r.err.find("b.txt"), std::string::npos) << r.err;
    EXPECT_EQ(TreeContents(tmp / "out"), (Tree{{"a.txt", "intact first member"}}));

    // Nor is the damage carried into an update.
    WriteFile(tmp / "in/c.txt", "c");
    r = Cab("-a -r  " + tmp / "z" + " " + tmp / "in/" + " c.txt");
    EXPECT_EQ(r.code, kit::kUpdateFailed) << r.err;
    // Compared inside EXPECT_TRUE so that a failure does not print the binary contents.
    EXPECT_TRUE(ReadFile(tmp / "z.cab") == bytes);
}

// Members whose data lie under those before them make the folder decode again from its start:
// one small cabinet could have it decoded thousands of times. Decoding is held to what the
// folder and the members hold; members listed out of the data's order cost nothing more.
TEST(Cab32Hostile, OverlappingMembersDoNotDecodeTheFolderOverAndOver) {
    TempDir tmp;
    const std::string big = MakeRandom(200000, 21);
    // late.txt is listed before big.bin, its data lie after it (they come with dup0).
    std::vector<CraftMember> members = {{"late.txt", "", 0x20, 9, 200000}, {"big.bin", big}};
    for (int i = 0; i < 50; ++i)
        members.push_back({"dup" + std::to_string(i), i == 0 ? "after big" : "", 0x20, 1, 199999});
    const std::string cab = CraftCabinet(members);
    WriteFile(tmp / "overlap.cab", cab);
    ::mkdir((tmp / "out").c_str(), 0755);
    auto r = Cab("-x  " + tmp / "overlap.cab" + " " + tmp / "out/" + " *");
    EXPECT_EQ(r.code, kit::kCorruptArchive) << r.err;
    Tree got = TreeContents(tmp / "out");
    // Stops the test here if one is absent, since the at() calls below would throw.
    ASSERT_TRUE(got.count("big.bin") && got.count("late.txt") && got.count("dup0")) << r.err;
    EXPECT_EQ(got.at("big.bin"), big);
    EXPECT_EQ(got.at("late.txt"), "after big");
    EXPECT_EQ(got.at("dup0"), big.substr(199999));
    // Of the 52 members only a few may come out: each further dup would need the folder decoded
    // from its start again, and the limit on decoding ends that early.
    EXPECT_LT(got.size(), 10u);
}

TEST(Cab32Hostile, ExtractionReportsMissingAndWrongInputs) {
    TempDir tmp;
    WriteFile(tmp / "not.cab", "plain text, not a cabinet\n");
    std::string good = CAB_FIXTURES "/test_read_format_cab_1.cab";
    ::mkdir((tmp / "out").c_str(), 0755);
    struct Case {
        std::string line;
        int32_t code;
    };
    for (const auto &c : std::vector<Case>{
             {"-x  " + tmp / "missing.cab" + " " + tmp / "out/" + " *", kit::kArchiveNotFound},
             {"-x  " + tmp / "not.cab" + " " + tmp / "out/" + " *", kit::kNotAnArchive},
             {"-x  " + good + " " + tmp / "nowhere/" + " *", kit::kTargetNotFound},
             {"-x  " + good + " " + tmp / "out/" + " nothing-like-this", kit::kNothingSelected},
         })
        EXPECT_EQ(Cab(c.line).code, c.code) << c.line;
    // The four cases share `out`, so this one check covers them all. A missing target folder must
    // be reported and not created.
    EXPECT_TRUE(ListDir(tmp / "out").empty());
    EXPECT_FALSE(Exists(tmp / "nowhere"));
}

// One bad input fails the whole creation: dir/ok.txt could be stored, but the symlink beside it
// means that no link.cab appears.
TEST(Cab32Hostile, CreationFailuresLeaveNoArchiveAndExistingFilesAsTheyWere) {
    TempDir tmp;
    WriteFile(tmp / "w/a.txt", "a");
    WriteFile(tmp / "w/dir/ok.txt", "ok");
    ASSERT_EQ(symlink("/etc/passwd", (tmp / "w/dir/link").c_str()), 0);
    WriteFile(tmp / "w/other.cab", "a file that only looks like a cabinet by name\n");
    ::mkdir((tmp / "w/emptydir").c_str(), 0755);
    struct Case {
        std::string line, mentions;
        int32_t code;
    };
    const std::string w = tmp / "w/";
    // The archive is named without its extension, and "other" must find the existing other.cab.
    // The empty `mentions` matches any message, so the last case checks only the code.
    for (const auto &c : std::vector<Case>{
             {"-a -r  " + w + "link " + w + " dir/*", "dir/link", kit::kInputNotFound},
             {"-a -r  " + w + "other " + w + " a.txt", "other.cab", kit::kNotAnArchive},
             {"-a -r  " + w + "none " + w + " emptydir/*", "", kit::kNothingSelected},
         }) {
        auto r = Cab(c.line);
        EXPECT_EQ(r.code, c.code) << c.line << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.line << ": " << r.err;
    }
    EXPECT_EQ(ReadFile(tmp / "w/other.cab"), "a file that only looks like a cabinet by name\n");
    auto left = ListDir(tmp / "w");
    std::sort(left.begin(), left.end());
    // The full listing also catches work files left beside the inputs, not just finished cabinets.
    EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "dir", "emptydir", "other.cab"}));
}

// Stands for "the call never ran", so it must differ from every code that `call` can return.
constexpr int32_t kCannotDropRoot = INT32_MIN;

// Runs `call` without root's power to read anything: in a child process as "nobody" when the
// tests run as root. kCannotDropRoot when that child cannot give up root.
int32_t CallUnprivileged(const std::function<int32_t()> &call) {
    if (geteuid() != 0)
        return call();
    int fds[2];
    if (pipe(fds) != 0)
        return kCannotDropRoot;
    // The result travels through a pipe because an exit status keeps only eight bits: 0x205 would
    // arrive as 5. The child leaves by _exit, so it neither runs the remaining tests nor the
    // parent's exit handlers.
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int32_t code = kCannotDropRoot;
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group.
        if (setgid(65534) == 0 && setuid(65534) == 0)
            code = call();
        if (write(fds[1], &code, sizeof code) != sizeof code)
            _exit(1);
        _exit(0);
    }
    // The parent must close its copy of the writing end, or the read below would wait forever if
    // the child died without writing. As it is, the read returns 0 and the code stays
    // kCannotDropRoot.
    close(fds[1]);
    int32_t code = kCannotDropRoot;
    if (read(fds[0], &code, sizeof code) != sizeof code)
        code = kCannotDropRoot;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return code;
}

// Root can read a file of mode 0, so the call has to run as another user. The folders are opened
// to everyone so that secret.txt is the only obstacle, and a failure to write the cabinet cannot
// be mistaken for it.
TEST(Cab32Hostile, UnreadableInputFailsTheWholeCreation) {
    TempDir tmp;
    WriteFile(tmp / "w/a.txt", "a");
    WriteFile(tmp / "w/secret.txt", "s");
    ::chmod(tmp.path().c_str(), 0777);
    ::chmod((tmp / "w").c_str(), 0777);
    ::chmod((tmp / "w/secret.txt").c_str(), 0);
    int32_t code = CallUnprivileged(
        [&] { return Cab("-a -r  " + tmp / "w/x" + " " + tmp / "w/" + " a.txt secret.txt").code; });
    if (code == kCannotDropRoot)
        GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
    EXPECT_EQ(code, kit::kInputNotFound);
    EXPECT_FALSE(Exists(tmp / "w/x.cab"));
    // Just the two inputs remain, so a.txt, which was readable, did not lead to a partial cabinet
    // or a leftover work file.
    EXPECT_EQ(ListDir(tmp / "w").size(), 2u);
}

} // namespace
