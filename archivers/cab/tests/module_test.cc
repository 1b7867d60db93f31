// The cabinet module: what it writes must be read exactly by cabextract, bsdtar and unar/lsar;
// updates keep and replace members; failures leave nothing behind.
#include "cab_cabinet.h"
#include "cab_reader.h"
#include "craft.h"
#include "kit_le.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace brenvik::cab;
using cabtest::TempDir;

namespace {

using Tree = std::map<std::string, std::string>;

// What a call of the module ended with: its code (0 when it returned) and message.
struct Outcome {
    int32_t code = kit::kOk;
    std::string message;
    explicit operator bool() const { return code == kit::kOk; }
};
Outcome Try(const std::function<void()> &step) {
    try {
        step();
    } catch (const kit::KitError &e) {
        return {e.code(), e.what()};
    }
    return {};
}

void MakeTree(const std::string &root, const Tree &tree) {
    for (const auto &[rel, bytes] : tree)
        cabtest::WriteFile(root + "/" + rel, bytes);
}

std::vector<Member> Collect(const std::string &base, const std::vector<std::string> &entries) {
    std::vector<std::string> problems;
    auto out = MembersFrom(kit::CollectPackItems(base + "/", entries, true), problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    return out;
}

// BRENVIK_THREADS for the scope: the thread count the writer uses.
class Threads {
public:
    explicit Threads(unsigned n) { setenv("BRENVIK_THREADS", std::to_string(n).c_str(), 1); }
    ~Threads() { unsetenv("BRENVIK_THREADS"); }
};

// Extracts `cab` with each independent tool and returns what it wrote, by tool.
std::map<std::string, Tree> ExtractWithTools(const std::string &cab, const TempDir &tmp) {
    std::map<std::string, Tree> out;
    struct Tool {
        std::string name;
        std::vector<std::string> test, extract;
    };
    const std::string dir = tmp / "x";
    const std::vector<Tool> tools = {
        {"cabextract", {"cabextract", "-q", "-t", cab}, {"cabextract", "-q", "-d", dir + "1", cab}},
        {"bsdtar", {"bsdtar", "-tf", cab}, {"bsdtar", "-xf", cab, "-C", dir + "2"}},
        {"unar", {"lsar", "-t", cab}, {"unar", "-q", "-D", "-o", dir + "3", cab}},
        {"gcab", {"gcab", "-t", cab}, {"gcab", "-x", "-C", dir + "4", cab}},
    };
    int n = 0;
    for (const auto &t : tools) {
        ++n;
        auto test = cabtest::Run(t.test);
        EXPECT_EQ(test.status, 0) << t.name << " test: " << test.out;
        ::mkdir((dir + std::to_string(n)).c_str(), 0755);
        auto x = cabtest::Run(t.extract);
        EXPECT_EQ(x.status, 0) << t.name << " extract: " << x.out;
        out[t.name] = cabtest::TreeContents(dir + std::to_string(n));
    }
    return out;
}

// What our own reader gives for each member of `cab`.
Tree ReadBack(const std::string &cab) {
    Tree out;
    CabinetReader reader(cab);
    kit::Member m;
    while (reader.Next(m)) {
        std::string data;
        char buf[1 << 16];
        for (size_t n; (n = reader.Read(buf, sizeof buf)) > 0;)
            data.append(buf, n);
        out[m.name] = data;
    }
    return out;
}

Tree VariedTree() {
    std::string text;
    for (int i = 0; i < 6000; ++i)
        text += "line " + std::to_string(i) + " of some text\n";
    std::string mixed = cabtest::MakeRandom(1 << 20, 7) + text + std::string(1 << 20, 'z');
    return {
        {"text.txt", text},
        {"random.bin", cabtest::MakeRandom(300000, 1)},
        {"empty", ""},
        {"one", "x"},
        {"日本語.txt", "日本語の中身\n"},
        {"docs/.hidden", "hidden\n"},
        {"docs/mixed.bin", mixed},
        {"docs/表/漢字.txt", "kanji\n"},
        {"docs/a/b/c/d/e/f/g/deep.txt", "deep\n"},
    };
}

TEST(CabModule, WrittenCabinetIsReadExactlyByCabextractBsdtarAndUnar) {
    TempDir tmp;
    Tree tree = VariedTree();
    MakeTree(tmp / "in", tree);
    auto members =
        Collect(tmp / "in", {"text.txt", "random.bin", "empty", "one", "日本語.txt", "docs"});
    std::string cab = tmp / "out.cab";
    Outcome r = Try([&] { WriteCabinet(cab, members); });
    ASSERT_TRUE(r) << r.message;
    for (const auto &[tool, got] : ExtractWithTools(cab, tmp))
        EXPECT_EQ(got, tree) << tool;
}

// The folder's data blocks are cut the same way and coded alike whatever the thread count, so
// the bytes are the same; each block refers back into the one before it, which every reader
// must follow, and stays within the sizes readers accept.
TEST(CabModule, SameBytesWhateverTheThreadCountAndEveryReaderAgrees) {
    TempDir tmp;
    Tree tree = VariedTree();
    std::string words;
    for (int i = 0; words.size() < (3u << 20); ++i)
        words += "member " + std::to_string(i % 977) + " says hello to block " +
                 std::to_string(i / 1000) + "\n";
    tree["big/mixed.bin"] = words + cabtest::MakeRandom(2 << 20, 9) + words.substr(0, 1 << 20);
    for (int i = 0; i < 300; ++i)
        tree["many/f" + std::to_string(i) + ".txt"] =
            std::string(i % 7 == 0 ? 0 : i * 13, static_cast<char>('a' + i % 26));
    tree["many/空のファイル"] = "";
    MakeTree(tmp / "in", tree);
    auto members = Collect(tmp / "in", {"text.txt", "random.bin", "empty", "one", "日本語.txt",
                                        "docs", "big", "many"});
    std::map<unsigned, std::string> bytes;
    for (unsigned threads : {1u, 2u, 8u}) {
        Threads forced(threads);
        std::string cab = tmp / ("t" + std::to_string(threads) + ".cab");
        Outcome r = Try([&] { WriteCabinet(cab, members); });
        ASSERT_TRUE(r) << r.message;
        bytes[threads] = cabtest::ReadFile(cab);
    }
    EXPECT_TRUE(bytes[1] == bytes[2]);
    EXPECT_TRUE(bytes[1] == bytes[8]);
    for (const auto &[tool, got] : ExtractWithTools(tmp / "t8.cab", tmp))
        EXPECT_EQ(got, tree) << tool;

    // CFDATA records: at most 32 KiB of data each, coded in at most 32 KiB + 12 bytes ("CK"
    // and a stored block where deflate would expand the random part).
    const std::string &b = bytes[8];
    std::size_t at = kit::Le32(b, 36), plain = 0, stored = 0;
    const unsigned blocks = kit::Le16(b, 40);
    for (unsigned i = 0; i < blocks; ++i) {
        const std::size_t coded = kit::Le16(b, at + 4), size = kit::Le16(b, at + 6);
        EXPECT_LE(size, 32768u);
        EXPECT_LE(coded, 32768u + 12);
        EXPECT_EQ(b.compare(at + 8, 2, "CK"), 0);
        stored += (b[at + 10] & 0x07) == 0x01; // final stored block
        plain += size;
        at += 8 + coded;
    }
    EXPECT_EQ(at, b.size());
    std::size_t total = 0;
    for (const auto &[name, data] : tree)
        total += data.size();
    EXPECT_EQ(plain, total);
    EXPECT_GE(stored, 64u); // the 2 MiB of random data at least
}

TEST(CabModule, NamesUseBackslashesAndOnlyNonAsciiNamesCarryTheUtf8Attribute) {
    TempDir tmp;
    MakeTree(tmp / "in", {{"plain.txt", "a"}, {"d/sub/x.txt", "b"}, {"d/日本/語.txt", "c"}});
    ASSERT_TRUE(Try([&] { WriteCabinet(tmp / "o.cab", Collect(tmp / "in", {"plain.txt", "d"})); }));
    std::map<std::string, std::uint16_t> attrs;
    for (const auto &m : cabtest::RawMembers(tmp / "o.cab"))
        attrs[m.name] = m.attributes;
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs.at("plain.txt") & 0x80, 0);
    EXPECT_EQ(attrs.at("d\\sub\\x.txt") & 0x80, 0);
    EXPECT_EQ(attrs.at("d\\日本\\語.txt") & 0x80, 0x80);
}

TEST(CabModule, UpdateKeepsMembersReplacesSameNamedOnesAndKeepsTheirDates) {
    TempDir tmp;
    // A kept member of many blocks, with other members' data before and after it.
    const std::string big =
        cabtest::MakeRandom(100000, 5) + std::string(200000, 'q') + cabtest::MakeRandom(100000, 6);
    MakeTree(tmp / "in", {{"a.txt", "old a"}, {"dir/b.txt", "old b"}, {"dir/big.bin", big}});
    std::string cab = tmp / "u.cab";
    ASSERT_TRUE(Try([&] { CreateOrUpdate(cab, Collect(tmp / "in", {"a.txt", "dir"})); }));
    auto before = cabtest::RawMembers(cab);

    TempDir tmp2;
    MakeTree(tmp2 / "in", {{"a.txt", "new a, longer"}, {"c.txt", "c"}});
    Outcome r = Try([&] { CreateOrUpdate(cab, Collect(tmp2 / "in", {"a.txt", "c.txt"})); });
    ASSERT_TRUE(r) << r.message;
    Tree want = {
        {"a.txt", "new a, longer"}, {"dir/b.txt", "old b"}, {"dir/big.bin", big}, {"c.txt", "c"}};
    for (const auto &[tool, got] : ExtractWithTools(cab, tmp2))
        EXPECT_EQ(got, want) << tool;

    auto after = cabtest::RawMembers(cab);
    auto find = [](const std::vector<cabtest::RawMember> &v, const std::string &n) {
        return *std::find_if(v.begin(), v.end(), [&](auto &m) { return m.name == n; });
    };
    EXPECT_EQ(find(after, "dir\\b.txt").date_time, find(before, "dir\\b.txt").date_time);
    // Nothing of the update is left: only the cabinet and the input folder remain.
    auto left = cabtest::ListDir(tmp.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in", "u.cab"}));
}

// Where the file system has no unnamed files, the old members and the new cabinet go through
// hidden files, and still nothing of them is left.
TEST(CabModule, UpdateWorksWithoutUnnamedFiles) {
    kit::UseUnnamedFiles(false);
    TempDir tmp;
    const std::string big = cabtest::MakeRandom(300000, 8);
    MakeTree(tmp / "in", {{"a.txt", "old a"}, {"big.bin", big}});
    const std::string cab = tmp / "u.cab";
    Outcome r = Try([&] { CreateOrUpdate(cab, Collect(tmp / "in", {"a.txt", "big.bin"})); });
    ASSERT_TRUE(r) << r.message;
    TempDir tmp2;
    MakeTree(tmp2 / "in", {{"a.txt", "new a"}, {"c.txt", "c"}});
    r = Try([&] { CreateOrUpdate(cab, Collect(tmp2 / "in", {"a.txt", "c.txt"})); });
    kit::UseUnnamedFiles(true);
    ASSERT_TRUE(r) << r.message;
    for (const auto &[tool, got] : ExtractWithTools(cab, tmp2))
        EXPECT_EQ(got, (Tree{{"a.txt", "new a"}, {"big.bin", big}, {"c.txt", "c"}})) << tool;
    auto left = cabtest::ListDir(tmp.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in", "u.cab"}));
}

TEST(CabModule, UpdatesCabinetsOfOtherToolsReadingCp932Names) {
    TempDir tmp;
    std::string cab = tmp / "jp.cab";
    cabtest::WriteFile(cab,
                       cabtest::ReadFile(CAB_FIXTURES "/test_read_format_cab_filename_cp932.cab"));
    MakeTree(tmp / "in", {{"new.txt", "new"}});
    Outcome r = Try([&] { CreateOrUpdate(cab, Collect(tmp / "in", {"new.txt"})); });
    ASSERT_TRUE(r) << r.message;
    auto got = ExtractWithTools(cab, tmp);
    for (const auto &[tool, tree] : got) {
        EXPECT_EQ(tree.size(), 3u) << tool;
        EXPECT_TRUE(tree.count("表だよ/漢字.txt")) << tool;
        EXPECT_TRUE(tree.count("表だよ/一覧表.txt")) << tool;
        EXPECT_EQ(tree.count("new.txt") ? tree.at("new.txt") : "", "new") << tool;
    }
}

TEST(CabModule, RefusesWhatACabinetCannotHoldAndNamesIt) {
    TempDir tmp;
    MakeTree(tmp / "in", {{"dir/ok.txt", "ok"}, {"dir/back\\slash", "x"}});
    ASSERT_EQ(symlink("/etc/passwd", (tmp / "in/dir/link").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp / "in/dir/fifo").c_str(), 0600), 0);
    cabtest::WriteFile(tmp / "in/dir/bad\xff.txt", "x");
    std::vector<std::string> problems;
    auto out = MembersFrom(kit::CollectPackItems(tmp / "in/", {"dir/*"}, true), problems);
    std::string all;
    for (auto &p : problems)
        all += p + "\n";
    for (const char *mention : {"dir/link: a symlink", "dir/fifo: a special file",
                                "slash: a backslash", "bad\xff.txt: the name is not valid"})
        EXPECT_NE(all.find(mention), std::string::npos) << mention << " in:\n" << all;
    EXPECT_EQ(problems.size(), 4u) << all;
    // A symlink is never followed: the folder gives just its one regular file.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "dir\\ok.txt");
}

TEST(CabModule, FailuresLeaveNoArchiveAndAnExistingFileUntouched) {
    TempDir tmp;
    MakeTree(tmp / "in", {{"a.txt", "a"}});
    auto members = Collect(tmp / "in", {"a.txt"});
    const std::string not_cab = "this is not a cabinet, just a file named like one\n";
    cabtest::WriteFile(tmp / "out/x.cab", not_cab);
    std::string good = tmp / "out/good.cab";
    ASSERT_TRUE(Try([&] { WriteCabinet(good, members); }));
    std::string good_bytes = cabtest::ReadFile(good);
    std::string broken = good_bytes;
    for (size_t i = broken.size() - 4; i < broken.size(); ++i)
        broken[i] ^= 0x5A;
    cabtest::WriteFile(tmp / "out/cut.cab", broken);
    std::string cut_bytes = cabtest::ReadFile(tmp / "out/cut.cab");

    EXPECT_EQ(Try([&] { CreateOrUpdate(tmp / "out/x.cab", members); }).code, kit::kNotAnArchive);
    EXPECT_EQ(cabtest::ReadFile(tmp / "out/x.cab"), not_cab);
    EXPECT_EQ(Try([&] { CreateOrUpdate(tmp / "out/cut.cab", members); }).code, kit::kUpdateFailed);
    EXPECT_EQ(cabtest::ReadFile(tmp / "out/cut.cab"), cut_bytes);
    EXPECT_EQ(Try([&] { WriteCabinet(tmp / "nowhere/y.cab", members); }).code,
              kit::kTargetNotFound);
    EXPECT_FALSE(cabtest::Exists(tmp / "nowhere"));
    // An input gone between listing and writing fails the whole write.
    std::vector<Member> gone = members;
    gone.push_back({"gone.txt", tmp / "in/gone.txt", {}, false, false});
    EXPECT_EQ(Try([&] { CreateOrUpdate(good, gone); }).code, kit::kInputNotFound);
    EXPECT_EQ(cabtest::ReadFile(good), good_bytes);

    auto left = cabtest::ListDir(tmp / "out");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cut.cab", "good.cab", "x.cab"}));
}

TEST(CabModule, RefusesWhatExceedsTheFormatBeforeWritingAnything) {
    TempDir tmp;
    // Sparse files: their size is what counts, nothing is read.
    auto sparse = [&](const std::string &name, off_t size) {
        std::string p = tmp / name;
        cabtest::WriteFile(p, "");
        EXPECT_EQ(truncate(p.c_str(), size), 0);
        return Member{name, p, {}, false, false};
    };
    std::string cab = tmp / "big.cab";
    Outcome r = Try([&] { WriteCabinet(cab, {sparse("huge", off_t(1) << 32)}); });
    EXPECT_EQ(r.code, kit::kUnsupportedCommand) << r.message;
    // A member lies in one folder of at most 65535 blocks of 32 KiB.
    r = Try([&] { WriteCabinet(cab, {sparse("h1", 1), sparse("h2", 65535 * 32768 + 1)}); });
    EXPECT_EQ(r.code, kit::kUnsupportedCommand) << r.message;
    EXPECT_NE(r.message.find(tmp / "h2" + ": 2147450881 bytes; a cabinet holds a file of at most "
                                          "2147450880 bytes"),
              std::string::npos)
        << r.message;
    r = Try([&] {
        WriteCabinet(cab, {sparse("small", 1),
                           Member{std::string(256, 'n'), tmp / "small", {}, false, false}});
    });
    EXPECT_EQ(r.code, kit::kUnsupportedCommand) << r.message;
    EXPECT_EQ(cabtest::ListDir(tmp.path()).size(), 4u); // the four inputs, no cabinet
}

// Folders are filled in member order and a member that would not fit in what is left of the
// current one starts the next: with two blocks (64 KiB) to a folder, the cut at the edges.
TEST(CabModule, AMemberThatDoesNotFitStartsANewFolderAndEveryReaderFollows) {
    constexpr std::size_t kFolder = std::size_t{2} * 32768;
    struct Case {
        const char *what;
        std::vector<std::size_t> sizes;
        std::vector<std::uint16_t> folders; // by member; empty: refused
    };
    const std::vector<Case> cases = {
        {"exactly full", {40000, kFolder - 40000}, {0, 0}},
        {"one byte over", {40000, kFolder - 40000 + 1}, {0, 1}},
        {"an empty member stays in a full folder", {kFolder, 0, 1}, {0, 0, 1}},
        {"fits only in a folder of its own", {10, kFolder, 10}, {0, 1, 2}},
        {"many folders", {50000, 50000, 50000, 3, 40000, 30000}, {0, 1, 2, 2, 3, 4}},
        {"too large for any folder", {10, kFolder + 1}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        Tree tree;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            names.push_back("m" + std::to_string(i));
            // Half random (stored blocks), half text (deflated, referring back).
            std::string data = cabtest::MakeRandom(c.sizes[i] / 2, static_cast<unsigned>(i));
            while (data.size() < c.sizes[i])
                data += "member " + std::to_string(i) + " line " + std::to_string(data.size());
            data.resize(c.sizes[i]);
            tree[names.back()] = data;
        }
        MakeTree(tmp / "in", tree);
        auto members = Collect(tmp / "in", names);
        std::map<unsigned, std::string> bytes;
        for (unsigned threads : {1u, 8u}) {
            Threads forced(threads);
            const std::string cab = tmp / ("t" + std::to_string(threads) + ".cab");
            Outcome r = Try([&] { WriteCabinet(cab, members, WriteLimits{2}); });
            if (c.folders.empty()) {
                EXPECT_EQ(r.code, kit::kUnsupportedCommand) << r.message;
                EXPECT_NE(r.message.find(tmp / "in/m1: 65537 bytes; a cabinet holds a file of "
                                               "at most 65536 bytes"),
                          std::string::npos)
                    << r.message;
                EXPECT_FALSE(cabtest::Exists(cab));
                continue;
            }
            ASSERT_TRUE(r) << r.message;
            bytes[threads] = cabtest::ReadFile(cab);
        }
        if (c.folders.empty())
            continue;
        EXPECT_TRUE(bytes[1] == bytes[8]);
        const std::string cab = tmp / "t8.cab";

        // Each folder holds its members' data from offset 0, in as many blocks as that takes,
        // and its blocks end where the next folder's begin.
        auto raw = cabtest::RawMembers(cab);
        auto folders = cabtest::RawFolders(cab);
        ASSERT_EQ(raw.size(), c.sizes.size());
        ASSERT_EQ(folders.size(), std::size_t{c.folders.back()} + 1u);
        std::vector<std::size_t> held(folders.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            EXPECT_EQ(raw[i].folder, c.folders[i]) << i;
            EXPECT_EQ(raw[i].offset, held[raw[i].folder]) << i;
            held[raw[i].folder] += c.sizes[i];
        }
        const std::string &b = bytes[8];
        for (std::size_t k = 0; k < folders.size(); ++k) {
            EXPECT_EQ(folders[k].method, 1); // MSZIP
            EXPECT_EQ(folders[k].blocks, (held[k] + 32767) / 32768) << k;
            std::size_t at = folders[k].start;
            for (unsigned i = 0; i < folders[k].blocks; ++i)
                at += 8 + kit::Le16(b, at + 4);
            EXPECT_EQ(at, k + 1 < folders.size() ? folders[k + 1].start : b.size()) << k;
        }
        for (const auto &[tool, got] : ExtractWithTools(cab, tmp))
            EXPECT_EQ(got, tree) << tool;
        auto seven = cabtest::Run({"7zz", "t", cab});
        EXPECT_EQ(seven.status, 0) << seven.out;
        EXPECT_EQ(ReadBack(cab), tree);
    }
}

// How much the coded data take is known only as they are written: a cabinet that would pass
// its size limit fails then, and leaves nothing behind.
TEST(CabModule, ACabinetThatWouldPassItsSizeLimitIsRefusedAndNothingIsLeft) {
    TempDir tmp;
    MakeTree(tmp / "in", {{"a.bin", cabtest::MakeRandom(100000, 4)}, {"b.txt", "b"}});
    auto members = Collect(tmp / "in", {"a.bin", "b.txt"});
    ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
    for (std::uint64_t limit : {std::uint64_t{60}, std::uint64_t{50000}}) {
        Outcome r = Try([&] {
            WriteCabinet(tmp / "out/x.cab", members, WriteLimits{65535, limit});
        });
        EXPECT_EQ(r.code, kit::kUnsupportedCommand) << r.message;
        EXPECT_NE(
            r.message.find("the cabinet would be larger than " + std::to_string(limit) + " bytes"),
            std::string::npos)
            << r.message;
        EXPECT_TRUE(cabtest::ListDir(tmp / "out").empty());
    }
    // Exactly at the limit is fine.
    ASSERT_TRUE(Try([&] { WriteCabinet(tmp / "out/x.cab", members); }));
    const std::uint64_t size = cabtest::ReadFile(tmp / "out/x.cab").size();
    Outcome r = Try([&] { WriteCabinet(tmp / "out/y.cab", members, WriteLimits{65535, size}); });
    EXPECT_TRUE(r) << r.message;
}

TEST(CabModule, FullDiskLeavesNoPartialArchive) {
    cabtest::SmallFs fs("256k");
    if (!fs.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    TempDir tmp;
    MakeTree(tmp.path(), {{"r.bin", cabtest::MakeRandom(1 << 20, 3)}});
    Threads eight(8); // the disk fills while workers still code blocks
    Outcome r = Try([&] { WriteCabinet(fs.path() + "/full.cab", Collect(tmp.path(), {"r.bin"})); });
    EXPECT_EQ(r.code, kit::kDiskFull) << r.message;
    EXPECT_TRUE(cabtest::ListDir(fs.path()).empty());
}

TEST(CabModule, DecodesNamesAsUtf8WhenValidElseCp932) {
    EXPECT_EQ(DecodeMemberName("dir\\file"), "dir/file");
    EXPECT_EQ(DecodeMemberName("表\\a"), "表/a");
    // 0x95 0x5C is one CP932 character whose trail byte is a backslash.
    EXPECT_EQ(DecodeMemberName("\x95\x5c\\x"), "表/x");
    EXPECT_EQ(DecodeMemberName("\x80\xff"), std::nullopt);
}

} // namespace
