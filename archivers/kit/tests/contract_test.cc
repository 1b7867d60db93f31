// What every archiver library promises, checked on each real library loaded as the program
// loads it. A new library gets these checks by adding its row to kLibraries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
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
    // A script (below archivers/) that writes an archive of good.txt and the hostile members
    // of a case: `<script> ARCHIVE CASE VICTIM_FOLDER`; nullptr: its hostile archives are made
    // in its own tests.
    const char *hostileMaker = nullptr;
    std::vector<const char *> hostileCases = {};
    // The maker's cases "modes" (setuid, setgid and plain members) and "damaged" (ok.txt and
    // a damaged bad.txt).
    bool makerHasModesAndDamage = false;
    bool storesLinksAndModes = false; // symlinks, empty folders and permission bits
    // The command word that makes <base>.run from an archive of the row's (creation library);
    // nullptr: none.
    const char *programText = nullptr;
};

// clang-format off
const LibraryRow kLibraries[] = {
    // name, extraction .so, entry, command text; creation .so, entry, command text; ending,
    // library adds the ending, updates, UTF-8 names only; hostile maker, its cases, "modes"
    {"zip", "Unzip32.so", "UnZip", "-x -i ", "zip32j.so", "Zip", "-r -6", ".zip", true, true, true,
     "zip/tests/hostile_zip.py",
     {"dotdot", "deep", "abs", "backslash", "drive", "linkabs", "linkout", "linkchain", "through",
      "device", "dup"},
     true, true, "--sfx"},
    {"tar", "tar32.so", "Tar", "-x ", "tar32.so", "Tar", "-c ", ".tar", false, false, false,
     "tar/tests/hostile_tar.py",
     {"dotdot", "abs", "backslash", "drive", "linkabs", "linkout", "through", "hardout",
      "harddots", "hardold", "fifo", "chr", "blk", "dup"},
     true, true},
    {"tgz", "tar32.so", "Tar", "-x ", "tar32.so", "Tar", "-c ", ".tar.gz", false, false, false,
     nullptr, {}, false, true},
    {"tbz", "tar32.so", "Tar", "-x ", "tar32.so", "Tar", "-c ", ".tar.bz2", false, false, false,
     nullptr, {}, false, true},
    {"lzh", "Unlha32.so", "Unlha", "e -a1 -x1 -l1 -jp1 -m1 -c0", "Unlha32.so", "Unlha",
     "u -a1 -r2 -x1 -l1 -jp1 -o2 -jm2", ".lzh", true, true, true, nullptr, {}, false, true,
     "s -gw3"},
    {"cab", "cab32.so", "Cab", "-x ", "cab32.so", "Cab", "-a -r -ml19", ".cab", true, true, true,
     nullptr, {}, false, false, "-f"},
    {"rar", "unrar32.so", "Unrar", "-x ", nullptr, nullptr, nullptr, ".rar", false, false, false,
     "rar/tests/rar5_maker.py", {"dotdot", "abs", "linkabs", "linkout", "hardout"}},
    {"arj", "Unarj32j.so", "Unarj", "x -a+ -hp+ -!@", nullptr, nullptr, nullptr, ".arj", false,
     false, false, "arj/tests/hostile_arj.py",
     {"dotdot", "abs", "backslash", "drive", "linkabs", "linkout", "through", "hardout",
      "harddots", "hardold", "fifo", "chr", "blk", "dup"},
     true},
    {"bga", "Bga32.so", "Bga", "x -a -r ", "Bga32.so", "Bga", "a -a -r ", ".gza", false, true,
     true, nullptr, {}, false, false, "s"},
    {"bza", "Bga32.so", "Bga", "x -a -r ", "Bga32.so", "Bga", "a -a -r ", ".bza", false, true,
     true, nullptr, {}, false, false, "s"},
};
// clang-format on

