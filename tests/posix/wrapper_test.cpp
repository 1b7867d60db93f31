// The wrapper on the real Linux platform: real search, dlopen, list files on disk.
#include "install_tree.h"
#include "posix_platform.h"

#include <brenvik/brenvik.h>
#include <ui.h>

#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;
using namespace brenvik;
using brenvik::fake::InstallTree;
using Lines = std::vector<std::string>;

namespace {

// While it lives, the core works on this PosixPlatform, with tree.bin as the program's folder and
// string streams as the console. The platform is declared last, so it is destroyed before the
// streams and the tree it was built on.
struct RealRun {
    InstallTree tree;
    std::istringstream in;
    std::ostringstream err;
    std::unique_ptr<PosixPlatform> os;

    explicit RealRun(const std::string &tag) : tree(tag) {
        char name[] = "brenvik";
        char *argv[] = {name};
        os = std::make_unique<PosixPlatform>(1, argv, tree.bin.string(), MakeConsoleUi(in, err));
        SetPlatform(os.get());
        setenv("TMPDIR", tree.tmp.c_str(), 1);
    }
    // This body runs before the members are destroyed, so the core lets go of the raw pointer
    // before os deletes its object.
    ~RealRun() {
        SetPlatform(nullptr);
        unsetenv("TMPDIR");
    }
};

} // namespace

TEST(RealPlatform, DetectsThroughLoadedLibraries) {
    RealRun run("detect");
    run.tree.InstallRecorder({"Unlha32.so", "Unzip32.so", "tar32.so"});
    fs::path zip = run.tree.work / "data.lzh";
    run.tree.MakeRecordedArchive(zip, "Unzip32");
    std::wstring name = run.os->FromAnsi(zip.string());
    // The name says .lzh but the content names Unzip32: Unlha32 is asked first and says no,
    // Unzip32 says yes, and tar32, though installed, is not asked.
    EXPECT_EQ(Brenvik().ArcCheck(name), 2);
    EXPECT_EQ(run.tree.TakeLog(), (Lines{"Unlha32.UnlhaCheckArchive " + zip.string() + " 1",
                                         "Unlha32.UnlhaCheckArchive " + zip.string() + " 1",
                                         "Unzip32.UnZipCheckArchive " + zip.string() + " 1"}));
}

TEST(RealPlatform, CompressesThroughAListFileInATempFolderWithABlank) {
    RealRun run("comp");
    run.tree.InstallRecorder({"tar32.so"});
    std::wstring base = run.os->FromAnsi(run.tree.work.string());
    std::wstring list = L"a.txt\r\n\"b c/*\"\r\n日本.txt\r\n";
    int32_t mode = 5;
    EXPECT_EQ(Brenvik().CompArchiver(base, list, mode), 0);
    Lines log = run.tree.TakeLog();
    ASSERT_EQ(log.size(), 2u);
    std::string tmp = run.tree.tmp.string() + "/0";
    std::string prefix = "tar32.Tar hwnd=0 out=empty size=0 [-c -B  " + run.tree.work.string() +
                         "/a.tar.gz " + run.tree.work.string() + "/ @\"" + tmp;
    // The middle of the temporary name is not known beforehand, so only the start of the line,
    // down to the prefix 0, and its last 6 characters are compared.
    EXPECT_EQ(log[0].substr(0, prefix.size()), prefix) << log[0];
    EXPECT_EQ(log[0].substr(log[0].size() - 6), ".tmp\"]");
    // The list passed in has one line end after its last name; the file as the library saw it has
    // two.
    EXPECT_EQ(log[1], "list a.txt\\r\\n\"b c/*\"\\r\\n日本.txt\\r\\n\\r\\n");
    EXPECT_TRUE(fs::is_empty(run.tree.tmp)) << "the list file must be deleted";
}

TEST(RealPlatform, LoadFailuresArePlatformErrorsNamingTheLibrary) {
    RealRun run("load");
    // The name is right, so the search finds it and it is the loading that fails.
    run.tree.WriteFile(run.tree.lib / "Unzip32.so", "not an ELF file");
    fs::path zip = run.tree.work / "a.zip";
    run.tree.MakeRecordedArchive(zip, "Unzip32");
    std::wstring name = run.os->FromAnsi(zip.string());
    try {
        Brenvik().ArcCheck(name);
        FAIL() << "a library that cannot be loaded must raise";
    } catch (const PlatformError &e) {
        EXPECT_NE(std::string(e.what()).find("Unzip32.so"), std::string::npos) << e.what();
    }

    // A library without the entry point asked for.
    fs::copy_file(BRENVIK_RECORDER, run.tree.lib / "Bga32.so");
    // This library loads, unlike the text file above, so the failure comes at the lookup of
    // UnarjCheckArchive and the message has to name that.
    fs::copy_file(BRENVIK_EMPTY_LIBRARY, run.tree.lib / "Unarj32j.so");
    fs::path arj = run.tree.work / "a.arj";
    run.tree.WriteFile(arj, "x");
    std::wstring arjName = run.os->FromAnsi(arj.string());
    try {
        Brenvik().ArcCheck(arjName);
        FAIL() << "a missing entry point must raise";
    } catch (const PlatformError &e) {
        EXPECT_NE(std::string(e.what()).find("UnarjCheckArchive"), std::string::npos) << e.what();
    }
}

TEST(RealPlatform, ErrorBoxInTheConsoleForm) {
    RealRun run("box");
    run.tree.InstallRecorder({"zip32j.so"});
    // The recorder reads this when it is called and returns 255, which comes out of CompArchiver
    // unchanged and shows in the box as 0xFF.
    setenv("BRENVIK_RESULT_zip32j", "255", 1);
    std::wstring base = run.os->FromAnsi(run.tree.work.string());
    std::wstring list = L"a\r\n";
    int32_t mode = 1;
    EXPECT_EQ(Brenvik().CompArchiver(base, list, mode), 255);
    unsetenv("BRENVIK_RESULT_zip32j");
    EXPECT_EQ(run.err.str(), "Failed: 失敗しました。Error Code:0xFF\n");
    EXPECT_TRUE(run.os->ErrorShown());
}
