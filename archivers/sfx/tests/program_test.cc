// The five self-extracting forms through the real program: the picker's button, the .run it
// leaves, what happens to the intermediate archive, and the .run run elsewhere by someone
// without brenvik, and dropped back on brenvik.
#include "sfx_test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace brenvik::sfx::testing {
namespace {

using archtest::CompareTrees;
using archtest::MakeRandom;
using archtest::MakeText;
using archtest::Quote;
using archtest::ReadFile;
using archtest::RunTool;
using archtest::WriteFile;

struct Mode {
    const char *button;
    const char *ending; // of the intermediate archive
    bool kept;          // the intermediate archive stays
    bool emptyFolders;  // the format keeps empty folders
};

const Mode kModes[] = {
    {"EXE(LZH)", "lzh", false, true},  {"EXE(ZIP)", "zip", true, true},
    {"EXE(CAB)", "cab", false, false}, {"EXE(GZA)", "gza", false, true},
    {"EXE(BZA)", "bza", false, true},
};

// docs/ with Japanese names, a folder, an empty file, an empty folder and a large member.
void MakeDocs(const std::string &dir) {
    fs::create_directories(dir + "/docs/sub/深い");
    fs::create_directories(dir + "/docs/空のフォルダ");
    WriteFile(dir + "/docs/日本語の名前.txt", MakeText(20000, 1));
    WriteFile(dir + "/docs/sub/empty", "");
    WriteFile(dir + "/docs/sub/深い/rand.bin", MakeRandom(70000, 2));
    std::string large;
    while (large.size() < (24u << 20))
        large += large.size() % (8u << 20) == 0 ? MakeRandom(1 << 20, 3) : MakeText(2 << 20, 4);
    WriteFile(dir + "/docs/large.bin", large);
}

class SelfExtracting : public ::testing::TestWithParam<Mode> {};

TEST_P(SelfExtracting, TheProgramMakesARunThatExtractsAnywhere) {
    const Mode m = GetParam();
    Install in;
    TempDir w;
    MakeDocs(w.path());
    // Trees compared from the folder holding docs/; the programs and archives there are skipped.
    std::vector<std::string> skip = {"docs.run", std::string("docs.") + m.ending};
    // The program made from docs/ alone extracts into a new docs/, not into docs/docs/.
    std::vector<std::string> skipInside;
    if (!m.emptyFolders) {
        skip.push_back("docs/空のフォルダ");
        skipInside.push_back("空のフォルダ");
    }

    std::string out;
    ASSERT_EQ(in.Drop({w / "docs"}, std::string(m.button) + "\n", w.path(), &out), 0) << out;
    const std::string run = w / "docs.run";
    ASSERT_TRUE(fs::exists(run)) << out;
    struct stat st {};
    ASSERT_EQ(stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(fs::exists(w / (std::string("docs.") + m.ending)), m.kept) << out;
    EXPECT_TRUE(fs::is_empty(in.root() / "tmp"));

    // Another user's folder: nothing of brenvik anywhere but the .run itself.
    TempDir clean;
    fs::copy_file(run, clean / "docs.run");
    ASSERT_EQ(RunClean("./docs.run", "", clean.path(), &out), 0) << out;
    EXPECT_NE(out.find(clean / "docs"), std::string::npos) << "says where: " << out;
    EXPECT_EQ(CompareTrees(w / "docs", clean / "docs", skipInside), "");
    // Again: the first folder is taken, so a second one is made beside it.
    ASSERT_EQ(RunClean("./docs.run", "", clean.path(), &out), 0) << out;
    EXPECT_EQ(CompareTrees(w / "docs", clean / "docs (2)", skipInside), "");

    ASSERT_EQ(RunClean("./docs.run", "--list", clean.path(), &out), 0) << out;
    EXPECT_NE(out.find("docs/日本語の名前.txt"), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(fs::file_size(w / "docs/large.bin")) + "  docs/large.bin"),
              std::string::npos)
        << out;
    ASSERT_EQ(RunClean("./docs.run", "--test", clean.path(), &out), 0) << out;
    ASSERT_EQ(RunClean("./docs.run", "-d target", clean.path(), &out), 0) << out;
    EXPECT_EQ(CompareTrees(w.path(), clean / "target", skip), "");
    EXPECT_EQ(RunClean("./docs.run", "--bogus", clean.path(), &out), 2) << out;

    if (std::string(m.ending) == "zip") {
        EXPECT_EQ(RunTool("unzip -t " + Quote(run), &out), 0) << out;
        EXPECT_EQ(RunTool("bsdtar -tf " + Quote(run) + " >/dev/null", &out), 0) << out;
    }

    // Dropped on brenvik, the program is extracted beside itself, not packed.
    TempDir back;
    fs::copy_file(run, back / "docs.run");
    ASSERT_EQ(in.Drop({back / "docs.run"}, "", back.path(), &out), 0) << out;
    EXPECT_EQ(out.find("EXE("), std::string::npos) << "not offered for packing: " << out;
    EXPECT_EQ(CompareTrees(w.path(), back.path(), skip), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, SelfExtracting, ::testing::ValuesIn(kModes),
                         [](const auto &info) { return std::string(info.param.ending); });

TEST(SelfExtractingPicker, AllFiveButtonsAreOffered) {
    Install in;
    TempDir w;
    WriteFile(w / "a.txt", "a\n");
    std::string out;
    EXPECT_EQ(in.Drop({w / "a.txt"}, "", w.path(), &out), 0) << out;
    for (const char *line :
         {"   9  EXE(LZH)", "  10  EXE(ZIP)", "  11  EXE(CAB)", "  12  EXE(GZA)", "  13  EXE(BZA)"})
        EXPECT_NE(out.find(std::string("\n") + line + "\n"), std::string::npos) << line << out;
}

// A small program of each kind, made through the program, for damage tests.
std::string SmallRun(Install &in, const TempDir &w, const char *button) {
    fs::create_directories(w / "small");
    WriteFile(w / "small/a.txt", MakeText(30000, 7));
    WriteFile(w / "small/b.bin", MakeRandom(30000, 8));
    std::string out;
    EXPECT_EQ(in.Drop({w / "small"}, std::string(button) + "\n", w.path(), &out), 0) << out;
    return w / "small.run";
}

TEST(SelfExtractingDamage, AFlippedByteOrATruncationIsRefusedWithNothingWritten) {
    for (const Mode &m : kModes) {
        Install in;
        TempDir w;
        const std::string good = ReadFile(SmallRun(in, w, m.button));
        const size_t trailer = 32;
        const size_t stubSize = fs::file_size(std::string(BRENVIK_LIBDIR) + "/SFX32GUI.DAT");
        ASSERT_GT(good.size(), stubSize + trailer + 1000) << m.button;
        std::string flipped = good;
        flipped[stubSize + (good.size() - stubSize - trailer) / 2] ^= 0x20;
        // Cut inside the archive, the trailer put back after the cut.
        std::string cutInside =
            good.substr(0, good.size() - trailer - 500) + good.substr(good.size() - trailer);
        std::string cutEnd = good.substr(0, good.size() - 10);
        for (const std::string *bad : {&flipped, &cutInside, &cutEnd}) {
            TempDir clean;
            WriteFile(clean / "small.run", *bad);
            fs::permissions(clean / "small.run", fs::perms::owner_all);
            std::string out;
            EXPECT_EQ(RunClean("./small.run", "", clean.path(), &out), 1) << m.button << out;
            EXPECT_NE(out.find("small.run"), std::string::npos) << out;
            EXPECT_EQ(ListTree(clean.path()), std::vector<std::string>{"small.run"})
                << m.button << out;
            EXPECT_EQ(RunClean("./small.run", "--test", clean.path(), &out), 1) << out;
        }
        // Dropped on brenvik, the flipped program is refused as damaged, nothing extracted.
        TempDir dropped;
        WriteFile(dropped / "small.run", flipped);
        std::string out;
        EXPECT_EQ(in.Drop({dropped / "small.run"}, "", dropped.path(), &out), 1) << out;
        EXPECT_NE(out.find("Error Code:0x203"), std::string::npos) << m.button << out;
        EXPECT_EQ(ListTree(dropped.path()), std::vector<std::string>{"small.run"}) << out;
    }
}

// A program made from a ZIP that Python's zipfile writes (`body` runs with `z` open for
// writing, `path` naming the file), turned into <name>.run by Zip --sfx through the program's
// own library.
std::string ZipRun(Install &in, const TempDir &w, const std::string &name,
                   const std::string &body) {
    const std::string zip = w / (name + ".zip");
    std::string out;
    EXPECT_EQ(RunTool("python3 -c " +
                          Quote("import zipfile,sys\n"
                                "path=sys.argv[1]\n"
                                "z=zipfile.ZipFile(path,'w')\n" +
                                body + "z.close()\n") +
                          " " + Quote(zip),
                      &out),
              0)
        << out;
    // The library's own self-extracting step, as the program calls it.
    const std::string caller = "import ctypes,sys\n"
                               "f=ctypes.CDLL(sys.argv[1]).Zip\n"
                               "sys.exit(0 if f(0,sys.argv[2].encode(),None,0)==0 else 1)\n";
    std::string python = "python3";
#ifdef BRENVIK_SANITIZER_PRELOAD
    // Python is built without the sanitizers: their runtime goes first, and what Python leaves
    // allocated at exit is none of ours.
    python = "LD_PRELOAD=" BRENVIK_SANITIZER_PRELOAD " ASAN_OPTIONS=detect_leaks=0 " + python;
#endif
    EXPECT_EQ(RunTool(python + " -c " + Quote(caller) + " " +
                          Quote(in.root() / "lib/brenvik/zip32j.so") + " " +
                          Quote("--sfx " + zip + " / "),
                      &out),
              0)
        << out;
    return w / (name + ".run");
}

// Where a program puts its files without -d: in a new folder beside it. When every member lies
// under one top folder, that folder is the new folder (its name, or the next free "name (N)"),
// so a program made from project-1.0/ gives project-1.0/README, not project-1.0/project-1.0/.
TEST(SelfExtractingFolder, OneTopFolderIsTheNewFolder) {
    struct Case {
        const char *what, *program, *members; // Python, with `z` open
        std::vector<std::string> taken;       // folders beside the program already
        std::vector<std::string> tree;        // below the program's folder afterwards
    };
    const char *one = "z.writestr('project-1.0/','')\n"
                      "z.writestr('project-1.0/README','read me')\n"
                      "z.writestr('project-1.0/src/a.c','int a;')\n";
    const Case cases[] = {
        {"one folder",
         "project-1.0",
         one,
         {},
         {"project-1.0", "project-1.0/README", "project-1.0/src", "project-1.0/src/a.c"}},
        {"one folder, its name taken twice",
         "project-1.0",
         one,
         {"project-1.0", "project-1.0 (2)"},
         {"project-1.0", "project-1.0 (2)", "project-1.0 (3)", "project-1.0 (3)/README",
          "project-1.0 (3)/src", "project-1.0 (3)/src/a.c"}},
        {"one folder, named otherwise than the program",
         "setup",
         "z.writestr('./project-1.0/README','read me')\n",
         {},
         {"project-1.0", "project-1.0/README"}},
        {"a folder and a file beside it",
         "project-1.0",
         "z.writestr('project-1.0/README','read me')\nz.writestr('NOTES','notes')\n",
         {},
         {"project-1.0", "project-1.0/NOTES", "project-1.0/project-1.0",
          "project-1.0/project-1.0/README"}},
        {"two folders",
         "both",
         "z.writestr('a/x','x')\nz.writestr('b/y','y')\n",
         {},
         {"both", "both/a", "both/a/x", "both/b", "both/b/y"}},
    };
    Install in;
    for (const Case &c : cases) {
        TempDir w;
        const std::string run = ZipRun(in, w, c.program, c.members);
        TempDir clean;
        const std::string program = std::string(c.program) + ".run";
        fs::copy_file(run, clean / program);
        for (const std::string &t : c.taken)
            fs::create_directories(clean / t);
        std::string out;
        EXPECT_EQ(RunClean("./" + program, "", clean.path(), &out), 0) << c.what << out;
        std::vector<std::string> tree = c.tree;
        tree.push_back(program);
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(ListTree(clean.path()), tree) << c.what << out;
        EXPECT_NE(out.find(clean / c.tree.back().substr(0, c.tree.back().find('/'))),
                  std::string::npos)
            << c.what << " says where: " << out;
    }
    // With -d the folder named is the target, as it always was.
    TempDir w;
    const std::string run = ZipRun(in, w, "project-1.0", one);
    std::string out;
    ASSERT_EQ(RunClean(run, "-d there", w.path(), &out), 0) << out;
    EXPECT_EQ(ReadFile(w / "there/project-1.0/README"), "read me");
}

// Hostile ZIP members: refused as the kit refuses them, and nothing lands outside.
TEST(SelfExtractingHostile, EscapingMembersAreRefusedAndNamed) {
    Install in;
    TempDir w;
    std::string out;
    ZipRun(in, w, "evil",
           "z.writestr('good.txt','fine')\n"
           "z.writestr('../escape.txt','x')\n"
           "z.writestr('/tmp/brenvik-sfx-absolute.txt','x')\n"
           "i=zipfile.ZipInfo('up');i.external_attr=0o120777<<16\n"
           "z.writestr(i,'..')\n"
           "z.writestr('up/through.txt','x')\n"
           "i=zipfile.ZipInfo('abs');i.external_attr=0o120777<<16\n"
           "z.writestr(i,'/etc')\n");
    TempDir clean;
    fs::create_directories(clean / "in");
    fs::copy_file(w / "evil.run", clean / "in/evil.run");
    EXPECT_EQ(RunClean("./evil.run", "", clean / "in", &out), 1) << out;
    for (const char *name : {"../escape.txt", "/tmp/brenvik-sfx-absolute.txt", "up", "abs"})
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
    EXPECT_EQ(ReadFile(clean / "in/evil/good.txt"), "fine");
    EXPECT_FALSE(fs::exists(clean / "in/escape.txt"));
    EXPECT_FALSE(fs::exists(clean / "escape.txt"));
    EXPECT_FALSE(fs::exists(clean / "in/through.txt"));
    EXPECT_FALSE(fs::exists("/tmp/brenvik-sfx-absolute.txt"));
}

// A name made to drive the terminal: a new title, colours; shown escaped wherever the program
// prints it, so no byte of it reaches the terminal raw.
TEST(SelfExtractingHostile, NamesAreShownEscaped) {
    Install in;
    TempDir w;
    // The named member is stored, and one byte of its data flipped after the ZIP is written,
    // so that --test and the extraction report it as damaged.
    const std::string run =
        ZipRun(in, w, "names",
               "z.writestr(zipfile.ZipInfo('\\x1b]0;TITLE\\x07\\x1b[31mred\\x1b[0m.txt'),"
               "'DAMAGED!'*8)\n"
               "z.writestr('b.txt','b')\n"
               "z.close()\n"
               "d=open(path,'rb').read()\n"
               "open(path,'wb').write(d.replace(b'DAMAGED!',b'DAMAGEd!',1))\n");
    const std::string shown = "\\x1B]0;TITLE\\x07\\x1B[31mred\\x1B[0m.txt";
    TempDir clean;
    fs::copy_file(run, clean / "names.run");
    for (const auto &[args, status] :
         {std::pair<const char *, int>{"--list", 0}, {"--test", 1}, {"", 1}, {"-d there", 1}}) {
        std::string out;
        EXPECT_EQ(RunClean("./names.run", args, clean.path(), &out), status) << args << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << args << out;
        EXPECT_EQ(out.find('\x07'), std::string::npos) << args << out;
        EXPECT_NE(out.find(shown), std::string::npos) << args << out;
    }
}

// The closing line counts the files written and their bytes, not the members met: refused
// members and a file that was there already are not among them.
TEST(SelfExtractingHostile, TheClosingLineCountsWhatWasPlaced) {
    struct Case {
        const char *what;
        const char *members; // Python, with `z` open
        bool taken;          // good.txt exists in the target already
        const char *closing;
        std::vector<std::string> placed;
    };
    const char *evil = "for i in (1,2,3): z.writestr('../evil%d.txt'%i,'x'*10)\n";
    const Case cases[] = {
        {"three refused, one good",
         "z.writestr('good.txt','fine')\n",
         false,
         "1 files (4 bytes) extracted into ",
         {"good.txt"}},
        {"all refused", "", false, "0 files (0 bytes) extracted into ", {}},
        {"three refused, the good one there already",
         "z.writestr('good.txt','fine')\n",
         true,
         "0 files (0 bytes) extracted into ",
         {"good.txt"}},
    };
    Install in;
    for (const Case &c : cases) {
        TempDir w;
        const std::string run = ZipRun(in, w, "evil", std::string(evil) + c.members);
        TempDir clean;
        fs::create_directories(clean / "in/t");
        fs::copy_file(run, clean / "in/evil.run");
        if (c.taken)
            WriteFile(clean / "in/t/good.txt", "mine");
        std::string out;
        EXPECT_EQ(RunClean("./evil.run", "-d t", clean / "in", &out), 1) << c.what << out;
        EXPECT_NE(out.find(std::string(c.closing) + "t\n"), std::string::npos) << c.what << out;
        EXPECT_EQ(ListTree(clean / "in/t"), c.placed) << c.what << out;
        // Nothing beside the target or above it.
        std::vector<std::string> all = {"in", "in/evil.run", "in/t"};
        for (const std::string &p : c.placed)
            all.push_back("in/t/" + p);
        EXPECT_EQ(ListTree(clean.path()), all) << c.what;
    }
}

} // namespace
} // namespace brenvik::sfx::testing