class Contract : public ::testing::TestWithParam<LibraryRow> {
protected:
    TempDir lists_{"lists"};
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
    // A creation as the core makes it, its list file in a folder of its own.
    CallResult Create(const std::string &base, const std::string &dir,
                      const std::vector<std::string> &entries) const {
        return Creator().CallCapturing(row().createEntry, CreateLine(base, dir, ListOf(entries)));
    }
    std::string ListOf(const std::vector<std::string> &entries) const {
        return "@" + Q(MakeList(lists_.path(), entries));
    }
    CallResult Extract(const std::string &archive, const std::string &dir,
                       const std::string &selection = "*") const {
        return Extractor().CallCapturing(row().extractEntry, ExtractLine(archive, dir, selection));
    }
    // Runs the row's archive maker for `kase`; the victim folder is `victim`.
    void Make(const std::string &archive, const std::string &kase,
              const std::string &victim) const {
        const std::string maker = std::string(ARCHIVERS_DIR) + "/" + row().hostileMaker;
        auto made =
            Sh("python3 " + Quote(maker) + " " + Quote(archive) + " " + kase + " " + Quote(victim));
        ASSERT_EQ(made.status, 0) << made.out;
    }
    const Library &Creator() const { return Loaded(row().createSo); }
    const Library &Extractor() const { return Loaded(row().extractSo); }
    // Each library is loaded once, before any test forks.
    static const Library &Loaded(const std::string &so) {
        static std::map<std::string, std::unique_ptr<Library>> libs;
        auto &l = libs[so];
        if (!l)
            l = std::make_unique<Library>(so);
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
    // A fast library on an idle disk may finish before the intruder sees its archive growing:
    // then the attempt is made again.
    bool planted = false;
    for (int attempt = 0; attempt < 5 && !planted; ++attempt) {
        const std::string out = t / ("out" + std::to_string(attempt));
        MakeDirs(out);
        const std::string archive = ArchiveOf(out + "/arc");
        std::atomic<bool> done{false}, seen{false};
        std::thread intruder([&] {
            // As soon as the archive is being written (unnamed or under a hidden name), the
            // name is taken.
            while (!done && !seen) {
                if (WritingBelow(getpid(), out)) {
                    WriteFile(archive, "mine");
                    seen = true;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        const CallResult r = Create(out + "/arc", t / "src", {"big.bin"});
        done = true;
        intruder.join();
        planted = seen;
        if (!planted) {
            fs::remove_all(out);
            continue;
        }
        EXPECT_EQ(r.code, kit::kArchiveExists) << r.err;
        EXPECT_EQ(ReadFile(archive), "mine");
        EXPECT_EQ(ListDir(out), std::vector<std::string>{fs::path(archive).filename()});
    }
    EXPECT_TRUE(planted) << "every creation ended before the intruder could act";
}

// An update keeps the members it is not given, replaces the ones of the same name, adds the new
// ones, and leaves the archive's permission bits as they were.
TEST_P(Contract, UpdateKeepsAndReplacesMembersAndKeepsTheArchivesMode) {
    if (!Creates() || !row().canUpdate)
        GTEST_SKIP() << row().name << " does not update archives";
    TempDir t;
    const std::string src = t / "src";
    WriteFile(src + "/keep.txt", "keep");
    WriteFile(src + "/same.txt", "old version");
    WriteFile(src + "/d/in.txt", "in folder");
    ASSERT_EQ(Create(t / "arc", src, {"keep.txt", "same.txt", "d/*"}).code, kit::kOk);
    const std::string archive = ArchiveOf(t / "arc");
    ASSERT_EQ(chmod(archive.c_str(), 0640), 0);
    // What is kept can only come from the archive.
    fs::remove(src + "/keep.txt");
    fs::remove_all(src + "/d");
    WriteFile(src + "/same.txt", "new version, longer than the old one");
    WriteFile(src + "/added.txt", "added");
    const CallResult r = Create(t / "arc", src, {"same.txt", "added.txt"});
    ASSERT_EQ(r.code, kit::kOk) << r.err;
    struct stat st;
    ASSERT_EQ(stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "an update keeps the archive's mode";
    MakeDirs(t / "out");
    ASSERT_EQ(Extract(archive, t / "out").code, kit::kOk);
    const std::map<std::string, std::string> want = {
        {"keep.txt", "keep"},
        {"same.txt", "new version, longer than the old one"},
        {"d/in.txt", "in folder"},
        {"added.txt", "added"}};
    EXPECT_EQ(TreeContents(t / "out"), want);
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

// Holds a write lease on a file: whoever opens the file then waits inside open() until the
// lease is given up. A creation opens the files it packs only once it knows what it writes, so
// the lease stops it there, between its look at the archive's name and its new archive.
class OpenGate {
public:
    explicit OpenGate(const std::string &path) {
        // The kernel tells the holder of a lease that someone waits with SIGIO; it is asked
        // with F_GETLEASE instead.
        old_ = signal(SIGIO, SIG_IGN);
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    }
    ~OpenGate() {
        Open();
        signal(SIGIO, old_);
    }
    int fd() const { return fd_; }
    bool held() const { return held_; }
    bool SomeoneWaits() const { return fcntl(fd_, F_GETLEASE) != F_WRLCK; }
    void Open() {
        if (fd_ >= 0) {
            fcntl(fd_, F_SETLEASE, F_UNLCK);
            close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool held_ = false;
    sighandler_t old_;
};

// A creation in a process of its own, as a drop is; its result comes back through a pipe.
class DropProcess {
public:
    DropProcess(const Library &lib, const char *entry, const std::string &line, int closeInChild) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(closeInChild);
            close(p[0]);
            const int32_t code = lib.Call(entry, line);
            _exit(write(p[1], &code, sizeof code) == sizeof code ? 0 : 1);
        }
        close(p[1]);
        pipe_ = p[0];
    }
    ~DropProcess() {
        if (pid_ > 0 && !done_)
            Kill();
        if (pipe_ >= 0)
            close(pipe_);
    }
    pid_t pid() const { return pid_; }
    bool Ended() {
        int st;
        if (!done_ && waitpid(pid_, &st, WNOHANG) == pid_)
            done_ = true;
        return done_;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        Result();
    }
    // The call's result (waiting for it); -1 when the process gave none.
    int32_t Result() {
        if (!done_) {
            int st;
            waitpid(pid_, &st, 0);
            done_ = true;
        }
        int32_t code = -1;
        if (pipe_ >= 0 && read(pipe_, &code, sizeof code) != sizeof code)
            code = -1;
        return code;
    }

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    bool done_ = false;
};

// The command that extracts `archive` into `out` with a reader that is not ours, for the
// libraries whose format has one; "" for the others.
std::string IndependentExtraction(const std::string &library, const std::string &archive,
                                  const std::string &out) {
    if (library == "zip")
        return "unzip -qq " + Quote(archive) + " -d " + Quote(out);
    if (library == "lzh")
        return "lhasa xq2w=" + Quote(out) + " " + Quote(archive);
    if (library == "cab")
        return "cabextract -q -d " + Quote(out) + " " + Quote(archive);
    if (library == "tar")
        return "bsdtar -xf " + Quote(archive) + " -C " + Quote(out);
    return "";
}

// Two drops that create the same new archive at the same time (two processes): the second
// waits for the first and then adds its members as an update does, so both calls succeed and
// the archive holds every member of both. Tar never writes over an existing file: the second
// is refused with kArchiveExists and the first's archive stays whole. A first job killed while
// it creates lets the next one go on at once, and no lock is left on disk.
TEST_P(Contract, ConcurrentCreationsKeepEveryMember) {
    REQUIRE_CREATION();
    TempDir t;
    for (const char *who : {"one", "two"}) {
        const std::string dir = t / ("src " + std::string(who));
        WriteFile(dir + "/" + who + ".bin", MakeRandom(256 << 10, who[0]));
        WriteFile(dir + "/" + who + ".txt", who);
    }
    auto line = [&](const std::string &base, const char *who) {
        const std::string dir = t / ("src " + std::string(who));
        return CreateLine(base, dir, "@" + Q(MakeList(t / ("list " + std::string(who)), {"*"})));
    };
    // Stops the first creation inside its work, once it has looked at the archive's name.
    auto stopInside = [&](OpenGate &gate, DropProcess &first) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!gate.SomeoneWaits() && !first.Ended() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return gate.SomeoneWaits();
    };
    const bool updates = row().canUpdate;
    {
        OpenGate gate(t / "src one/one.txt");
        if (!gate.held())
            GTEST_SKIP() << "no file leases on " << t.path();
        MakeDirs(t / "out");
        DropProcess first(Creator(), row().createEntry, line(t / "out/arc", "one"), gate.fd());
        ASSERT_TRUE(stopInside(gate, first)) << "the first creation never opened its files";
        DropProcess second(Creator(), row().createEntry, line(t / "out/arc", "two"), gate.fd());
        // The second either ends (refused, or done when nothing orders the two) or waits for
        // the first, which goes on when the gate opens.
        for (int i = 0; i < 150 && !second.Ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gate.Open();
        EXPECT_EQ(first.Result(), kit::kOk);
        EXPECT_EQ(second.Result(), updates ? kit::kOk : kit::kArchiveExists);
    }
    const std::string archive = ArchiveOf(t / "out/arc");
    EXPECT_EQ(ListDir(t / "out"), std::vector<std::string>{fs::path(archive).filename()});
    const std::string out = t / "back";
    MakeDirs(out);
    if (const std::string cmd = IndependentExtraction(row().name, archive, out); !cmd.empty())
        ASSERT_EQ(Sh(cmd).status, 0) << cmd;
    else
        ASSERT_EQ(Extract(archive, out).code, kit::kOk);
    auto got = TreeContents(out);
    std::vector<std::string> names;
    names.reserve(got.size());
    for (const auto &[name, data] : got)
        names.push_back(name);
    const std::vector<std::string> both = {"one.bin", "one.txt", "two.bin", "two.txt"},
                                   first = {"one.bin", "one.txt"};
    EXPECT_EQ(names, updates ? both : first);
    EXPECT_TRUE(got["one.bin"] == MakeRandom(256 << 10, 'o'));
    EXPECT_TRUE(!updates || got["two.bin"] == MakeRandom(256 << 10, 't'));

    // The first is killed while it creates: the next creation of that name is not kept
    // waiting.
    {
        OpenGate gate(t / "src one/one.txt");
        ASSERT_TRUE(gate.held());
        MakeDirs(t / "out2");
        DropProcess first(Creator(), row().createEntry, line(t / "out2/arc", "one"), gate.fd());
        ASSERT_TRUE(stopInside(gate, first));
        first.Kill();
        gate.Open();
        DropProcess second(Creator(), row().createEntry, line(t / "out2/arc", "two"), -1);
        EXPECT_EQ(second.Result(), kit::kOk);
    }
    const std::string out2 = t / "back2";
    MakeDirs(out2);
    ASSERT_EQ(Extract(ArchiveOf(t / "out2/arc"), out2).code, kit::kOk);
    EXPECT_EQ(TreeContents(out2).count("two.bin"), 1u);
    EXPECT_EQ(TreeContents(out2).count("one.txt"), 0u);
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
    // Named as the terminal may show them: the bytes that are not UTF-8 escaped.
    EXPECT_NE(r.err.find("bad\\xFF\\xFE.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("also\\x93\\xFA.txt"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(ArchiveOf(t / "arc")));
    EXPECT_EQ(ListDir(t.path()), std::vector<std::string>{"src"});
}

// What a creation cannot do it does not start, and it leaves nothing behind: no new archive, no
// temporary file, an existing archive byte for byte as it was.
TEST_P(Contract, CreationFailuresLoseNothing) {
    REQUIRE_CREATION();
    TempDir t;
    const std::string src = t / "src";
    WriteFile(src + "/a.txt", "a");
    MakeDirs(src + "/emptydir");
    mkfifo((src + "/fifo").c_str(), 0644);
    MakeDirs(t / "lists");
    MakeDirs(t / "out");
    std::string old;
    if (row().canUpdate) {
        ASSERT_EQ(Create(t / "out/old", src, {"a.txt"}).code, kit::kOk);
        old = ReadFile(ArchiveOf(t / "out/old"));
    }
    struct Case {
        std::string base, folder;
        std::vector<std::string> entries;
        int32_t code;
        const char *mentions;
    } cases[] = {
        {t / "out/new", src, {"a.txt", "gone.txt"}, kit::kInputNotFound, "gone.txt"},
        {t / "out/old", src, {"a.txt", "gone.txt"}, kit::kInputNotFound, "gone.txt"},
        {t / "out/new", src, {"fifo"}, kit::kInputNotFound, "fifo"},
        {t / "nowhere/new", src, {"a.txt"}, kit::kTargetNotFound, "nowhere"},
        {t / "out/new", src, {"../src/a.txt"}, kit::kBadListFile, ".."},
        {t / "out/new", src + "/emptydir", {"*"}, kit::kNothingSelected, ""},
    };
    const auto before = Snapshot(t / "out");
    for (const auto &c : cases) {
        const std::string list = WriteListFile(t / "lists/0A1B.tmp", c.entries);
        const CallResult r =
            Creator().CallCapturing(row().createEntry, CreateLine(c.base, c.folder, "@" + Q(list)));
        EXPECT_EQ(r.code, c.code) << c.base << " " << c.entries.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(Snapshot(t / "out"), before) << c.entries.back();
    }
    EXPECT_FALSE(Exists(t / "nowhere"));
    if (row().canUpdate) {
        EXPECT_EQ(ReadFile(ArchiveOf(t / "out/old")), old);
    }
}

// A full disk stops a creation, an update and the making of a self-extracting program with
// kDiskFull, whether it fills while the archive is written or is full before its first byte: no
// partial archive, the old one as it was.
TEST_P(Contract, FullDiskDuringCreationAndUpdateKeepsTheOldArchive) {
    REQUIRE_CREATION();
    SmallFs fs("512k");
    if (!fs.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    TempDir t;
    WriteFile(t / "src/small.txt", "small small small small\n");
    WriteFile(t / "src/random.bin", MakeRandom(1 << 20, 9));
    const std::string arc = fs.path() + "/arc";
    CallResult r = Create(arc, t / "src", {"random.bin"});
    EXPECT_EQ(r.code, kit::kDiskFull) << r.err;
    EXPECT_TRUE(ListDir(fs.path()).empty()) << "no partial archive";
    std::vector<std::string> left;
    std::string before;
    if (row().canUpdate) {
        ASSERT_EQ(Create(arc, t / "src", {"small.txt"}).code, kit::kOk);
        before = ReadFile(ArchiveOf(arc));
        r = Create(arc, t / "src", {"random.bin"});
        EXPECT_EQ(r.code, kit::kDiskFull) << r.err;
        EXPECT_EQ(ReadFile(ArchiveOf(arc)), before);
        left.push_back(fs::path(ArchiveOf(arc)).filename());
        EXPECT_EQ(ListDir(fs.path()), left);
    }
    const std::string forProgram = ArchiveOf(fs.path() + "/p");
    if (row().programText != nullptr) {
        ASSERT_EQ(Create(fs.path() + "/p", t / "src", {"small.txt"}).code, kit::kOk);
        left.push_back(fs::path(forProgram).filename());
    }
    // Now not one more block fits.
    {
        const std::string filler = fs.path() + "/filler";
        FILE *f = fopen(filler.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'f');
        while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
        }
        fclose(f);
        left.push_back("filler");
        std::sort(left.begin(), left.end());
    }
    auto listing = [&] {
        auto names = ListDir(fs.path());
        std::sort(names.begin(), names.end());
        return names;
    };
    r = Create(fs.path() + "/other", t / "src", {"small.txt"});
    EXPECT_EQ(r.code, kit::kDiskFull) << r.err;
    EXPECT_EQ(listing(), left);
    if (row().programText != nullptr) {
        r = Creator().CallCapturing(row().createEntry, std::string(row().programText) + " " +
                                                           Q(forProgram) + " " +
                                                           Q(fs.path() + "/"));
        EXPECT_EQ(r.code, kit::kDiskFull) << r.err;
        EXPECT_EQ(listing(), left);
    }
    if (!row().canUpdate)
        return;
    WriteFile(t / "src/small.txt", "changed");
    r = Create(arc, t / "src", {"small.txt"});
    EXPECT_EQ(r.code, kit::kDiskFull) << r.err;
    EXPECT_EQ(ReadFile(ArchiveOf(arc)), before);
    EXPECT_EQ(listing(), left);
}

// Changes a file once, as soon as something has read from it: what a file that shrinks or grows
// while it is packed looks like to the packer.
class OnFirstRead {
public:
    OnFirstRead(const std::string &path, std::function<void()> change)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_ACCESS), 0) << path;
        watcher_ = std::thread([this, change = std::move(change)] {
            char events[4096];
            while (!stop_) {
                struct pollfd p = {fd_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0 && read(fd_, events, sizeof events) > 0) {
                    change();
                    fired_ = true;
                    return;
                }
            }
        });
    }
    ~OnFirstRead() {
        stop_ = true;
        watcher_.join();
        close(fd_);
    }
    bool fired() const { return fired_; }

private:
    int fd_;
    std::atomic<bool> stop_{false}, fired_{false};
    std::thread watcher_;
};

// A file that shrinks while it is packed is refused with kInputNotFound ("file shrank while
// being packed"): no archive holds a length the file never had, a new archive is not made and
// an old one stays as it was. One that grows is stored at the size it had when packing began.
TEST_P(Contract, FileThatShrinksWhilePackedIsRefusedAndOneThatGrowsIsStoredAsItWas) {
    REQUIRE_CREATION();
    TempDir t;
    const std::string big = t / "src/big.bin";
    const std::string data = MakeRandom(32 << 20, 5);
    WriteFile(t / "src/small.txt", "small");
    // The change may come only after the packer has read the whole file: then it is tried again.
    auto tooLate = [&](const CallResult &r, const std::string &archive, const std::string &out) {
        if (r.code != kit::kOk)
            return false;
        MakeDirs(out);
        return Extract(archive, out).code == kit::kOk && ReadFile(out + "/big.bin") == data;
    };
    for (const bool update : {false, true}) {
        if (update && !row().canUpdate)
            continue;
        bool inTime = false;
        for (int attempt = 0; attempt < 5 && !inTime; ++attempt) {
            const std::string out = t / ("shrink" + std::to_string(attempt));
            MakeDirs(out);
            if (update) {
                ASSERT_EQ(Create(out + "/arc", t / "src", {"small.txt"}).code, kit::kOk);
            }
            const auto before = Snapshot(out);
            WriteFile(big, data);
            CallResult r;
            {
                OnFirstRead shrink(big, [&] { EXPECT_EQ(truncate(big.c_str(), 1 << 20), 0); });
                r = Create(out + "/arc", t / "src", {"small.txt", "big.bin"});
            }
            inTime = !tooLate(r, ArchiveOf(out + "/arc"), t / ("late" + std::to_string(attempt)));
            if (!inTime)
                continue;
            EXPECT_EQ(r.code, kit::kInputNotFound) << (update ? "update: " : "new: ") << r.err;
            EXPECT_NE(r.err.find("file shrank while being packed: " + big), std::string::npos)
                << r.err;
            EXPECT_EQ(Snapshot(out), before) << (update ? "update" : "new");
        }
        EXPECT_TRUE(inTime) << "every packing ended before the file shrank";
    }
    // Whether the packer sees the growth or not, the same bytes are stored.
    WriteFile(big, data);
    CallResult r;
    {
        OnFirstRead grow(big, [&] { std::ofstream(big, std::ios::app) << MakeRandom(1 << 20, 6); });
        r = Create(t / "grown", t / "src", {"big.bin"});
        EXPECT_TRUE(grow.fired());
    }
    ASSERT_EQ(r.code, kit::kOk) << r.err;
    MakeDirs(t / "x");
    ASSERT_EQ(Extract(ArchiveOf(t / "grown"), t / "x").code, kit::kOk);
    const std::string got = ReadFile(t / "x/big.bin");
    EXPECT_TRUE(got == data) << "stored " << got.size() << " bytes of " << data.size();
}

// Extraction never replaces a file that is there: the member is skipped with kMemberExists and
// named, the others land.
TEST_P(Contract, ExistingFileIsNeverReplaced) {
    REQUIRE_CREATION();
    TempDir t;
    WriteFile(t / "src/keep.txt", "from the archive");
    WriteFile(t / "src/new.txt", "new");
    ASSERT_EQ(Create(t / "arc", t / "src", {"keep.txt", "new.txt"}).code, kit::kOk);
    WriteFile(t / "out/keep.txt", "mine");
    const CallResult r = Extract(ArchiveOf(t / "arc"), t / "out");
    EXPECT_EQ(r.code, kit::kMemberExists);
    EXPECT_NE(r.err.find("keep.txt"), std::string::npos) << r.err;
    EXPECT_EQ(TreeContents(t / "out"),
              (std::map<std::string, std::string>{{"keep.txt", "mine"}, {"new.txt", "new"}}));
}

// Extraction that would fill the disk stops with kDiskFull and removes the file it was writing.
TEST_P(Contract, FullDiskDuringExtractionRemovesThePartialFile) {
    REQUIRE_CREATION();
    SmallFs fs("2m");
    if (!fs.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    TempDir t;
    // 8 MiB of zeros compress to almost nothing: a small bomb for a 2 MiB disk.
    WriteFile(t / "src/zeros.bin", std::string(8 << 20, '\0'));
    WriteFile(t / "src/small.txt", "small");
    ASSERT_EQ(Create(t / "z", t / "src", {"small.txt", "zeros.bin"}).code, kit::kOk);
    const CallResult r = Extract(ArchiveOf(t / "z"), fs.path());
    EXPECT_EQ(r.code, kit::kDiskFull) << r.err;
    EXPECT_FALSE(Exists(fs.path() + "/zeros.bin")) << "the partial file is removed";
}

// Members that would write outside the folder, through a link, over a device or twice are
// refused and named; the rest is extracted; nothing outside the folder changes and a file of
// the user's in it stays.
TEST_P(Contract, HostileMembersAreRefusedAndNothingOutsideChanges) {
    if (row().hostileMaker == nullptr)
        GTEST_SKIP() << row().name << "'s hostile archives are checked beside the format";
    for (const char *name : row().hostileCases) {
        TempDir t;
        WriteFile(t / "victim/keep.txt", "mine");
        WriteFile(t / "out/old.txt", "was here"); // a file of the user's, not from the archive
        const std::string archive = t / ("h" + std::string(row().ending));
        ASSERT_NO_FATAL_FAILURE(Make(archive, name, t / "victim"));
        const auto before = Snapshot(t / "victim");
        const CallResult r = Extract(archive, t / "out");
        EXPECT_EQ(r.code, kit::kMemberRefused) << name;
        EXPECT_FALSE(r.err.empty()) << name << ": the refusal is named";
        EXPECT_EQ(Snapshot(t / "victim"), before) << name;
        EXPECT_EQ(ReadFile(t / "out/good.txt"), "good") << name; // the rest is extracted
        EXPECT_EQ(ReadFile(t / "out/old.txt"), "was here") << name;
        EXPECT_FALSE(Exists(t / "x.txt")) << name;
        EXPECT_FALSE(Exists(t / "out/h")) << name;
        EXPECT_FALSE(fs::is_symlink(t / "out/l")) << name;
        EXPECT_FALSE(Exists(t / "out/sub/new.txt")) << name;
        for (auto &e : fs::recursive_directory_iterator(t / "out")) {
            EXPECT_TRUE(e.is_regular_file() || e.is_directory() || e.is_symlink())
                << name << " " << e.path();
            if (e.is_symlink()) { // whatever was created points inside out/
                EXPECT_EQ(fs::read_symlink(e.path()).string().find('/'), std::string::npos) << name;
            }
        }
    }
}

// setuid and setgid bits are dropped, other modes kept under the umask; a file of the user's
// is never replaced (kMemberExists) while the other members land.
TEST_P(Contract, SetuidDroppedAndExistingFilesKept) {
    if (!row().makerHasModesAndDamage)
        GTEST_SKIP() << row().name << "'s modes are checked beside the format";
    TempDir t;
    const std::string archive = t / ("m" + std::string(row().ending));
    ASSERT_NO_FATAL_FAILURE(Make(archive, "modes", t / "v"));
    WriteFile(t / "out/mine.txt", "user data");
    EXPECT_EQ(Extract(archive, t / "out").code, kit::kMemberExists);
    EXPECT_EQ(ReadFile(t / "out/mine.txt"), "user data");
    EXPECT_EQ(ReadFile(t / "out/new.txt"), "from archive");
    struct stat st;
    for (const char *name : {"suid", "sgid"}) {
        ASSERT_EQ(stat((t / "out/" + std::string(name)).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
    }
    ASSERT_EQ(stat((t / "out/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A damaged member is reported (kCorruptArchive) and its partial file removed; the others land.
TEST_P(Contract, DamagedMemberIsRemovedAndTheRestExtracted) {
    if (!row().makerHasModesAndDamage)
        GTEST_SKIP() << row().name << "'s damaged archives are checked beside the format";
    TempDir t;
    const std::string archive = t / ("d" + std::string(row().ending));
    ASSERT_NO_FATAL_FAILURE(Make(archive, "damaged", t / "v"));
    MakeDirs(t / "out");
    const CallResult r = Extract(archive, t / "out");
    EXPECT_EQ(r.code, kit::kCorruptArchive) << r.err;
    EXPECT_EQ(ReadFile(t / "out/ok.txt"), "ok");
    EXPECT_FALSE(Exists(t / "out/bad.txt"));
}

// What a library makes, it reads back as it was: names with blanks and in Japanese, hidden
// files, an empty folder, a symlink as a link, permission bits.
TEST_P(Contract, OwnArchivesComeBackAsTheyWere) {
    if (!Creates() || !row().storesLinksAndModes)
        GTEST_SKIP() << row().name << " stores no links or modes";
    TempDir t("round trip"); // a blank in every path
    const std::string src = t / "src";
    MakeSampleTree(src);
    ASSERT_EQ(Create(t / "a", src, {"a.txt", "b c.txt", "docs/*"}).code, kit::kOk);
    const std::string out = t / "out";
    MakeDirs(out);
    ASSERT_EQ(Extract(ArchiveOf(t / "a"), out).code, kit::kOk);
    EXPECT_EQ(
        Sh("diff -r --no-dereference " + Quote(src + "/docs") + " " + Quote(out + "/docs")).status,
        0);
    EXPECT_EQ(ReadFile(out + "/a.txt"), ReadFile(src + "/a.txt"));
    struct stat st;
    ASSERT_EQ(stat((out + "/b c.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

// A stopped extraction (SIGTERM, SIGINT, and SIGKILL, which no handler sees) leaves only
// complete files, nothing half-written or hidden; the process ends as the signal ends a
// process, and a second run completes the job.
TEST_P(Contract, StoppedExtractionLeavesOnlyCompleteFiles) {
    REQUIRE_CREATION();
    TempDir t("stop x");
    const std::string src = t / "src";
    for (int i = 0; i < 4; ++i) // four files of 48 MiB, each one byte repeated
        WriteFile(src + "/part" + std::to_string(i) + ".bin",
                  std::string(48 << 20, static_cast<char>('a' + i)));
    ASSERT_EQ(Create(t / "large", src, {"*"}).code, kit::kOk);
    const std::string archive = ArchiveOf(t / "large");
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        const std::string out = t / ("out" + std::to_string(sig));
        MakeDirs(out);
        const int status = StoppedWhen(
            [&] { return Extractor().Call(row().extractEntry, ExtractLine(archive, out)); },
            [&](pid_t pid) { return WritingBelow(pid, out); }, sig);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the extraction ended before it could be stopped";
        EXPECT_EQ(WTERMSIG(status), sig);
        for (auto &e : fs::directory_iterator(out)) {
            const std::string name = e.path().filename();
            EXPECT_NE(name[0], '.') << "left behind: " << name;
            EXPECT_TRUE(ReadFile(e.path()) == ReadFile(src + "/" + name)) << "incomplete: " << name;
        }
        const int32_t again = Extract(archive, out).code;
        EXPECT_TRUE(again == kit::kOk || again == kit::kMemberExists) << again;
        EXPECT_EQ(Sh("diff -r " + Quote(src) + " " + Quote(out)).status, 0);
    }
}

// Two files of 16 MiB below `src`, incompressible, so that an archive of them grows while it
// is written: long enough to stop or kill a creation midway.
static void WriteLargeParts(const std::string &src) {
    for (int i = 0; i < 2; ++i)
        WriteFile(src + "/part" + std::to_string(i) + ".bin", MakeRandom(16 << 20, i));
}

// A stopped creation leaves neither the archive nor its temporary file; a second run builds it
// whole.
TEST_P(Contract, StoppedCreationLeavesNothing) {
    REQUIRE_CREATION();
    TempDir t("stop c");
    const std::string src = t / "src", back = t / "back";
    WriteLargeParts(src);
    const std::string line = CreateLine(t / "large", src, ListOf({"*"}));
    const int status = StoppedWhen([&] { return Creator().Call(row().createEntry, line); },
                                   [&](pid_t pid) { return WritingBelow(pid, t.path()); }, SIGTERM);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the creation ended before it could be stopped";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(ListDir(t.path()), std::vector<std::string>{"src"});
    ASSERT_EQ(Creator().Call(row().createEntry, line), kit::kOk);
    MakeDirs(back); // read back by an independent tool where one reads the format
    const std::string ending = row().ending;
    if (ending == ".gza" || ending == ".bza") // our own layout: no other reader exists
        ASSERT_EQ(Extract(ArchiveOf(t / "large"), back).code, kit::kOk);
    else
        ASSERT_EQ(Sh("bsdtar -xf " + Quote(ArchiveOf(t / "large")) + " -C " + Quote(back)).status,
                  0);
    EXPECT_EQ(Sh("diff -r " + Quote(src) + " " + Quote(back)).status, 0);
}

// A creation, and an update, killed outright (SIGKILL: no handler runs) while the archive grows
// leave nothing a user would have to find: the folder holds what it held, an old archive byte
// for byte as it was.
TEST_P(Contract, KilledCreationAndUpdateLeaveNothing) {
    REQUIRE_CREATION();
    TempDir t("kill c");
    const std::string src = t / "src", out = t / "out";
    WriteLargeParts(src);
    WriteFile(src + "/small.txt", "small");
    MakeDirs(out);
    auto killed = [&](const std::string &base, const std::vector<std::string> &entries) {
        const std::string line = CreateLine(base, src, ListOf(entries));
        return StoppedWhen([&] { return Creator().Call(row().createEntry, line); },
                           [&](pid_t pid) { return WritingBelow(pid, out); }, SIGKILL);
    };
    int status = killed(out + "/new", {"*"});
    ASSERT_TRUE(WIFSIGNALED(status)) << "the creation ended before it could be killed";
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(ListDir(out), std::vector<std::string>{});
    if (!row().canUpdate)
        return;
    ASSERT_EQ(Create(out + "/old", src, {"part0.bin"}).code, kit::kOk);
    const std::string before = ReadFile(ArchiveOf(out + "/old"));
    status = killed(out + "/old", {"part1.bin", "small.txt"});
    ASSERT_TRUE(WIFSIGNALED(status)) << "the update ended before it could be killed";
    EXPECT_EQ(ListDir(out), std::vector<std::string>{fs::path(ArchiveOf(out + "/old")).filename()});
    EXPECT_TRUE(ReadFile(ArchiveOf(out + "/old")) == before);
}

INSTANTIATE_TEST_SUITE_P(Libraries, Contract, ::testing::ValuesIn(kLibraries), RowName);

// Our own readers, whose formats give names and link targets a length, so that a NUL can stand
// inside one: the system's calls end the text there, and "..\0/x.txt" or a link to "..\0"
// would land outside the folder.
struct NulRow {
    const char *reader;
    const char *library; // its row in kLibraries
    const char *maker;   // below archivers/: `<maker> ARCHIVE CASE [VICTIM_FOLDER | STUB]`
    const char *kase;
    const char *ending;
    bool program; // the archive as the payload of a self-extracting program (the stub before it)
    std::vector<std::string> named; // in the messages, as the terminal shows them
};

const NulRow kNulRows[] = {
    {"RAR5",
     "rar",
     "rar/tests/rar5_maker.py",
     "nul",
     ".rar",
     false,
     {"refused ..\\x00/x.txt", "refused ..\\x00/victim/x.txt", "refused up", "refused d/up2"}},
    {"RAR4",
     "rar",
     "rar/tests/rar4_maker.py",
     "nul",
     ".rar",
     false,
     {"refused up", "refused d/up2"}},
    {"ARJ",
     "arj",
     "arj/tests/hostile_arj.py",
     "nul",
     ".arj",
     false,
     {"refused up", "refused d/up2"}},
    {"GZA",
     "bga",
     "bga/tests/hostile_bga.py",
     "nul",
     ".gza",
     false,
     {"refused ..\\x00/x.txt", "refused ..\\x00/victim/x.txt"}},
    {"BZA",
     "bga",
     "bga/tests/hostile_bga.py",
     "nulbza",
     ".bza",
     false,
     {"refused ..\\x00/x.txt", "refused ..\\x00/victim/x.txt"}},
    {"GZA self-extracting program",
     "bga",
     "bga/tests/hostile_bga.py",
     "nulrun",
     ".run",
     true,
     {"refused ..\\x00/x.txt", "refused ..\\x00/victim/x.txt"}},
};

const LibraryRow &RowNamed(const std::string &name) {
    for (const LibraryRow &row : kLibraries)
        if (row.name == name)
            return row;
    throw std::runtime_error("no library row " + name);
}

// Names directly in `dir`, sorted.
std::vector<std::string> SortedDir(const std::string &dir) {
    std::vector<std::string> names = ListDir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Every symlink below `dir`, to show what was made.
std::vector<std::string> LinksBelow(const std::string &dir) {
    std::vector<std::string> out;
    for (auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_symlink())
            out.push_back(e.path().string() + " -> " + fs::read_symlink(e.path()).string());
    return out;
}

// A NUL inside a name and inside a link target, for each of our own readers: each such member
// is refused (kMemberRefused) and named, the others land, and nothing is made outside the
// folder: no file, and no link that leaves it. The self-extracting program itself too, run as
// its user runs it.
TEST(ContractNul, NulInsideANameAndInsideALinkTargetIsRefused) {
    const std::string stub = LibDir() + "/SFX32GUI.DAT";
    for (const NulRow &n : kNulRows) {
        SCOPED_TRACE(n.reader);
        const LibraryRow &row = RowNamed(n.library);
        TempDir t("nul");
        WriteFile(t / "victim/keep.txt", "mine");
        MakeDirs(t / "out");
        const std::string archive = t / ("h" + std::string(n.ending));
        const auto made =
            Sh("python3 " + Quote(std::string(ARCHIVERS_DIR) + "/" + n.maker) + " " +
               Quote(archive) + " " + n.kase + " " + Quote(n.program ? stub : t / "victim"));
        ASSERT_EQ(made.status, 0) << made.out;
        const auto victim = Snapshot(t / "victim");
        Library lib(row.extractSo);
        const CallResult r =
            lib.CallCapturing(row.extractEntry, std::string(row.extractText) + " " + Q(archive) +
                                                    " " + Q(t / "out/") + " *");
        EXPECT_EQ(r.code, kit::kMemberRefused) << r.err;
        for (const std::string &name : n.named)
            EXPECT_NE(r.err.find(name), std::string::npos) << name << "\n" << r.err;
        EXPECT_EQ(ReadFile(t / "out/good.txt"), "good");
        EXPECT_EQ(SortedDir(t.path()),
                  (std::vector<std::string>{fs::path(archive).filename(), "out", "victim"}));
        EXPECT_EQ(Snapshot(t / "victim"), victim);
        EXPECT_EQ(LinksBelow(t / "out"), std::vector<std::string>{});
        if (!n.program)
            continue;
        // The program run from its own folder, into the new folder beside it (exit status 1: a
        // member refused).
        MakeDirs(t / "run");
        fs::copy_file(archive, t / "run/h.run");
        fs::permissions(t / "run/h.run", fs::perms::owner_all);
        const RunResult ran = archtest::Run({"./h.run"}, t / "run");
        EXPECT_EQ(ran.status, 1) << ran.out;
        for (const std::string &name : n.named)
            EXPECT_NE(ran.out.find(name), std::string::npos) << name << "\n" << ran.out;
        EXPECT_EQ(SortedDir(t / "run"), (std::vector<std::string>{"h", "h.run"}));
        EXPECT_EQ(ReadFile(t / "run/h/good.txt"), "good");
        EXPECT_EQ(SortedDir(t.path()),
                  (std::vector<std::string>{fs::path(archive).filename(), "out", "run", "victim"}));
    }
}

// The RAR5 and GZA archives dropped on the real program: extracted beside themselves, the
// refusal shown with its code, nothing above.
TEST(ContractNul, DroppedOnTheProgramNothingLandsOutside) {
    ProgramInstall program({"Bga32.so", "unrar32.so", "Unrar.so"});
    for (const char *kind : {"gza", "rar"}) {
        SCOPED_TRACE(kind);
        TempDir t("nul drop");
        const std::string archive = t / ("in/h." + std::string(kind));
        MakeDirs(t / "in");
        const std::string maker =
            std::string(kind) == "gza" ? "bga/tests/hostile_bga.py" : "rar/tests/rar5_maker.py";
        const auto made = Sh("python3 " + Quote(std::string(ARCHIVERS_DIR) + "/" + maker) + " " +
                             Quote(archive) + " nul " + Quote(t / "in"));
        ASSERT_EQ(made.status, 0) << made.out;
        const RunResult r = program.Drop({archive}, "", t / "in");
        EXPECT_NE(r.out.find("..\\x00/x.txt"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Error Code:0x301"), std::string::npos) << r.out;
        EXPECT_EQ(SortedDir(t.path()), std::vector<std::string>{"in"}) << r.out;
        EXPECT_EQ(ReadFile(t / "in/good.txt"), "good") << r.out;
        EXPECT_EQ(LinksBelow(t / "in"), std::vector<std::string>{}) << r.out;
    }
}

} // namespace
