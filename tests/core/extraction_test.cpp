/*
 * Checks the command text MeltArchiver hands to the library that recognises an archive, and what
 * it does with the result. Each test makes a library accept a file through the fake's check
 * values, so detection runs first and picks the library to call. A failure code is shown in a box
 * and then returned; a file no library accepts returns 0 without any call.
 */
#include "fake_platform.h"

#include <brenvik/brenvik.h>

#include <gtest/gtest.h>

using namespace brenvik;
using brenvik::fake::FakePlatform;
using Lines = std::vector<std::string>;

TEST(MeltArchiver, CommandLineForEveryArchiveType) {
    // UnGCA32 is the one library here whose command depends on the selection: "*" gives e,
    // anything else gives ex with -xx1 added. The archive path is quoted when it has a blank, but
    // the selection is not: "a b" goes in as it is. a.tgz has no ending row, so tar32 is found by
    // the probe.
    struct Row {
        std::string library, file, select, call;
    } rows[] = {
        {"Unlha32", "/w/a.lzh", "*",
         "Unlha32.Unlha hwnd=0 out=empty size=0 [e -a1 -x1 -l1 -jp1 -m1 -c0 /w/a.lzh /out/ *]"},
        {"Unzip32", "/w/a.zip", "*",
         "Unzip32.UnZip hwnd=0 out=empty size=0 [-x -i  /w/a.zip /out/ *]"},
        {"cab32", "/w/a.cab", "*", "cab32.Cab hwnd=0 out=empty size=0 [-x  /w/a.cab /out/ *]"},
        {"UnGCA32", "/w/a.gca", "*",
         "UnGCA32.UnGCA hwnd=0 out=empty size=0 [e -yx1 -sx1  /w/a.gca /out/ *]"},
        {"UnGCA32", "/w/a.gca", "*.txt",
         "UnGCA32.UnGCA hwnd=0 out=empty size=0 [ex -xx1 -yx1 -sx1  /w/a.gca /out/ *.txt]"},
        {"UnGCA32", "/w/a.gca", "a b",
         "UnGCA32.UnGCA hwnd=0 out=empty size=0 [ex -xx1 -yx1 -sx1  /w/a.gca /out/ a b]"},
        {"unrar32", "/w/a.rar", "*",
         "unrar32.Unrar hwnd=0 out=empty size=0 [-x  /w/a.rar /out/ *]"},
        {"Unarj32j", "/w/a.arj", "*",
         "Unarj32j.Unarj hwnd=0 out=empty size=0 [x -a+ -hp+ -!@ /w/a.arj /out/ *]"},
        {"tar32", "/w/a.tgz", "*", "tar32.Tar hwnd=0 out=empty size=0 [-x  /w/a.tgz /out/ *]"},
        {"Bga32", "/w/a.gza", "*", "Bga32.Bga hwnd=0 out=empty size=0 [x -a -r  /w/a.gza /out/ *]"},
        {"Unzip32", "/my w/a b.zip", "*",
         "Unzip32.UnZip hwnd=0 out=empty size=0 [-x -i  \"/my w/a b.zip\" /out/ *]"},
    };
    for (const Row &r : rows) {
        // The target folder reaches the command with exactly one closing slash, whether or not it
        // was given with one.
        for (std::wstring dir : {L"/out", L"/out/"}) {
            FakePlatform os;
            os.libraryFiles = {"Unlha32.DLL", "Unzip32.DLL", "Cab32.DLL",
                               "UnGCA32.DLL", "unrar32.DLL", "Unrar.DLL",
                               "tar32.DLL",   "Bga32.DLL",   "Unarj32j.DLL"};
            // Only this one library accepts the file; all the others are present but refuse it.
            os.checks[r.library + "|" + r.file] = 1;
            std::wstring file = fake::Sys(os.FromAnsi(r.file));
            dir = fake::Sys(dir);
            EXPECT_EQ(Brenvik().MeltArchiver(file, dir, os.FromAnsi(r.select)), 0);
            EXPECT_EQ(os.Calls("main "), Lines{"main " + r.call});
            EXPECT_TRUE(os.Calls("box ").empty());
        }
    }
}

TEST(MeltArchiver, HandsTheHandleSettingAndDefaultsToEveryMember) {
    FakePlatform os;
    os.libraryFiles = {"Cab32.DLL"};
    os.checks["cab32|/w/a.cab"] = 1;
    Brenvik arc;
    int32_t handle = 4242;
    arc.hWnd(handle);
    std::wstring file = L"/w/a.cab", dir = L"/w";
    // With no selection given, every member is taken, as if "*" had been passed.
    arc.MeltArchiver(file, dir);
    EXPECT_EQ(os.Calls("main "),
              Lines{"main cab32.Cab hwnd=4242 out=empty size=0 [-x  /w/a.cab /w/ *]"});
}

TEST(MeltArchiver, NotAnArchiveCallsNothing) {
    FakePlatform os;
    os.libraryFiles = {"Unzip32.DLL"};
    std::wstring file = L"/w/notes.txt", dir = L"/w";
    // The installed library refuses the file, and 0 is also what success returns, so the result
    // alone does not tell the two apart.
    EXPECT_EQ(Brenvik().MeltArchiver(file, dir), 0);
    EXPECT_TRUE(os.Calls("main ").empty());
    EXPECT_TRUE(os.Calls("box ").empty());
}

TEST(MeltArchiver, FailureCodeIsShownInHexThenReturned) {
    // The code is shown as an unsigned 32-bit value, so -1 becomes FFFFFFFF, and without leading
    // zeros, so 10 is a single A.
    struct Row {
        int32_t code;
        std::string box;
    } rows[] = {{255, "box error Failed: 失敗しました。Error Code:0xFF"},
                {10, "box error Failed: 失敗しました。Error Code:0xA"},
                {-1, "box error Failed: 失敗しました。Error Code:0xFFFFFFFF"},
                {0x8020, "box error Failed: 失敗しました。Error Code:0x8020"}};
    for (const Row &r : rows) {
        FakePlatform os;
        os.libraryFiles = {"Unzip32.DLL"};
        os.checks["Unzip32|/w/a.zip"] = 1;
        os.results["Unzip32"] = r.code;
        std::wstring file = L"/w/a.zip", dir = L"/w";
        EXPECT_EQ(Brenvik().MeltArchiver(file, dir), r.code);
        // The box is the last thing logged: unlike compression, extraction has no list file to
        // delete afterwards.
        EXPECT_EQ(os.log.back(), r.box);
    }
}
