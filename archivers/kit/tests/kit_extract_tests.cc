// The kit's extraction rules over a reader of our own (no libarchive), in real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "archiver_kit.h"
#include "archiver_test_kit.h"
#include "deep_folders.h"

using archtest::ListTree;
using archtest::ReadFile;
using archtest::TempDir;
using archtest::WriteFile;

namespace {

// Members with their data in memory; `failAt` makes Read throw a data error once that many
// bytes were delivered.
struct Fake {
    kit::Member m;
    std::string data;
    // When unset, the member ends normally at the end of its data, where Read returns 0.
    std::optional<size_t> failAt;
};

// Plays the part of an archive held in memory: Next steps to a member and hands out its
// description, Read then serves that member's bytes. Read is valid once Next has returned true,
// because before that at_ points at no member.
class FakeReader : public kit::MemberReader {
public:
    explicit FakeReader(std::vector<Fake> members) : members_(std::move(members)) {}
    bool Next(kit::Member &m) override {
        // at_ starts at the largest size_t, so the first increment wraps it to 0 and the first
        // member comes out first. An empty list gives false at once.
        if (++at_ >= members_.size())
            return false;
        m = members_[at_].m;
        // Starts the new member's data at its beginning, even when the caller left the previous
        // member unread or stopped partway through it.
        pos_ = 0;
        return true;
    }
    size_t Read(char *buf, size_t n) override {
        const Fake &f = members_[at_];
        // With failAt set, the data is cut off there and the error comes one call later. For 12
        // bytes and failAt 5, the first large Read returns 5 bytes and the next one throws, so the
        // caller has already taken part of the data when it learns of the damage.
        size_t end = f.failAt.value_or(f.data.size());
        if (f.failAt && pos_ >= end)
            throw kit::KitError(kit::kCorruptArchive, "CRC error");
        size_t c = std::min(n, end - pos_);
        std::memcpy(buf, f.data.data() + pos_, c);
        pos_ += c;
        return c;
    }

private:
    std::vector<Fake> members_;
    size_t at_ = static_cast<size_t>(-1);
    size_t pos_ = 0;
};

// The declared size follows the data unless one is passed, which is how a test makes the two
// disagree: File("short.txt", "12345", 10) declares 10 bytes and delivers 5, File("long.txt",
// "12345", 2) declares 2 and delivers 5.
Fake File(const std::string &name, const std::string &data, std::optional<uint64_t> size = {}) {
    Fake f;
    f.m.name = name;
    f.m.size = size ? size : std::optional<uint64_t>(data.size());
    f.m.mode = 0644;
    f.data = data;
    return f;
}

// Makes a member without data: its size is left as Member sets it, and a Read on it returns 0
// straight away.
Fake Typed(const std::string &name, kit::MemberType type, const std::string &target = "") {
    Fake f;
    f.m.name = name;
    f.m.type = type;
    f.m.linkTarget = target;
    f.m.mode = type == kit::MemberType::kFolder ? 0755 : 0777;
    return f;
}

const std::string kBig(3 << 20, 'b'); // larger than one buffer: written through a temporary file

struct Outcome {
    int32_t code;
    std::string messages;
};

// Runs one extraction with its own reader and reporter, so calls in one test share nothing but the
// folder. The code comes from the reporter when the call returns and from the exception when it
// throws; the messages are returned in both cases, since the reporter lives outside the try.
Outcome Extract(const std::string &base, std::vector<Fake> members,
                std::vector<std::string> patterns = {}) {
    FakeReader reader(std::move(members));
    kit::ExtractRequest req;
    req.archivePath = "fake";
    req.baseDir = base + "/";
    req.patterns = std::move(patterns);
    kit::Reporter rep("kit");
    int32_t code = 0;
    try {
        kit::ExtractMembers(reader, req, rep);
        code = rep.Result();
    } catch (const kit::KitError &e) {
        code = e.code();
    }
    return {code, rep.Messages()};
}

// The literal is in two parts because a \x escape takes in every hex digit that follows: written
// as one, the "ab" of "absent" would become part of the escape. The leading control byte keeps the
// mark apart from the contents the table expects.
constexpr const char *kAbsent = "\x01"
                                "absent";

} // namespace

