/*
 * Checks how ArcCheck turns a file name into an archive code by asking archive libraries. A known
 * ending picks one library to ask first; if that gives no answer, the libraries are probed in a
 * fixed order until one accepts. Each test sets which library files exist and which values their
 * checks return, then compares the code and the logged questions. A check with no value set counts
 * as a refusal.
 */
#include "fake_platform.h"

#include <brenvik/brenvik.h>

#include <gtest/gtest.h>

#include <clocale>

using namespace brenvik;
using brenvik::fake::FakePlatform;
using Lines = std::vector<std::string>;

namespace {

// These are the files the search can find. There are nine for eight checks, because the unrar32
// check needs two of them.
const std::set<std::string> kAllLibraries = {"Unlha32.DLL", "Unzip32.DLL", "Cab32.DLL",
                                             "UnGCA32.DLL", "unrar32.DLL", "Unrar.DLL",
                                             "tar32.DLL",   "Bga32.DLL",   "Unarj32j.DLL"};

// The probe's order when nothing accepts; F stands for the file name. The order decides which
// library wins when several would accept. tar32 is asked for a type and takes no mode, and UnGCA32
// gets 24 here.
const Lines kFullProbe = {
    "check Unlha32.UnlhaCheckArchive F 1", "check Unzip32.UnZipCheckArchive F 1",
    "check cab32.CabCheckArchive F 1",     "check UnGCA32.UnGCACheckArchive F 24",
    "check unrar32.UnrarCheckArchive F 1", "check tar32.TarGetArchiveType F",
    "check Bga32.BgaCheckArchive F 1",     "check Unarj32j.UnarjCheckArchive F 1",
};

Lines WithName(Lines lines, const std::string &name) {
    for (std::string &l : lines) {
        // The first " F" is the placeholder, since no library or function name follows a blank. An
        // empty name leaves two blanks in a row, as the row for "" expects.
        size_t at = l.find(" F");
        l.replace(at + 1, 1, name);
    }
    return lines;
}

Lines Concat(Lines a, const Lines &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(ArcCheck, NameEndingPicksTheLibraryFirst) {
    // The accepting value need not be 1: tar32 accepts with 3, Bga32 with 2 and Unarj32j with -1.
    // Case in the ending makes no difference.
    struct Row {
        std::string name, acceptor;
        int32_t value, code;
        std::string firstCheck;
    } rows[] = {
        {"/w/DATA.LZH", "Unlha32", 1, 1, "Unlha32.UnlhaCheckArchive"},
        {"/w/data.lzh", "Unlha32", 1, 1, "Unlha32.UnlhaCheckArchive"},
        {"/w/data.Lzh", "Unlha32", 1, 1, "Unlha32.UnlhaCheckArchive"},
        {"/w/a.zip", "Unzip32", 1, 2, "Unzip32.UnZipCheckArchive"},
        {"/w/a.cab", "cab32", 1, 3, "cab32.CabCheckArchive"},
        {"/w/a.gca", "UnGCA32", 1, 4, "UnGCA32.UnGCACheckArchive"},
        {"/w/a.rar", "unrar32", 1, 5, "unrar32.UnrarCheckArchive"},
        {"/w/data.tar.gz", "tar32", 1, 6, "tar32.TarGetArchiveType"},
        {"/w/data.gz", "tar32", 3, 6, "tar32.TarGetArchiveType"},
        {"/w/data.tar", "tar32", 1, 6, "tar32.TarGetArchiveType"},
        {"/w/data.tar.bz2", "tar32", 1, 6, "tar32.TarGetArchiveType"},
        {"/w/data.bz2", "tar32", 1, 6, "tar32.TarGetArchiveType"},
        {"/w/a.gza", "Bga32", 2, 7, "Bga32.BgaCheckArchive"},
        {"/w/a.bza", "Bga32", 1, 7, "Bga32.BgaCheckArchive"},
        {"/w/a.arj", "Unarj32j", -1, 9, "Unarj32j.UnarjCheckArchive"},
    };
    for (const Row &r : rows) {
        FakePlatform os;
        os.libraryFiles = kAllLibraries;
        os.checks[r.acceptor + "|" + r.name] = r.value;
        std::wstring name = os.FromAnsi(r.name);
        EXPECT_EQ(Brenvik().ArcCheck(name), r.code) << r.name;
        Lines checks = os.Calls("check ");
        // Exactly one question shows that an accepted ending ends the search. The assertion stops
        // the test before checks[0] is read from an empty list.
        ASSERT_EQ(checks.size(), 1u) << r.name;
        EXPECT_EQ(checks[0].substr(6, r.firstCheck.size()), r.firstCheck) << r.name;
    }
}

TEST(ArcCheck, GcaChecksWith16ByNameAnd24InTheProbe) {
    FakePlatform os;
    os.libraryFiles = kAllLibraries;
    std::wstring name = L"/w/x.gca";
    EXPECT_EQ(Brenvik().ArcCheck(name), 0);
    // The refusal by name with 16 does not spare UnGCA32 from being asked again in the probe with
    // 24, so there are nine checks in all.
    EXPECT_EQ(os.Calls("check "), Concat({"check UnGCA32.UnGCACheckArchive /w/x.gca 16"},
                                         WithName(kFullProbe, "/w/x.gca")));
}

TEST(ArcCheck, RefusedEndingFallsToTheFullProbe) {
    FakePlatform os;
    os.libraryFiles = kAllLibraries;
    os.checks["Unzip32|/w/data.lzh"] = 1;
    std::wstring name = L"/w/data.lzh";
    EXPECT_EQ(Brenvik().ArcCheck(name), 2);
    // The probe starts from the top, so Unlha32 is asked twice about the same file before Unzip32
    // accepts and gives code 2.
    EXPECT_EQ(os.Calls("check "), (Lines{"check Unlha32.UnlhaCheckArchive /w/data.lzh 1",
                                         "check Unlha32.UnlhaCheckArchive /w/data.lzh 1",
                                         "check Unzip32.UnZipCheckArchive /w/data.lzh 1"}));
}

TEST(ArcCheck, UnknownEndingsAndShortNamesGoStraightToTheProbe) {
    // .tgz has no row of its own, although tar32 may still accept it in the probe. "gz" has no dot
    // and "" has no ending at all.
    for (std::string n : {"/w/data.tgz", "/w/notes.txt", "gz", "", "/w/a.7z"}) {
        FakePlatform os;
        os.libraryFiles = kAllLibraries;
        std::wstring name = os.FromAnsi(n);
        EXPECT_EQ(Brenvik().ArcCheck(name), 0);
        EXPECT_EQ(os.Calls("check "), WithName(kFullProbe, n)) << n;
    }
}

TEST(ArcCheck, BgaValueOtherThanOneOrTwoByNameGivesZeroAtOnce) {
    FakePlatform os;
    os.libraryFiles = kAllLibraries;
    // Only 1 and 2 are accepted for a Bga32 ending. With 3 the answer is 0 at once and, unlike for
    // a refused .lzh, no probe follows.
    os.checks["Bga32|/w/a.gza"] = 3;
    std::wstring name = L"/w/a.gza";
    EXPECT_EQ(Brenvik().ArcCheck(name), 0);
    EXPECT_EQ(os.Calls("check ").size(), 1u);

    // The same value met in the probe is accepted.
    os.log.clear();
    os.checks["Bga32|/w/a.dat"] = 3;
    // .dat picks no row, so Bga32 is reached only through the probe.
    std::wstring other = L"/w/a.dat";
    EXPECT_EQ(Brenvik().ArcCheck(other), 7);
}

TEST(ArcCheck, RarNeedsBothFilesAndSearchesTheSecondOnlyAfterTheFirst) {
    FakePlatform os;
    os.libraryFiles = {"unrar32.DLL"};
    // The check would accept, so a result of 0 can only come from the missing second file.
    os.checks["unrar32|/w/a.rar"] = 1;
    std::wstring name = L"/w/a.rar";
    EXPECT_EQ(Brenvik().ArcCheck(name), 0);
    EXPECT_TRUE(os.Calls("check ").empty());
    // The first two searches belong to the ending. Four more for Unlha32, Unzip32, cab32 and
    // UnGCA32 follow in the probe, which puts its unrar32 pair at indexes 6 and 7.
    Lines searches = os.Calls("search ");
    EXPECT_EQ(searches[0], "search unrar32.DLL 261 zeroed");
    EXPECT_EQ(searches[1], "search Unrar.DLL 261 zeroed");
    // The probe spells the second file in lower case.
    EXPECT_EQ(searches[6], "search unrar32.DLL 261 zeroed");
    EXPECT_EQ(searches[7], "search unrar.DLL 261 zeroed");

    FakePlatform none;
    // With the first file missing, having the second does not help, and it must not be searched
    // for.
    none.libraryFiles = {"Unrar.DLL"};
    EXPECT_EQ(Brenvik().ArcCheck(name), 0);
    for (const std::string &s : none.Calls("search "))
        EXPECT_NE(s, "search Unrar.DLL 261 zeroed") << "searched without unrar32.DLL";
}

TEST(ArcCheck, NoLibraryMeansNoCheckAndCodeZero) {
    FakePlatform os;
    std::wstring name = L"/w/a.zip";
    EXPECT_EQ(Brenvik().ArcCheck(name), 0);
    EXPECT_TRUE(os.Calls("check ").empty());
    // Each call searches afresh: nothing is cached.
    size_t first = os.Calls("search ").size();
    Brenvik().ArcCheck(name);
    // A new Brenvik on the same fake adds the same number of searches again.
    EXPECT_EQ(os.Calls("search ").size(), 2 * first);
}

// The endings are ASCII: letters that upper-case to an ASCII letter only under some
// locale's rules (the dotless ı) pick no row.
TEST(ArcCheck, EndingIsFoldedForAsciiLettersOnly) {
    for (const wchar_t *n : {L"/w/data.zıp", L"/w/DATA.ZıP"}) {
        FakePlatform os;
        os.libraryFiles = kAllLibraries;
        std::wstring name = n;
        std::string narrow = fake::Utf8(name);
        EXPECT_EQ(Brenvik().ArcCheck(name), 0);
        // Every library is asked, and none is asked first by the ending: had the dotless letter
        // been folded to I, an extra Unzip32 check would stand in front.
        EXPECT_EQ(os.Calls("check "), WithName(kFullProbe, narrow)) << narrow;
    }
}

// In a Turkish locale "i" upper-cases to "İ"; the ending "zip" must still take its row.
TEST(ArcCheck, TurkishLocaleStillMatchesZip) {
    const char *previous = setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the text the pointer refers to.
    std::string saved = previous ? previous : "C.UTF-8";
    // The same locale goes by two spellings on different systems. A failed setlocale changes
    // nothing, so skipping here needs no restoring.
    if (!setlocale(LC_ALL, "tr_TR.UTF-8") && !setlocale(LC_ALL, "tr_TR.utf8"))
        GTEST_SKIP() << "no Turkish locale on this system";
    FakePlatform os;
    os.libraryFiles = kAllLibraries;
    os.checks["Unzip32|/w/data.zip"] = 1;
    std::wstring name = L"/w/data.zip";
    int32_t code = Brenvik().ArcCheck(name);
    Lines checks = os.Calls("check ");
    // The log is read first and the locale put back before the expectations, so the rest of the
    // program does not run under Turkish rules.
    setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(code, 2);
    EXPECT_EQ(checks, Lines{"check Unzip32.UnZipCheckArchive /w/data.zip 1"});
}
