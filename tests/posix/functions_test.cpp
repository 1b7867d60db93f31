// The Linux forms of the Windows functions, on real files.
#include "install_tree.h"
#include "posix_functions.h"

#include <brenvik/platform.h>

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brenvik;
using brenvik::fake::InstallTree;

// A library is asked for by its .DLL name and matched to a .so file whatever the case of either,
// first in the program's folder, then in ../lib/brenvik. Both hold a tar32.so here, so the answer
// shows which folder wins.
TEST(LibrarySearch, ExeFolderThenLibFolderWithoutRegardToCase) {
    InstallTree t("search");
    t.WriteFile(t.lib / "unzip32.SO", "x");
    t.WriteFile(t.lib / "SFX32GUI.DAT", "x");
    t.WriteFile(t.lib / "tar32.so", "lib");
    t.WriteFile(t.bin / "tar32.so", "bin");
    fs::create_directories(t.lib / "Cab32.so"); // a folder is no library
    char buf[261];
    char *part = nullptr;
    auto search = [&](const char *name) {
        memset(buf, 0, sizeof buf);
        return posix::SearchPathA(t.bin, nullptr, name, nullptr, 261, buf, &part);
    };
    ASSERT_GT(search("Unzip32.DLL"), 0u);
    // fs::path compares part by part without resolving "..", so this also fixes the form of the
    // answer: joined to the program's folder, not normalised.
    EXPECT_EQ(fs::path(buf), t.bin / ".." / "lib" / "brenvik" / "unzip32.SO");
    EXPECT_STREQ(part, "unzip32.SO");
    EXPECT_GT(search("sfx32gui.dat"), 0u);
    // The extension counts: SFX32GUI.DAT does not answer for a .so of the same stem.
    EXPECT_EQ(search("SFX32GUI.so"), 0u);
    ASSERT_GT(search("TAR32.dll"), 0u);
    EXPECT_EQ(fs::path(buf), t.bin / "tar32.so"); // the program's own folder first
    EXPECT_EQ(search("Cab32.DLL"), 0u);
    EXPECT_EQ(search("Unlha32.DLL"), 0u);
    // From the bin folder this path leads to the tar32.so in lib, yet a name with folders in it
    // finds nothing.
    EXPECT_EQ(search("../lib/brenvik/tar32.so"), 0u);
}

TEST(LibrarySearch, SeesAFolderChangeAtTheNextSearch) {
    InstallTree t("again");
    // An old folder: its listing may be kept between searches.
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, t.lib.c_str(), old, 0), 0);
    char buf[261] = {};
    EXPECT_EQ(posix::SearchPathA(t.bin, nullptr, "Cab32.DLL", nullptr, 261, buf, nullptr), 0u);
    t.WriteFile(t.lib / "cab32.so", "x");
    EXPECT_GT(posix::SearchPathA(t.bin, nullptr, "Cab32.DLL", nullptr, 261, buf, nullptr), 0u);
    // Turns the time back to the value the first search saw; the removal below moves it forward
    // again, and the library must be gone at once.
    ASSERT_EQ(utimensat(AT_FDCWD, t.lib.c_str(), old, 0), 0);
    fs::remove(t.lib / "cab32.so");
    EXPECT_EQ(posix::SearchPathA(t.bin, nullptr, "Cab32.DLL", nullptr, 261, buf, nullptr), 0u);
}

// The folders are kept open between searches: one moved away and replaced by another of the
// same path is looked at anew.
TEST(LibrarySearch, SeesAReplacedFolder) {
    InstallTree t("replaced");
    char buf[261] = {};
    t.WriteFile(t.lib / "cab32.so", "x");
    EXPECT_GT(posix::SearchPathA(t.bin, nullptr, "Cab32.DLL", nullptr, 261, buf, nullptr), 0u);
    // A renamed folder stays the same folder to an open descriptor, with cab32.so still in it, so
    // the path itself has to be looked at again for the miss below.
    fs::rename(t.lib, t.lib.string() + ".old");
    fs::create_directories(t.lib);
    EXPECT_EQ(posix::SearchPathA(t.bin, nullptr, "Cab32.DLL", nullptr, 261, buf, nullptr), 0u);
    t.WriteFile(t.lib / "Unlha32.so", "x");
    EXPECT_GT(posix::SearchPathA(t.bin, nullptr, "unlha32.dll", nullptr, 261, buf, nullptr), 0u);
}

