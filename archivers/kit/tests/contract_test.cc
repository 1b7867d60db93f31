// What every archiver library promises, checked on each real library loaded as the program
// loads it. A new library gets these checks by adding its row to kLibraries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "archiver_test_kit.h"
#include "kit_codes.h"

using namespace archtest;
namespace fs = std::filesystem;

namespace {

struct LibraryRow {
    const char *name;
    const char *extractSo, *extractEntry, *extractText; // the core's extraction command text
    const char *createSo, *createEntry, *createText;    // nullptr: this library makes nothing
    const char *ending;                                 // the ending of the archives it makes
    bool libraryAddsEnding;   // the core passes the base path and the library adds the ending
    bool canUpdate;           // creation over an existing archive updates it
    bool refusesNonUtf8Names; // names that are not UTF-8 cannot be stored
};

const LibraryRow kLibraries[] = {
    {"zip", "Unzip32.so", "UnZip", "-x -i ", "zip32j.so", "Zip", "-r -6", ".zip", true, true, true},
    {"tar", "tar32.so", "Tar", "-x ", "tar32.so", "Tar", "-c ", ".tar", false, false, false},
    {"lzh", "Unlha32.so", "Unlha", "e -a1 -x1 -l1 -jp1 -m1 -c0", "Unlha32.so", "Unlha",
     "u -a1 -r2 -x1 -l1 -jp1 -o2 -jm2", ".lzh", true, true, true},
    {"cab", "cab32.so", "Cab", "-x ", "cab32.so", "Cab", "-a -r -ml19", ".cab", true, true, true},
    {"rar", "unrar32.so", "Unrar", "-x ", nullptr, nullptr, nullptr, ".rar", false, false, false},
    {"bga", "Bga32.so", "Bga", "x -a -r ", "Bga32.so", "Bga", "a -a -r ", ".gza", false, true,
     true},
};

class Contract : public ::testing::TestWithParam<LibraryRow> {
protected:
    const LibraryRow &row() const { return GetParam(); }
    bool Creates() const { return row().createSo != nullptr; }

    // The archive a creation with archive base path `base` makes.
    std::string ArchiveOf(const std::string &base) const { return base + row().ending; }
    std::string ArchiveArgument(const std::string &base) const {
        return row().libraryAddsEnding ? base : ArchiveOf(base);
    }
    // The core's lines: command text, one blank, archive, folder with '/', selection.
    std::string CreateLine(const std::string &base, const std::string &dir,
                           const std::string &selection) const {
        return std::string(row().createText) + " " + Q(ArchiveArgument(base)) + " " + Q(dir + "/") +
               " " + selection;
    }
    std::string ExtractLine(const std::string &archive, const std::string &dir,
                            const std::string &selection = "*") const {
        return std::string(row().extractText) + " " + Q(archive) + " " + Q(dir + "/") + " " +
               selection;
    }
    CallResult Create(const std::string &base, const std::string &dir,
                      const std::vector<std::string> &entries) const {
        return Creator().CallCapturing(row().createEntry,
                                       CreateLine(base, dir, "@" + Q(MakeList(dir, entries))));
    }
    CallResult Extract(const std::string &archive, const std::string &dir,
                       const std::string &selection = "*") const {
        return Extractor().CallCapturing(row().extractEntry, ExtractLine(archive, dir, selection));
    }
    const Library &Creator() const {
        static std::map<std::string, std::unique_ptr<Library>> libs;
        auto &l = libs[row().createSo];
        if (!l)
            l = std::make_unique<Library>(row().createSo);
        return *l;
    }
    const Library &Extractor() const {
        static std::map<std::string, std::unique_ptr<Library>> libs;
        auto &l = libs[row().extractSo];
        if (!l)
            l = std::make_unique<Library>(row().extractSo);
        return *l;
    }
};

void PrintTo(const LibraryRow &row, std::ostream *os) {
    *os << row.name;
}

std::string RowName(const ::testing::TestParamInfo<LibraryRow> &info) {
    return info.param.name;
}

#define REQUIRE_CREATION()                                                                         \
    if (!Creates())                                                                                \
    GTEST_SKIP() << row().name << " makes no archives"

// The core passes its selection unquoted: "a b.txt" is one name, not the members "a" and
// "b.txt".
TEST_P(Contract, UnquotedSelectionWithABlankIsOneName) {
    REQUIRE_CREATION();
    TempDir t;
    for (const char *n : {"a b.txt", "a", "b.txt"})
        WriteFile(t / ("src/" + std::string(n)), n);
    ASSERT_EQ(Create(t / "arc", t / "src", {"a b.txt", "a", "b.txt"}).code, kit::kOk);
    MakeDirs(t / "out");
    EXPECT_EQ(Extract(ArchiveOf(t / "arc"), t / "out", "a b.txt").code, kit::kOk);
    EXPECT_EQ(ListDir(t / "out"), std::vector<std::string>{"a b.txt"});
}

// Whatever is at the archive's path and is not a regular file is refused, untouched: a symlink
// (to a file, to nowhere, to a folder), a folder, a FIFO.
TEST_P(Contract, NonRegularArchivePathIsRefusedUntouched) {
    REQUIRE_CREATION();
    TempDir t;
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "victim.bin", "keep me");
    MakeDirs(t / "victim dir");
    struct Case {
        const char *base;
        std::function<void(const std::string &)> make;
    } cases[] = {
        {"to-file", [&](const std::string &p) { symlink((t / "victim.bin").c_str(), p.c_str()); }},
        {"dangling", [&](const std::string &p) { symlink((t / "nowhere").c_str(), p.c_str()); }},
        {"to-dir", [&](const std::string &p) { symlink((t / "victim dir").c_str(), p.c_str()); }},
        {"folder", [&](const std::string &p) { MakeDirs(p); }},
        {"fifo", [&](const std::string &p) { mkfifo(p.c_str(), 0600); }},
    };
    for (const auto &c : cases) {
        const std::string base = t / ("out/" + std::string(c.base));
        MakeDirs(t / "out");
        c.make(ArchiveOf(base));
        const auto before = Snapshot(t.path());
        EXPECT_EQ(Create(base, t / "src", {"a.txt"}).code, kit::kArchiveExists) << c.base;
        fs::remove(t / "src/0A1B.tmp");
        EXPECT_EQ(Snapshot(t.path()), before) << c.base;
    }
}

