// The built program with the archiver libraries built beside it (the build tree is
// laid out as an install), on real files in a scratch folder: what reaches the disk,
// and what must not.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char **environ;

namespace {

std::string ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every path under `dir`, relative to it, sorted.
std::vector<std::string> Tree(const fs::path &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Scratch {
    fs::path root, work, tmp, stdinFile;
    std::string out, err;

    explicit Scratch(const std::string &tag) {
        std::string pattern = (fs::temp_directory_path() / ("brenvik-" + tag + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        work = root / "w";
        tmp = root / "tmp";
        stdinFile = root / "stdin";
        fs::create_directories(work);
        fs::create_directories(tmp);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Starts the program in the work folder, in the console form, with `input` on
    // standard input; its output goes to files read by Finish.
    pid_t Start(const std::vector<std::string> &args, const std::string &input,
                const std::vector<std::string> &extraEnv = {}) {
        WriteAll(stdinFile, input);
        std::vector<std::string> argv{BRENVIK_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "TMPDIR")
                env.push_back(entry);
        }
        env.push_back("TMPDIR=" + tmp.string());
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        auto pointers = [](std::vector<std::string> &texts) {
            std::vector<char *> p;
            for (std::string &t : texts)
                p.push_back(t.data());
            p.push_back(nullptr);
            return p;
        };
        std::vector<char *> a = pointers(argv), e = pointers(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (root / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (root / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
        pid_t pid = -1;
        int rc = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    // Waits for the program; its raw wait status.
    int Finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        out = ReadAll(root / "stdout");
        err = ReadAll(root / "stderr");
        return status;
    }

    // Runs the program to its end; its exit status, -1 when a signal ended it.
    int Run(const std::vector<std::string> &args, const std::string &input = "") {
        int status = Finish(Start(args, input));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string W(const std::string &name) const { return (work / name).string(); }
};

// The member names of a ZIP archive, read by Python's zipfile.
std::vector<std::string> ZipMembers(const fs::path &zip) {
    std::string cmd = "python3 -c 'import sys, zipfile; "
                      "print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
                      zip.string() + "' 2>&1";
    std::vector<std::string> names;
    FILE *p = popen(cmd.c_str(), "r");
    char line[4096];
    while (p && fgets(line, sizeof line, p)) {
        std::string name = line;
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(name);
    }
    if (p)
        pclose(p);
    return names;
}

} // namespace

TEST(RealProgram, HelpAndVersionWhenNoSuchFileIsDropped) {
    Scratch s("options");
    EXPECT_EQ(s.Run({"--help"}), 0);
    EXPECT_EQ(s.out.rfind("Usage: brenvik PATH...\n", 0), 0u) << s.out;
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.Run({"--version"}), 0);
    EXPECT_EQ(s.out, "brenvik " BRENVIK_VERSION "\n");

    // A file of that name is a drop like any other; here the picker is cancelled.
    WriteAll(s.work / "--help", "x");
    EXPECT_EQ(s.Run({"--help"}), 0);
    EXPECT_EQ(s.out, "");
    EXPECT_NE(s.err.find("圧縮形式"), std::string::npos) << s.err;
    // With other arguments it is no option either.
    EXPECT_EQ(s.Run({"--version", s.W("--help")}), 1);
    EXPECT_EQ(s.out, "");
}

TEST(RealProgram, StarsInNamesNameTheArchiveAfterTheFirstItem) {
    Scratch s("star");
    fs::create_directories(s.work / "st*ar");
    WriteAll(s.work / "st*ar" / "a.txt", "in a star folder\n");
    WriteAll(s.work / "s.zip", "not to be touched");
    WriteAll(s.work / "a*b.txt", "a star in a file name\n");

    EXPECT_EQ(s.Run({s.W("st*ar/a.txt")}, "zip\n"), 0) << s.err;
    EXPECT_EQ(ZipMembers(s.work / "st*ar" / "a.zip"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ReadAll(s.work / "s.zip"), "not to be touched");

    EXPECT_EQ(s.Run({s.W("a*b.txt")}, "zip\n"), 0) << s.err;
    EXPECT_EQ(ZipMembers(s.work / "a*b.zip"), std::vector<std::string>{"a*b.txt"});
    EXPECT_FALSE(fs::exists(s.work / ".zip"));
}

TEST(RealProgram, ItemsFromTwoFoldersPackNothing) {
    Scratch s("folders");
    fs::create_directories(s.work / "a");
    fs::create_directories(s.work / "b" / "deep");
    WriteAll(s.work / "a" / "one.txt", "one");
    WriteAll(s.work / "a" / "two.txt", "the wrong two");
    WriteAll(s.work / "b" / "deep" / "two.txt", "two");
    std::vector<std::string> before = Tree(s.work);
    EXPECT_EQ(s.Run({s.W("a/one.txt"), s.W("b/deep/two.txt")}, "zip\n"), 1);
    EXPECT_NE(s.err.find("\"" + s.W("b/deep/two.txt") + "\""), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find("圧縮形式"), std::string::npos) << "the picker was shown";
    EXPECT_EQ(Tree(s.work), before);
    EXPECT_TRUE(fs::is_empty(s.tmp));
}

// A downloaded archive makes a folder whose name holds double quotes; an archive
// dropped from inside it would name, in the extraction line, the attacker's own
// archive and a folder of the attacker's choosing to extract it into.
TEST(RealProgram, QuotesInAPathAreRefusedBeforeAnyLibrarySeesThem) {
    Scratch s("quotes");
    fs::path victim = s.root / "victim";
    fs::create_directories(victim);
    const std::string d = s.W("d");
    // The extraction line of the second drop: -x -i  "D/x" V "y/inner.zip" "D/x" V "y/" *
    // reads as archive D/x, base folder V/ and one pattern that the payload's member matches.
    const std::string folder = "d/x\" " + victim.string() + " \"y";
    const std::string pattern = "\"y/inner.zip\" \"" + d + "/x\" " + victim.string() + " \"y/\" ";
    std::string script = "import io, sys, zipfile\n"
                         "def archive(members):\n"
                         "    b = io.BytesIO()\n"
                         "    with zipfile.ZipFile(b, 'w') as z:\n"
                         "        for name, data in members: z.writestr(name, data)\n"
                         "    return b.getvalue()\n"
                         "payload = archive([(sys.argv[2] + 'pwned.txt', b'pwned')])\n"
                         "inner = archive([('harmless.txt', b'harmless')])\n"
                         "open(sys.argv[3], 'wb').write(archive([('d/x', payload), "
                         "(sys.argv[1] + '/inner.zip', inner)]))\n";
    WriteAll(s.root / "make.py", script);
    std::string cmd = "python3 '" + (s.root / "make.py").string() + "' '" + folder + "' '" +
                      pattern + "' '" + s.W("first.zip") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    // First drop: the archive itself is harmless to extract.
    ASSERT_EQ(s.Run({s.W("first.zip")}), 0) << s.err;
    fs::path inner;
    for (const auto &e : fs::recursive_directory_iterator(s.work))
        if (e.path().filename() == "inner.zip")
            inner = e.path();
    ASSERT_FALSE(inner.empty()) << "the first archive did not extract its folder";
    std::vector<std::string> before = Tree(s.work);

    // Second drop: refused, named, nothing written anywhere.
    EXPECT_EQ(s.Run({inner.string()}), 1);
    EXPECT_NE(s.err.find("二重引用符"), std::string::npos) << s.err;
    EXPECT_NE(s.err.find(inner.string()), std::string::npos) << s.err;
    EXPECT_TRUE(fs::is_empty(victim)) << "written outside: " << Tree(victim).front();
    EXPECT_EQ(Tree(s.work), before);

    // A name ending in a blank, and one that holds the quote-blank-quote that joins
    // dropped paths, are refused the same way.
    for (const std::string name : {"x.zip ", "q\" \"r.zip"}) {
        fs::copy_file(s.work / "first.zip", s.work / name);
        EXPECT_EQ(s.Run({s.W(name)}), 1) << name;
        EXPECT_NE(s.err.find("\"" + s.W(name) + "\""), std::string::npos) << s.err;
        fs::remove(s.work / name);
    }
    EXPECT_EQ(Tree(s.work), before);
}

// A signal while the library builds the archive: the program's list file goes with
// the process, which ends as the signal ends it.
TEST(RealProgram, InterruptDuringCompressionLeavesNoListFile) {
    for (int sig : {SIGTERM, SIGINT}) {
        Scratch s("interrupt");
        {
            std::mt19937_64 random(sig);
            std::ofstream big(s.work / "big.bin", std::ios::binary);
            std::vector<uint64_t> block(1 << 16);
            for (int i = 0; i < 96; ++i) { // 48 MiB that bzip2 cannot shrink
                for (uint64_t &v : block)
                    v = random();
                big.write(reinterpret_cast<const char *>(block.data()), block.size() * 8);
            }
        }
        // One thread: seconds of work on any machine, so the signal lands inside the call.
        pid_t pid = s.Start({s.W("big.bin")}, "tbz\n", {"BRENVIK_THREADS=1"});
        ASSERT_GT(pid, 0);
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (fs::is_empty(s.tmp) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(fs::is_empty(s.tmp)) << "no list file was made";
        std::this_thread::sleep_for(300ms); // well inside the library call
        kill(pid, sig);
        int status = s.Finish(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the job ended before the signal: " << s.err;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(fs::is_empty(s.tmp)) << "left in TMPDIR: " << Tree(s.tmp).front();
    }
}