// Past a few hundred searches the folders are watched (inotify) instead of looked at by
// path, and the answers kept while the watches stay quiet: the same changes are seen at the
// next search, and at the ones after it.
TEST(LibrarySearch, WatchedFoldersSeeChangesAtTheNextSearch) {
    InstallTree t("watched");
    char buf[261] = {};
    for (int i = 0; i < 300; ++i)
        posix::SearchPathA(t.bin, nullptr, "Bga32.DLL", nullptr, 261, buf, nullptr);
    // Searches four times: the first answer is returned for the test to judge, and the three that
    // follow, which may be kept answers, must agree with it.
    auto found = [&](const char *name) {
        bool first = posix::SearchPathA(t.bin, nullptr, name, nullptr, 261, buf, nullptr) > 0;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(posix::SearchPathA(t.bin, nullptr, name, nullptr, 261, buf, nullptr) > 0,
                      first)
                << name << ", search " << i + 2;
        return first;
    };
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, t.lib.c_str(), old, 0), 0);
    EXPECT_FALSE(found("Cab32.DLL"));
    t.WriteFile(t.lib / "CAB32.so", "x");
    EXPECT_TRUE(found("Cab32.DLL"));
    ASSERT_EQ(utimensat(AT_FDCWD, t.lib.c_str(), old, 0), 0);
    fs::remove(t.lib / "CAB32.so");
    EXPECT_FALSE(found("Cab32.DLL"));
    t.WriteFile(t.lib / "cab32.so", "x");
    EXPECT_TRUE(found("Cab32.DLL"));
    // An inotify watch follows the folder itself, not its path, so the old one, moved away with
    // its cab32.so, must stop answering for t.lib.
    fs::rename(t.lib, t.lib.string() + ".old");
    fs::create_directories(t.lib);
    EXPECT_FALSE(found("Cab32.DLL"));
}

TEST(LibrarySearch, NeverTheCurrentFolder) {
    InstallTree t("cwd");
    t.WriteFile(t.work / "Unlha32.so", "x");
    // The current folder belongs to the whole process, so it is put back below. The check uses
    // EXPECT, which carries on after a failure, so the restore is still reached.
    fs::path before = fs::current_path();
    fs::current_path(t.work);
    char buf[261] = {};
    EXPECT_EQ(posix::SearchPathA(t.bin, nullptr, "Unlha32.DLL", nullptr, 261, buf, nullptr), 0u);
    fs::current_path(before);
}

TEST(LibrarySearch, LongPathGivesTheSizeNeeded) {
    InstallTree t("long");
    // One file name may hold at most 255 bytes on Linux, so the length comes from two nested
    // folders: 200 + 1 + 100 characters already exceed the 261-byte buffer.
    fs::path deep = t.bin / std::string(200, 'd') / std::string(100, 'e');
    fs::create_directories(deep);
    t.WriteFile(deep / "Bga32.so", "x");
    char buf[261] = {};
    uint32_t n =
        posix::SearchPathA(deep.string(), nullptr, "Bga32.DLL", nullptr, 261, buf, nullptr);
    // When the buffer is too small the result is the size needed, the closing NUL included, and no
    // half path is left in the buffer.
    EXPECT_EQ(n, (deep / "Bga32.so").string().size() + 1);
    EXPECT_EQ(buf[0], '\0');
}

TEST(TempFiles, TempPathFollowsTmpdir) {
    InstallTree t("tmpdir");
    char buf[256];
    setenv("TMPDIR", t.tmp.c_str(), 1);
    ASSERT_GT(posix::GetTempPathA(256, buf), 0u);
    EXPECT_EQ(std::string(buf), t.tmp.string() + "/");
    setenv("TMPDIR", (t.root / "missing").c_str(), 1);
    posix::GetTempPathA(256, buf);
    EXPECT_STREQ(buf, "/tmp/");
    fs::path deep = t.tmp / std::string(250, 'x');
    fs::create_directories(deep);
    setenv("TMPDIR", deep.c_str(), 1);
    memset(buf, 0, sizeof buf);
    // The 2 are the added slash and the closing NUL; the 250-character folder name makes the whole
    // longer than the 256-byte buffer.
    EXPECT_EQ(posix::GetTempPathA(256, buf), deep.string().size() + 2);
    EXPECT_EQ(buf[0], '\0');
    unsetenv("TMPDIR");
}