// A file that takes the archive's name while a new archive is written is never replaced: the
// creation fails with kArchiveExists and that file stays as it is.
TEST_P(Contract, NewArchiveNeverReplacesAFileThatAppearedMeanwhile) {
    REQUIRE_CREATION();
    TempDir t;
    WriteFile(t / "src/big.bin", MakeRandom(12 << 20, 7));
    MakeDirs(t / "out");
    const std::string archive = ArchiveOf(t / "out/arc");
    std::atomic<bool> done{false}, planted{false};
    std::thread intruder([&] {
        // As soon as the temporary file is there, the name is taken.
        while (!done && !planted) {
            for (const auto &n : ListDir(t / "out"))
                if (n[0] == '.') {
                    WriteFile(archive, "mine");
                    planted = true;
                }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const CallResult r = Create(t / "out/arc", t / "src", {"big.bin"});
    done = true;
    intruder.join();
    ASSERT_TRUE(planted) << "the creation ended before the intruder could act";
    EXPECT_EQ(r.code, kit::kArchiveExists);
    EXPECT_EQ(ReadFile(archive), "mine");
    EXPECT_EQ(ListDir(t / "out"), std::vector<std::string>{fs::path(archive).filename()});
}

// Two updates of one archive at the same time (two processes, as two drops would be): the
// second waits for the first, and the result holds the members of both.
TEST_P(Contract, ConcurrentUpdatesKeepEveryMember) {
    if (!Creates() || !row().canUpdate)
        GTEST_SKIP() << row().name << " does not update archives";
    TempDir t;
    WriteFile(t / "src/first.txt", "first");
    ASSERT_EQ(Create(t / "arc", t / "src", {"first.txt"}).code, kit::kOk);
    std::vector<pid_t> children;
    for (const char *who : {"one", "two"}) {
        const std::string dir = t / ("src " + std::string(who));
        WriteFile(dir + "/" + who + ".bin", MakeRandom(4 << 20, who[0]));
        WriteFile(dir + "/" + who + ".txt", who);
        const std::string line = CreateLine(t / "arc", dir, "@" + Q(MakeList(dir, {"*"})));
        pid_t pid = fork();
        if (pid == 0)
            _exit(Creator().Call(row().createEntry, line) == 0 ? 0 : 1);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    MakeDirs(t / "out");
    ASSERT_EQ(Extract(ArchiveOf(t / "arc"), t / "out").code, kit::kOk);
    auto got = TreeContents(t / "out");
    for (const char *name : {"first.txt", "one.txt", "two.txt", "one.bin", "two.bin"})
        EXPECT_EQ(got.count(name), 1u) << name;
    EXPECT_EQ(got["first.txt"], "first");
    EXPECT_EQ(got["two.bin"], MakeRandom(4 << 20, 't'));
}

// A line whose paths could be read two ways is refused before anything is read or written: a
// double quote inside a path, a control character, a folder or name ending in a blank. The one
// blank inside the quotes that ends the archive argument of the self-extracting LZH step is
// dropped, as Windows drops it.
TEST_P(Contract, AmbiguousPathsInTheLineAreRefused) {
    TempDir t;
    for (const char *d : {"q\"d\"e", "qde", "docs ", "docs", "a\nb"})
        MakeDirs(t / d);
    WriteFile(t / "x.bin", "not an archive");
    auto extract = [&](const std::string &archivePart, const std::string &dirPart) {
        const std::string line =
            std::string(row().extractText) + " " + archivePart + " " + dirPart + " *";
        return Extractor().Call(row().extractEntry, line);
    };
    const auto before = Snapshot(t.path());
    // The quotes pair up differently and name the folder qde.
    EXPECT_EQ(extract(t / "x.bin", t / "q\"d\"e/"), kit::kBadCommand);
    EXPECT_EQ(extract(t / "q\"d\"e/x.bin", t / "qde/"), kit::kBadCommand);
    EXPECT_EQ(extract("\"" + t / "docs /x.bin\"", t / "docs/"), kit::kBadCommand);
    EXPECT_EQ(extract(t / "x.bin", "\"" + t / "docs /\""), kit::kBadCommand);
    EXPECT_EQ(extract("\"" + t / "x.bin  \"", t / "docs/"), kit::kBadCommand);
    EXPECT_EQ(extract(t / "x.bin", "\"" + t / "a\nb/\""), kit::kBadCommand);
    EXPECT_EQ(Snapshot(t.path()), before);
    // One trailing blank inside the quotes is no ambiguity: the archive is read (and found not
    // to be one).
    EXPECT_NE(extract("\"" + t / "x.bin \"", t / "docs/"), kit::kBadCommand);
    if (!Creates())
        return;
    WriteFile(t / "src/a.txt", "a");
    const std::string list = MakeList(t / "src", {"a.txt"});
    EXPECT_EQ(Creator().Call(row().createEntry, CreateLine(t / "docs /arc", t / "src", "@" + list)),
              kit::kBadCommand);
    EXPECT_EQ(Creator().Call(row().createEntry, CreateLine(t / "arc", t / "q\"d\"e", "@" + list)),
              kit::kBadCommand);
    EXPECT_EQ(Creator().Call(row().createEntry,
                             CreateLine(t / "arc", t / "src", "@\"" + t / "docs /0A1B.tmp\"")),
              kit::kBadCommand);
    EXPECT_FALSE(Exists(ArchiveOf(t / "arc")));
    EXPECT_FALSE(Exists(ArchiveOf(t / "docs /arc")));
}

// A list file that is a folder is a bad list file, like a missing one.
TEST_P(Contract, ListFileThatIsAFolderIsABadListFile) {
    REQUIRE_CREATION();
    TempDir t;
    WriteFile(t / "src/a.txt", "a");
    MakeDirs(t / "list");
    EXPECT_EQ(Creator().Call(row().createEntry, CreateLine(t / "arc", t / "src", "@" + t / "list")),
              kit::kBadListFile);
    EXPECT_EQ(
        Creator().Call(row().createEntry, CreateLine(t / "arc", t / "src", "@" + t / "missing")),
        kit::kBadListFile);
    EXPECT_FALSE(Exists(ArchiveOf(t / "arc")));
}

// A name that is not UTF-8 could not be read back under its name: refused at packing, named,
// nothing written.
TEST_P(Contract, NamesThatAreNotUtf8AreRefusedAtPacking) {
    if (!Creates() || !row().refusesNonUtf8Names)
        GTEST_SKIP() << row().name << " stores names as bytes";
    TempDir t;
    WriteFile(t / "src/ok.txt", "ok");
    WriteFile(t / "src/bad\xFF\xFE.txt", "bad");
    WriteFile(t / "src/dir/also\x93\xFA.txt", "bad");
    const CallResult r = Create(t / "arc", t / "src", {"*"});
    EXPECT_EQ(r.code, kit::kInputNotFound);
    EXPECT_NE(r.err.find("bad\xFF\xFE.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("also\x93\xFA.txt"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(ArchiveOf(t / "arc")));
    EXPECT_EQ(ListDir(t.path()), std::vector<std::string>{"src"});
}

INSTANTIATE_TEST_SUITE_P(Libraries, Contract, ::testing::ValuesIn(kLibraries), RowName);

} // namespace