// Each rule of the kit, for a reader that is not libarchive: what lands in the folder (path ->
// content, or absent), and the call's code. Damaged or refused members leave nothing behind,
// not even a hidden temporary file, and the members after them are still extracted.
TEST(KitExtract, EveryRuleHoldsForAnyReader) {
    using T = kit::MemberType;
    auto undecoded = File("bad\x82name", "x");
    undecoded.m.nameDecoded = false;
    auto encrypted = File("secret.txt", "s");
    encrypted.m.problem = kit::kEncrypted;
    encrypted.m.problemText = "encrypted";
    auto failing = File("crc.txt", "partial data", 12);
    failing.failAt = 5;
    auto failingBig = File("crcbig.bin", kBig);
    failingBig.failAt = 2 << 20;
    struct Case {
        const char *what;
        std::vector<Fake> members;
        int32_t code;
        std::map<std::string, std::string> expect;
    } cases[] = {
        {"plain files and folders",
         {Typed("d", T::kFolder), File("d/a.txt", "alpha"), File("big.bin", kBig)},
         0,
         {{"d/a.txt", "alpha"}, {"big.bin", kBig}}},
        {"name in no known encoding",
         {undecoded, File("ok", "1")},
         kit::kMemberRefused,
         {{"ok", "1"}}},
        {"climbing name",
         {File("../out.txt", "x"), File("ok", "1")},
         kit::kMemberRefused,
         {{"ok", "1"}}},
        {"absolute name", {File("/tmp/abs.txt", "x")}, kit::kMemberRefused, {}},
        // The system's calls end a name at a NUL: "..\0" would be opened as "..".
        {"NUL inside a name",
         {File(std::string("..\0/out.txt", 11), "x"), File("ok", "1")},
         kit::kMemberRefused,
         {{"ok", "1"}}},
        {"NUL inside a link target",
         {Typed("up", T::kSymlink, std::string("..\0", 3)), File("ok", "1")},
         kit::kMemberRefused,
         {{"up", kAbsent}, {"ok", "1"}}},
        {"device",
         {Typed("dev", T::kOther), File("ok", "1")},
         kit::kMemberRefused,
         {{"dev", kAbsent}, {"ok", "1"}}},
        {"duplicate",
         {File("a", "first"), File("a", "second")},
         kit::kMemberRefused,
         {{"a", "first"}}},
        {"link out of the folder",
         {Typed("l", T::kSymlink, "../../etc/passwd")},
         kit::kMemberRefused,
         {{"l", kAbsent}}},
        {"hard link to nothing extracted here",
         {Typed("h", T::kHardlink, "etc/passwd")},
         kit::kMemberRefused,
         {{"h", kAbsent}}},
        {"hard link to a member",
         {File("a", "same"), Typed("h", T::kHardlink, "a")},
         0,
         {{"a", "same"}, {"h", "same"}}},
        {"encrypted member",
         {encrypted, File("ok", "1")},
         kit::kEncrypted,
         {{"secret.txt", kAbsent}, {"ok", "1"}}},
        {"data shorter than declared",
         {File("short.txt", "12345", 10), File("ok", "1")},
         kit::kCorruptArchive,
         {{"short.txt", kAbsent}, {"ok", "1"}}},
        {"data longer than declared",
         {File("long.txt", "12345", 2), File("ok", "1")},
         kit::kCorruptArchive,
         {{"long.txt", kAbsent}, {"ok", "1"}}},
        {"large data shorter than declared",
         {File("short.bin", kBig, kBig.size() + 1)},
         kit::kCorruptArchive,
         {{"short.bin", kAbsent}}},
        {"data error",
         {failing, File("ok", "1")},
         kit::kCorruptArchive,
         {{"crc.txt", kAbsent}, {"ok", "1"}}},
        {"data error in a large member",
         {failingBig, File("ok", "1")},
         kit::kCorruptArchive,
         {{"crcbig.bin", kAbsent}, {"ok", "1"}}},
    };
    for (auto &c : cases) {
        TempDir t("kit rules");
        std::string base = t / "x";
        std::filesystem::create_directories(base);
        Outcome o = Extract(base, c.members);
        EXPECT_EQ(o.code, c.code) << c.what << "\n" << o.messages;
        for (auto &[path, content] : c.expect) {
            if (content == kAbsent)
                EXPECT_FALSE(std::filesystem::exists(base + "/" + path)) << c.what << " " << path;
            else
                EXPECT_EQ(ReadFile(base + "/" + path), content) << c.what << " " << path;
        }
        for (const std::string &n : ListTree(base))
            EXPECT_TRUE(n.find("/.") == std::string::npos && n[0] != '.')
                << c.what << ": left " << n;
        EXPECT_FALSE(std::filesystem::exists(t / "out.txt")) << c.what;
    }
}