TEST(TempFiles, NewEmptyFilesThatNeverReplaceOthers) {
    InstallTree t("tempname");
    std::string folder = t.tmp.string() + "/";
    char a[512] = {}, b[512] = {};
    ASSERT_NE(posix::GetTempFileNameA(folder.c_str(), "0", 0, a), 0u);
    ASSERT_NE(posix::GetTempFileNameA(folder.c_str(), "0", 0, b), 0u);
    EXPECT_STRNE(a, b);
    for (const char *p : {a, b}) {
        std::string name = fs::path(p).filename();
        EXPECT_EQ(name.size(), strlen("0ABCD.tmp")) << name;
        EXPECT_EQ(name.substr(0, 1), "0");
        EXPECT_EQ(fs::file_size(p), 0u);
    }
    // With text in the first file, a third call that took its name again would show as lost
    // content.
    t.WriteFile(a, "keep me");
    char c[512] = {};
    ASSERT_NE(posix::GetTempFileNameA(folder.c_str(), "0", 0, c), 0u);
    EXPECT_EQ(fake::ReadFile(a), "keep me");
    EXPECT_EQ(posix::GetTempFileNameA((t.root / "none/").c_str(), "0", 0, c), 0u);
}

TEST(Profile, WindowsLookupRules) {
    InstallTree t("ini");
    fs::path ini = t.work / "b.ini";
    t.WriteFile(ini, "; options\r\n[Other]\r\nZIPComp=-1\r\n[archive]\r\nzipcomp = -9 ;x\r\n"
                     "ZIPComp=-2\r\nCABComp=\r\nLZHComp=\"-jm1\"\r\n");
    // Sections and keys match in any case and the first match wins, so ZIPComp is -9, neither the
    // -1 of [Other] nor the later -2. A ';' after a value belongs to it, the quotes around a value
    // are taken off, and a key with nothing after '=' gives an empty value, not the fallback. Size
    // 3 leaves room for "-9" and the NUL.
    struct Row {
        const char *section, *key, *fallback;
        uint32_t size;
        std::string file, value;
    } rows[] = {
        {"Archive", "ZIPComp", "-6", 520, ini, "-9 ;x"},
        {"ARCHIVE", "ZIPCOMP", "-6", 3, ini, "-9"},
        {"Archive", "CABComp", "-ml19", 520, ini, ""},
        {"Archive", "LZHComp", "-jm2", 520, ini, "-jm1"},
        {"Archive", "Missing", "-jm2", 520, ini, "-jm2"},
        {"Nothing", "ZIPComp", "-6", 520, ini, "-6"},
        {"Archive", "ZIPComp", "-6", 520, t.work / "none.ini", "-6"},
    };
    for (const Row &r : rows) {
        char buf[520];
        // Filled with X so that a missing NUL shows: the string read below would run on.
        memset(buf, 'X', sizeof buf);
        uint32_t n = posix::GetPrivateProfileStringA(r.section, r.key, r.fallback, buf, r.size,
                                                     r.file.c_str());
        EXPECT_EQ(std::string(buf), r.value) << r.section << "/" << r.key;
        EXPECT_EQ(n, r.value.size());
    }
}

TEST(ShellPath, RemoveExtensionAndUnquote) {
    // Only the last dot in the last part of the path counts: archive.tar.gz loses .gz, my.docs/a
    // loses nothing. A dot with a blank somewhere after it starts no extension, and .bashrc is
    // kept whole. Quotes go only as a pair around the whole text; inner ones stay.
    struct Row {
        std::string in, out;
    } ext[] = {{"/w/report.txt", "/w/report"},
               {"/w/archive.tar.gz", "/w/archive.tar"},
               {"/w/README", "/w/README"},
               {"/w/my.docs/a", "/w/my.docs/a"},
               {"/w/v1.0 final", "/w/v1.0 final"},
               {"/w/a b.txt", "/w/a b"},
               {"/w/.bashrc", "/w/.bashrc"},
               {"/w/x.", "/w/x"},
               {"a.b.c", "a.b"},
               {"", ""}},
      quote[] = {{"\"/a b/c d\"", "/a b/c d"},
                 {"/a/b", "/a/b"},
                 {"\"/a", "\"/a"},
                 {"\"a\"b\"", "a\"b"},
                 {"\"\"", ""}};
    for (const Row &r : ext) {
        std::string s = r.in;
        posix::PathRemoveExtensionA(s.data());
        // The function edits in place through the pointer, so the std::string keeps its size and
        // the result has to be read up to the new NUL.
        EXPECT_EQ(std::string(s.c_str()), r.out) << r.in;
        EXPECT_EQ(s.size(), r.in.size());
    }
    for (const Row &r : quote) {
        std::string s = r.in;
        posix::PathUnquoteSpacesA(s.data());
        EXPECT_EQ(std::string(s.c_str()), r.out) << r.in;
    }
}

TEST(Files, AttributesDeletionAndWriting) {
    InstallTree t("files");
    fs::path f = t.work / "a.txt";
    t.WriteFile(f, "x");
    EXPECT_EQ(posix::GetFileAttributesA(t.work.c_str()) & kFileAttributeDirectory,
              kFileAttributeDirectory);
    EXPECT_EQ(posix::GetFileAttributesA(f.c_str()) & kFileAttributeDirectory, 0u);
    EXPECT_EQ(posix::GetFileAttributesA((t.work / "none").c_str()), kInvalidFileAttributes);
    EXPECT_EQ(posix::GetFileAttributesA(""), kInvalidFileAttributes);

    posix::WriteTextFile(f.c_str(), "a\r\nb\r\n");
    EXPECT_EQ(fake::ReadFile(f), "a\r\nb\r\n");
    posix::DeleteFileA(f.c_str());
    EXPECT_FALSE(fs::exists(f));
    try {
        posix::DeleteFileA(f.c_str());
        FAIL() << "deleting a missing file must fail";
    } catch (const PlatformError &e) {
        EXPECT_NE(std::string(e.what()).find(f.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    EXPECT_THROW(posix::WriteTextFile((t.work / "no/dir.txt").c_str(), "x"), PlatformError);
}

TEST(CodePage, RoundTripsEveryFileNameAndRefusesWhatItCannotCarry) {
    std::string raw = "/w/\x93\xfa\x96\x7b.txt"; // Shift_JIS bytes, not UTF-8
    // Linux file names are plain bytes, so one that is not UTF-8 must still survive the way to
    // wide text and back unchanged.
    EXPECT_EQ(posix::ToAnsi(posix::FromAnsi(raw)), raw);
    EXPECT_EQ(posix::FromAnsi("/w/日本語"), L"/w/日本語");
    EXPECT_EQ(posix::ToAnsi(L"/w/日本語"), "/w/日本語");
    EXPECT_EQ(posix::ToAnsi(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
    // A lone surrogate stands for no character and has no UTF-8 form; it raises instead of being
    // replaced.
    EXPECT_THROW(posix::ToAnsi(std::wstring(1, static_cast<wchar_t>(0xD800))), PlatformError);

    char a0[] = "brenvik", a1[] = "/w/a b.txt", a2[] = "/w/c";
    char *argv[] = {a0, a1, a2};
    EXPECT_EQ(posix::JoinArguments(3, argv), L"\"/w/a b.txt\" \"/w/c\"");
    EXPECT_EQ(posix::JoinArguments(1, argv), L"");

    // Paths typed in a terminal become what a drop would pass.
    fs::path here = fs::current_path();
    // Relative paths are joined to the current folder, "." and ".." are resolved, and slashes at
    // the end go. An empty argument stays an empty pair of quotes instead of becoming the current
    // folder.
    char r1[] = "docs/", r2[] = "./sub/../a.txt", r3[] = "/w/x//", r4[] = "";
    char *typed[] = {a0, r1, r2, r3, r4};
    EXPECT_EQ(posix::JoinArguments(5, typed),
              posix::FromAnsi("\"" + here.string() + "/docs\" \"" + here.string() +
                              "/a.txt\" \"/w/x\" \"\""));
}