// What is there already stays: an existing file is not replaced (small or large member), and
// a link the user made is never written through, however it is reached.
TEST(KitExtract, ExistingFilesAndLinksStayAsTheyAre) {
    TempDir t("kit exists");
    std::string base = t / "x", outside = t / "outside";
    WriteFile(base + "/keep.txt", "mine");
    WriteFile(base + "/keep.bin", "mine too");
    std::filesystem::create_directories(outside);
    // Two kinds of link are laid out: "lnk" leads to a folder outside the target, and "flink" to a
    // file inside it. Writing through the first would fill `outside`, writing through the second
    // would change keep.txt, and both places are checked below.
    symlink(outside.c_str(), (base + "/lnk").c_str());
    symlink("keep.txt", (base + "/flink").c_str());
    Outcome o = Extract(base, {File("keep.txt", "theirs"), File("keep.bin", kBig),
                               File("lnk/evil.txt", "x"), File("flink", "x"),
                               Typed("lnk", kit::MemberType::kFolder), File("new.txt", "n")});
    // Several members fail here for different reasons, but a call has one code. It is that of the
    // existing files, so the refusal of lnk/evil.txt has to be looked for in the messages.
    EXPECT_EQ(o.code, kit::kMemberExists) << o.messages;
    EXPECT_NE(o.messages.find("refused lnk/evil.txt"), std::string::npos) << o.messages;
    EXPECT_EQ(ReadFile(base + "/keep.txt"), "mine");
    EXPECT_EQ(ReadFile(base + "/keep.bin"), "mine too");
    // Reads the link's own text without following it, which shows that it is still a link and
    // still has its old target.
    EXPECT_EQ(std::filesystem::read_symlink(base + "/flink"), "keep.txt");
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_EQ(ReadFile(base + "/new.txt"), "n");
}

// Modes under the umask without setuid/setgid/sticky, folders at least 0700 (set after their
// contents), times restored, for files, large files, folders and links.
TEST(KitExtract, ModesAndTimes) {
    TempDir t("kit modes");
    std::string base = t / "x";
    std::filesystem::create_directories(base);
    auto suid = File("suid", "s");
    // Setuid and setgid plus all permissions. The 0755 expected below is 0777 with the usual umask
    // of 022 taken away, so the test relies on being run under that umask.
    suid.m.mode = 06777;
    auto big = File("big.bin", kBig);
    big.m.mode = 0600;
    auto dir = Typed("ro", kit::MemberType::kFolder);
    // A folder its owner may not write to. The expected mode is 0555 with 0700 added, which is
    // 0755.
    dir.m.mode = 0555;
    auto link = Typed("l", kit::MemberType::kSymlink, "suid");
    for (Fake *f : {&suid, &big, &dir, &link}) {
        f->m.mtime = {1000000000, 0, true};
        f->m.atime = {1000000100, 0, true};
    }
    // Comes after its folder in the archive. Creating it updates the folder's modification time,
    // so the folder's time can match below only if it is set once the contents are in place.
    auto inner = File("ro/in.txt", "i");
    auto dos = File("dos.txt", "d");
    // Without a Unix mode the permissions have to come from the DOS attributes; the read-only bit
    // leaves no write permission for anyone, hence 0444 below.
    dos.m.mode.reset();
    dos.m.dosAttributes = 0x21; // read-only, archive
    Outcome o = Extract(base, {suid, big, dir, inner, link, dos});
    ASSERT_EQ(o.code, 0) << o.messages;
    struct stat st;
    ASSERT_EQ(stat((base + "/suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000100);
    ASSERT_EQ(stat((base + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    ASSERT_EQ(stat((base + "/ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // lstat looks at the link itself. stat would follow it to "suid", which has the same time, and
    // the check would pass even if the link's own time had not been set.
    ASSERT_EQ(lstat((base + "/l").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    ASSERT_EQ(stat((base + "/dos.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A large member is unnamed until complete where the file system allows, so that nothing of it
// stays however the process ends; a hidden file where it does not. Either way it lands whole
// under its name, never over an existing file, and damage leaves nothing.
TEST(KitExtract, LargeMembersAppearOnlyWhenComplete) {
    for (bool unnamed : {true, false}) {
        kit::UseUnnamedFiles(unnamed);
        const std::string how = unnamed ? "unnamed" : "named";
        TempDir t("kit large");
        std::string base = t / "x";
        WriteFile(base + "/keep.bin", "mine");
        std::vector<std::string> during;
        class Looking : public FakeReader {
        public:
            Looking(std::vector<Fake> m, std::function<void()> look)
                : FakeReader(std::move(m)), look_(std::move(look)) {}
            size_t Read(char *buf, size_t n) override {
                if (++reads_ == 3) // big.bin is being written by now
                    look_();
                return FakeReader::Read(buf, std::min<size_t>(n, 1 << 20));
            }

        private:
            std::function<void()> look_;
            int reads_ = 0;
        } reader({File("big.bin", kBig), File("keep.bin", kBig)}, [&] { during = ListTree(base); });
        kit::ExtractRequest req;
        req.baseDir = base + "/";
        kit::Reporter rep("kit");
        kit::ExtractMembers(reader, req, rep);
        EXPECT_EQ(rep.Result(), kit::kMemberExists) << how << rep.Messages();
        if (unnamed) {
            EXPECT_EQ(during, std::vector<std::string>{"keep.bin"}) << how;
        } else {
            ASSERT_EQ(during.size(), 2u) << how;
            EXPECT_EQ(during[0].rfind(".big.bin.", 0), 0u) << how;
        }
        EXPECT_EQ(ListTree(base), (std::vector<std::string>{"big.bin", "keep.bin"})) << how;
        EXPECT_TRUE(ReadFile(base + "/big.bin") == kBig) << how;
        EXPECT_EQ(ReadFile(base + "/keep.bin"), "mine") << how;
        auto failing = File("crcbig.bin", kBig);
        failing.failAt = 2 << 20;
        EXPECT_EQ(Extract(base, {failing}).code, kit::kCorruptArchive) << how;
        EXPECT_EQ(ListTree(base), (std::vector<std::string>{"big.bin", "keep.bin"})) << how;
    }
    kit::UseUnnamedFiles(true);
}

// Long runs of zeros in a large member are left as holes; the content and size are exact.
TEST(KitExtract, RunsOfZerosBecomeHoles) {
    TempDir t("kit holes");
    std::string base = t / "x";
    std::filesystem::create_directories(base);
    // The two files end differently: one in zeros, where the size must come out right although no
    // data is written at the end, the other in three real bytes after the zeros.
    std::string zeros(8 << 20, '\0'), tail = zeros + "end";
    ASSERT_EQ(Extract(base, {File("zeros.bin", zeros), File("tail.bin", tail)}).code, 0);
    for (const auto &[name, data] : {std::pair{"zeros.bin", zeros}, std::pair{"tail.bin", tail}}) {
        struct stat st;
        ASSERT_EQ(stat((base + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), data.size()) << name;
        // st_blocks counts units of 512 bytes whatever the file system's block size. Fewer than 1
        // MiB may be allocated for 8 MiB of content, so the test needs a file system that supports
        // holes.
        EXPECT_LT(st.st_blocks * 512, 1 << 20) << name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of zeros.
        EXPECT_TRUE(ReadFile(base + "/" + name) == data) << name;
    }
}

TEST(KitExtract, SelectionAndNothingSelected) {
    TempDir t("kit select");
    std::string base = t / "x";
    std::filesystem::create_directories(base);
    auto members = [] { return std::vector<Fake>{File("docs/a.txt", "a"), File("b.txt", "b")}; };
    EXPECT_EQ(Extract(base, members(), {"docs/*"}).code, 0);
    EXPECT_EQ(ListTree(base), (std::vector<std::string>{"docs", "docs/a.txt"}));
    EXPECT_EQ(Extract(base, members(), {"none*"}).code, kit::kNothingSelected);
}

// Deeper than PATH_MAX every rule still holds: files land, a damaged member leaves nothing,
// and a user's link at that depth is neither replaced nor written through.
TEST(KitExtract, PathsLongerThanPathMax) {
    TempDir t("kit deep");
    std::string base = t / "x", outside = t / "outside";
    std::filesystem::create_directories(outside);
    std::string deep = archtest::DeepName();
    ASSERT_GT(deep.size(), 4096u);
    // The user's link at the far end, made through folder handles (no path is that long).
    std::filesystem::create_directories(base);
    // Nothing exists below base yet, so the chain of folders is made here as well as opened. The
    // handle stays open to the end of the test, as later checks at this depth use names relative
    // to it.
    int fd = archtest::OpenDeep(base, deep);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(symlinkat(outside.c_str(), fd, "lnk"), 0);
    auto failing = File(deep + "/crc.bin", kBig);
    failing.failAt = 1 << 20;
    // The five members cover one rule each: a good file, a data error after 1 MiB, a name taken by
    // the user's link, a path leading through that link, and data shorter than declared (2 bytes
    // of 5).
    Outcome o = Extract(base, {File(deep + "/ok.txt", "deep"), failing, File(deep + "/lnk", "x"),
                               File(deep + "/lnk/evil", "x"), File(deep + "/short", "12", 5)});
    EXPECT_EQ(o.code, kit::kCorruptArchive) << o.messages;
    EXPECT_NE(o.messages.find("exists, not replaced"), std::string::npos) << o.messages;
    EXPECT_NE(o.messages.find("refused " + deep + "/lnk/evil"), std::string::npos);
    struct stat st;
    // Without AT_SYMLINK_NOFOLLOW this would describe the folder the link points to, and a link
    // replaced by something else could not be told apart.
    EXPECT_EQ(fstatat(fd, "lnk", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    std::vector<std::string> left;
    // The entry for the handle under /proc/self/fd is a short path to the same folder, which lets
    // the ordinary iterator list a place whose full path is too long to open.
    for (auto &e : std::filesystem::directory_iterator(std::filesystem::path("/proc/self/fd") /
                                                       std::to_string(fd)))
        left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"lnk", "ok.txt"}));
    int ok = openat(fd, "ok.txt", O_RDONLY);
    // Zero-filled and larger than the four bytes expected, so the text is terminated for the
    // string comparison.
    char buf[8] = {};
    EXPECT_EQ(read(ok, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "deep");
    close(ok);
    close(fd);
}

// Deeper than the folder handles the kit keeps open: going down, back up and down again still
// finds every folder (and makes no second copy of any).
TEST(KitExtract, TreesDeeperThanTheHandlesKeptOpen) {
    TempDir t("kit handles");
    std::string base = t / "x";
    std::filesystem::create_directories(base);
    // Gives a path of `depth` folders with a closing slash: at(2) is "level0/level1/". The folder
    // at(119) therefore ends in level118 and holds level119 as its child.
    auto at = [](int depth) {
        std::string p;
        for (int i = 0; i < depth; ++i)
            p += "level" + std::to_string(i) + "/";
        return p;
    };
    // Fewer handles than levels, as on a system with a low limit.
    struct rlimit was, low;
    getrlimit(RLIMIT_NOFILE, &was);
    low = was;
    // Lowers the soft limit alone. The hard limit stays as it was, so the old value can be put
    // back without privileges.
    low.rlim_cur = 512;
    setrlimit(RLIMIT_NOFILE, &low);
    // The order matters: each member lies far from the one before it (120 levels, then 30, 121, 1,
    // 119, 1300, 1200), so folders whose handles may have been closed have to be found again. 1300
    // levels cannot all be held open under a limit of 512.
    Outcome o = Extract(base, {File(at(120) + "deep", "1"), File(at(30) + "mid", "2"),
                               File(at(121) + "deeper", "3"), File(at(1) + "top", "4"),
                               File(at(119) + "again", "5"), File(at(1300) + "far", "6"),
                               File(at(1200) + "back", "7")});
    // Restored before the assertion, which returns on failure and would leave the low limit to the
    // tests that follow in this process.
    setrlimit(RLIMIT_NOFILE, &was);
    ASSERT_EQ(o.code, 0) << o.messages;
    int fd = archtest::OpenDeep(base, at(119));
    ASSERT_GE(fd, 0);
    std::vector<std::string> left;
    for (auto &e : std::filesystem::directory_iterator(std::filesystem::path("/proc/self/fd") /
                                                       std::to_string(fd)))
        left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    // Exactly these two names: the file put here on the way back, and the one child folder that
    // the deeper members share.
    EXPECT_EQ(left, (std::vector<std::string>{"again", "level119"}));
    close(fd);
    // This path is over 10000 characters long, so it is opened step by step and the file is
    // checked relative to the handle. The paths at 30 levels (230 characters) and at 1 level can
    // be read directly.
    fd = archtest::OpenDeep(base, at(1200));
    EXPECT_EQ(faccessat(fd, "back", F_OK, 0), 0);
    close(fd);
    EXPECT_EQ(ReadFile(base + "/" + at(30) + "mid"), "2");
    EXPECT_EQ(ReadFile(base + "/" + at(1) + "top"), "4");
}

// Names reach the terminal escaped: no control character or escape sequence gets through.
TEST(KitExtract, MessagesShowControlCharactersEscaped) {
    // Bytes are escaped one at a time as \x and two upper-case hex digits. Valid UTF-8 text stays
    // readable, but C2 9B, which is the control character U+009B, is escaped although its encoding
    // is valid, and so are bytes that form no valid UTF-8. That input is split in two literals
    // because "31" would otherwise be read as part of the hex escape.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain 日本語.txt", "plain 日本語.txt"},
        {"\x1b]0;owned\x07title", "\\x1B]0;owned\\x07title"},
        {"a\rb\nc\x7f", "a\\x0Db\\x0Ac\\x7F"},
        {"csi \xc2\x9b"
         "31m",
         "csi \\xC2\\x9B31m"},
        {"raw \x9b\xff", "raw \\x9B\\xFF"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kit::EscapeForTerminal(c.in), c.out);
        kit::Reporter rep("kit");
        // The raw name goes in and the escaped one comes out, so the reporter does the escaping
        // and its callers need not.
        rep.Note(0, c.in);
        EXPECT_EQ(rep.Messages(), "kit: " + c.out + "\n");
    }
}

// Listing and testing over a reader: one line per member; a damaged member is noted with its
// code and the rest is read.
TEST(KitExtract, ListAndTestMembers) {
    auto failing = File("crc.txt", "partial data", 12);
    failing.failAt = 5;
    // Builds a new list for each reader, since a reader takes its list over and can go through it
    // just once.
    auto members = [&] {
        auto a = File("docs/a.txt", "alpha");
        a.m.mtime = {0, 0, true};
        return std::vector<Fake>{Typed("docs", kit::MemberType::kFolder),
                                 a,
                                 Typed("l", kit::MemberType::kSymlink, "docs/a.txt"),
                                 File("short", "1", 4),
                                 failing,
                                 File("esc\x1b[2J", "e")};
    };
    FakeReader lister(members());
    std::string list = kit::ListMembers(lister);
    // One line for each of the six members, damaged ones included. The count also shows that no
    // name brought a line break of its own.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 6) << list;
    EXPECT_NE(list.find("           5 "), std::string::npos) << list;
    EXPECT_NE(list.find(" docs/\n"), std::string::npos) << list;
    EXPECT_NE(list.find(" l -> docs/a.txt\n"), std::string::npos) << list;
    EXPECT_NE(list.find("esc\\x1B[2J"), std::string::npos) << list;

    FakeReader tester(members());
    // An empty pattern list selects all members. No base folder is set, because testing reads the
    // data and writes nothing.
    kit::ExtractRequest req;
    kit::Reporter rep("kit");
    kit::TestMembers(tester, req, rep);
    EXPECT_EQ(rep.Result(), kit::kCorruptArchive);
    EXPECT_NE(rep.Messages().find("short: 1 bytes of data for a declared size of 4"),
              std::string::npos)
        << rep.Messages();
    EXPECT_NE(rep.Messages().find("crc.txt: CRC error"), std::string::npos);
    // The folder and the link count as tested too. The two errors are "short", with 1 byte of a
    // declared 4, and "crc.txt", whose Read throws after 5 bytes.
    EXPECT_NE(rep.Messages().find("6 members tested, 2 with errors"), std::string::npos);

    FakeReader none(members());
    req.patterns = {"nothing*"};
    // A separate reporter, as the first one still holds the corrupt-archive code and would mix it
    // into this result.
    kit::Reporter rep2("kit");
    kit::TestMembers(none, req, rep2);
    EXPECT_EQ(rep2.Result(), kit::kNothingSelected);
}

namespace {
// Does nothing when called; the test just compares its address with the installed handler.
void Marker(int) {}
} // namespace

// The kit's handlers hold only while it writes: the one installed before is back afterwards.
TEST(KitExtract, SignalHandlersAreRestoredAfterTheCall) {
    struct sigaction mine = {}, seen = {}, old = {};
    mine.sa_handler = Marker;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGTERM, &mine, &old), 0);
    // Read is called from within ExtractMembers, which makes it the place to see which handler is
    // installed during extraction. sigaction with a null second argument asks without changing
    // anything.
    class Peeking : public FakeReader {
    public:
        using FakeReader::FakeReader;
        size_t Read(char *buf, size_t n) override {
            sigaction(SIGTERM, nullptr, &during);
            return FakeReader::Read(buf, n);
        }
        struct sigaction during = {};
    } reader({File("a.txt", "a")});
    TempDir t("kit signals");
    kit::ExtractRequest req;
    req.baseDir = t.path() + "/";
    kit::Reporter rep("kit");
    kit::ExtractMembers(reader, req, rep);
    EXPECT_NE(reader.during.sa_handler, Marker);
    sigaction(SIGTERM, nullptr, &seen);
    EXPECT_EQ(seen.sa_handler, Marker);
    // Puts back what the test runner had, so that later tests do not run with Marker installed.
    sigaction(SIGTERM, &old, nullptr);
}

namespace {
// Global because a signal handler receives nothing but the signal number.
int g_markerFd = -1;
// write may be called from a signal handler, unlike buffered output. The negation before the cast
// counts as a use of the result, which a plain cast to void does not for GCC's unused-result
// warning.
void WriteMarker(int) {
    (void)!write(g_markerFd, "h", 1);
}
} // namespace

// A stop signal in the middle of a large member: the hidden temporary file goes, the handler
// the program had runs too, and the process ends as the signal ends it.
TEST(KitExtract, StopSignalRemovesTheFileBeingWritten) {
    TempDir t("kit stop");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        g_markerFd = fds[1];
        signal(SIGTERM, WriteMarker);
        class Stopping : public FakeReader {
        public:
            using FakeReader::FakeReader;
            size_t Read(char *buf, size_t n) override {
                if (++reads == 5) // big.bin has a temporary file of 2 MiB by now
                    raise(SIGTERM);
                return FakeReader::Read(buf, std::min<size_t>(n, 1 << 20));
            }
            int reads = 0;
        } reader({File("done.txt", "d"), File("big.bin", kBig)});
        kit::ExtractRequest req;
        req.baseDir = t.path() + "/";
        kit::Reporter rep("kit");
        kit::ExtractMembers(reader, req, rep);
        _exit(0);
    }
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    char mark = 0;
    EXPECT_EQ(read(fds[0], &mark, 1), 1);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(ListTree(t.path()), std::vector<std::string>{"done.txt"});
}
