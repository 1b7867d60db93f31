/*
 * Runs CompArchiver against a fake platform and checks the command texts and the order of the side
 * effects. A CompRun holds one fake, one Brenvik and the base folder; Comp makes the call, and the
 * fake's log, written files and set results are then read back. The fake is never passed to
 * Brenvik, yet its log shows what Brenvik did. Log order matters here, because several tests read
 * the last one or two entries to prove that the temporary list goes last.
 */
#include "fake_platform.h"

#include <brenvik/brenvik.h>

#include <gtest/gtest.h>

using namespace brenvik;
using brenvik::fake::FakePlatform;
using Lines = std::vector<std::string>;

namespace {

// Two names, each closed by CR LF. The first one names the archive: a.txt in /w gives /w/a. The
// list file gets this text plus one more CR LF.
const std::wstring kList = L"a.txt\r\nb.txt\r\n";

// State is not shared between rows: the tests build a new CompRun for each, so log entries,
// settings and temporary names such as 00001.tmp start over.
struct CompRun {
    FakePlatform os;
    Brenvik arc;
    int32_t result = 0;
    std::wstring baseDir = L"/w";

    // The intermediate archives that the self-extracting modes delete.
    CompRun() { os.files = {"/w/a.lzh", "/w/a.cab", "/w/a.gza", "/w/a.bza"}; }

    // CompArchiver can replace the base folder, so it is called with the member itself, which is
    // turned back with fake::Tst afterwards so that tests can compare it in the '/' form. If the
    // call throws, that last step is skipped and result keeps its old value.
    int32_t Comp(int32_t mode, std::wstring list = kList, std::wstring arcName = L"") {
        baseDir = fake::Sys(baseDir);
        list = fake::Sys(list);
        result = arc.CompArchiver(baseDir, list, mode, fake::Sys(arcName));
        baseDir = fake::Tst(baseDir);
        return result;
    }
    // Shortens the logged library calls to library, function and command text; the handle and
    // output fields are dropped, and HandsTheHandleSettingToEveryCall checks those on the full
    // lines.
    Lines Mains() const {
        Lines out;
        for (const std::string &l : os.Calls("main ")) {
            size_t at = l.find('[');
            // From "main zip32j.Zip hwnd=0 out=empty size=0 [-r ...]" this keeps "zip32j.Zip",
            // which starts at offset 5 and ends at the next blank, and everything from the bracket
            // on.
            out.push_back(l.substr(5, l.find(' ', 5) - 5) + " " + l.substr(at));
        }
        return out;
    }
};

} // namespace

TEST(CompArchiver, FirstCallOfEveryModeWithoutAProfile) {
    // The double blank before most archive paths is the place of the compression option, empty
    // here. Modes 0 to 2 pass the path without an ending, while modes 3 to 7 add their own.
    struct Row {
        int32_t mode;
        std::string call;
    } rows[] = {
        {0, "Unlha32.Unlha [u -a1 -r2 -x1 -l1 -jp1 -o2  /w/a /w/ @/tmp/00001.tmp]"},
        {1, "zip32j.Zip [-r  /w/a /w/ @/tmp/00001.tmp]"},
        {2, "cab32.Cab [-a -r  /w/a /w/ @/tmp/00001.tmp]"},
        {3, "tar32.Tar [-c  /w/a.tar /w/ @/tmp/00001.tmp]"},
        {4, "tar32.Tar [-c -z  /w/a.tar.bz2 /w/ @/tmp/00001.tmp]"},
        {5, "tar32.Tar [-c -B  /w/a.tar.gz /w/ @/tmp/00001.tmp]"},
        {6, "Bga32.Bga [a -a -r  /w/a.gza /w/ @/tmp/00001.tmp]"},
        {7, "Bga32.Bga [a -a -r  /w/a.bza /w/ @/tmp/00001.tmp]"},
    };
    for (const Row &r : rows) {
        CompRun run;
        EXPECT_EQ(run.Comp(r.mode), 0);
        EXPECT_EQ(run.Mains(), Lines{r.call}) << r.mode;
        // The list is written as given plus a closing empty line.
        EXPECT_EQ(run.os.written["/tmp/00001.tmp"], "a.txt\r\nb.txt\r\n\r\n");
        EXPECT_EQ(run.os.log.back(), "delete /tmp/00001.tmp");
        EXPECT_TRUE(run.os.existing.empty());
        // No INI path has been set, so the profile is not even asked.
        EXPECT_TRUE(run.os.Calls("profile ").empty());
    }
}

TEST(CompArchiver, ProfileOptionsFollowTheCommandText) {
    // An empty key stores nothing in the profile, so the row shows the default: -jm2 for mode 0,
    // -6 for mode 1, -ml19 for mode 2.
    struct Row {
        int32_t mode;
        std::string key, value, call;
    } rows[] = {
        {1, "ZIPComp", "-9", "zip32j.Zip [-r -9 /w/a /w/ @/tmp/00001.tmp]"},
        {1, "", "", "zip32j.Zip [-r -6 /w/a /w/ @/tmp/00001.tmp]"},
        {0, "", "", "Unlha32.Unlha [u -a1 -r2 -x1 -l1 -jp1 -o2 -jm2 /w/a /w/ @/tmp/00001.tmp]"},
        {2, "", "", "cab32.Cab [-a -r -ml19 /w/a /w/ @/tmp/00001.tmp]"},
        {2, "CABComp", "-ml21", "cab32.Cab [-a -r -ml21 /w/a /w/ @/tmp/00001.tmp]"},
        {9, "LZHComp", "-jm0",
         "Unlha32.Unlha [u -a1 -r2 -x1 -l1 -jp1 -o2 -jm0 /w/a /w/ @/tmp/00001.tmp]"},
        {3, "", "", "tar32.Tar [-c  /w/a.tar /w/ @/tmp/00001.tmp]"},
        {13, "", "", "Bga32.Bga [a -a -r  /w/a.bza /w/ @/tmp/00001.tmp]"},
    };
    for (const Row &r : rows) {
        CompRun run;
        if (!r.key.empty())
            run.os.profile["/etc/b.ini|Archive|" + r.key] = r.value;
        std::wstring ini = L"/etc/b.ini";
        run.arc.INIFilePath(ini);
        run.Comp(r.mode);
        // Only the first call carries the option; modes 9 and 13 also make a second call.
        EXPECT_EQ(run.Mains().at(0), r.call) << r.mode;
        Lines reads = run.os.Calls("profile ");
        // Modes 9 to 11 build the same kinds of archive as 0 to 2 and read the same settings, so
        // mode 9 takes LZHComp. The other modes read nothing even with an INI path set.
        bool readsProfile = r.mode <= 2 || (r.mode >= 9 && r.mode <= 11);
        EXPECT_EQ(reads.size(), readsProfile ? 1u : 0u) << r.mode;
    }
    CompRun zip;
    std::wstring ini = L"/etc/b.ini";
    zip.arc.INIFilePath(ini);
    zip.Comp(1);
    // The logged fields are section, key, default, buffer size and file, so the default is handed
    // to the profile call itself.
    EXPECT_EQ(zip.os.Calls("profile "), Lines{"profile Archive ZIPComp -6 520 /etc/b.ini"});
}

TEST(CompArchiver, ArchiveBasePathFromTheFirstEntry) {
    // A file entry loses only its last ending: archive.tar.gz becomes archive.tar and then
    // archive.tar.tar.bz2. A folder entry keeps its dots, as in my.docs. Quotes around an entry
    // come off first and go back around the whole path if it has a blank. A given name is used
    // uncut, so given.x becomes given.x.tar.bz2.
    struct Row {
        std::wstring list, arcName;
        std::string archive;
    } rows[] = {
        {L"docs/*\r\n", L"", "/w/docs.tar.bz2"},
        {L"my.docs/*\r\n", L"", "/w/my.docs.tar.bz2"},
        {L"archive.tar.gz\r\n", L"", "/w/archive.tar.tar.bz2"},
        {L"\"a b.txt\"\r\nc\r\n", L"", "\"/w/a b.tar.bz2\""},
        {L"\"my docs/*\"\r\n", L"", "\"/w/my docs.tar.bz2\""},
        {L"a.txt\r\n", L"/out/given.x", "/out/given.x.tar.bz2"},
        {L"a.txt\r\n", L"/out/wild*card", "/out/wild*card.tar.bz2"},
    };
    for (const Row &r : rows) {
        CompRun run;
        run.Comp(4, r.list, r.arcName);
        EXPECT_EQ(run.Mains().at(0), "tar32.Tar [-c -z  " + r.archive + " /w/ @/tmp/00001.tmp]");
    }
}

// On Linux a star can stand in any folder or file name; only the "/*" that ends a
// folder entry names the archive after that folder.
TEST(CompArchiver, OnlyTheStarThatEndsAFolderEntryIsCut) {
    struct Row {
        std::wstring baseDir, list;
        std::string archive, folder;
    } rows[] = {
        {L"/w/st*ar", L"a.txt\r\n", "/w/st*ar/a", "/w/st*ar/"},
        {L"/w/st*ar", L"sub/*\r\n", "/w/st*ar/sub", "/w/st*ar/"},
        {L"/w", L"a*b.txt\r\n", "/w/a*b", "/w/"},
        {L"/w", L"st*ar/*\r\n", "/w/st*ar", "/w/"},
        {L"/w", L"*\r\n", "/w/*", "/w/"},
        {L"/w", L"\"my *docs/*\"\r\n", "\"/w/my *docs\"", "/w/"},
    };
    for (const Row &r : rows) {
        CompRun run;
        run.baseDir = r.baseDir;
        run.Comp(1, r.list);
        EXPECT_EQ(run.Mains().at(0),
                  "zip32j.Zip [-r  " + r.archive + " " + r.folder + " @/tmp/00001.tmp]")
            << fake::Utf8(r.list);
    }
}

TEST(CompArchiver, SelfExtractingSteps) {
    // An empty deleted field means that the archive stays: mode 10 removes only the list. The
    // other modes delete the intermediate archive once the second call has succeeded.
    struct Row {
        int32_t mode;
        Lines calls;
        std::string deleted;
    } rows[] = {
        {9,
         {"Unlha32.Unlha [u -a1 -r2 -x1 -l1 -jp1 -o2  /w/a /w/ @/tmp/00001.tmp]",
          "Unlha32.Unlha [s -gw3  \"/w/a.lzh \" /w/ ]"},
         "/w/a.lzh"},
        {10, {"zip32j.Zip [-r  /w/a /w/ @/tmp/00001.tmp]", "zip32j.Zip [--sfx /w/a.zip / ]"}, ""},
        {11,
         {"cab32.Cab [-a -r  /w/a /w/ @/tmp/00001.tmp]", "cab32.Cab [-f /w/a.cab /w/ ]"},
         "/w/a.cab"},
        {12,
         {"Bga32.Bga [a -a -r  /w/a.gza /w/ @/tmp/00001.tmp]", "Bga32.Bga [s /w/a.gza /w/ ]"},
         "/w/a.gza"},
        {13,
         {"Bga32.Bga [a -a -r  /w/a.bza /w/ @/tmp/00001.tmp]", "Bga32.Bga [s /w/a.bza /w/ ]"},
         "/w/a.bza"},
    };
    for (const Row &r : rows) {
        CompRun run;
        EXPECT_EQ(run.Comp(r.mode), 0);
        EXPECT_EQ(run.Mains(), r.calls) << r.mode;
        Lines deletes = run.os.Calls("delete ");
        Lines expected = {"delete /tmp/00001.tmp"};
        // The intermediate archive is deleted before the list, so it goes in front.
        if (!r.deleted.empty())
            expected.insert(expected.begin(), "delete " + r.deleted);
        EXPECT_EQ(deletes, expected) << r.mode;
    }
}

TEST(CompArchiver, SelfExtractingFailuresKeepTheIntermediateArchive) {
    // The first call fails: its code is shown, no second call, nothing but the list deleted.
    CompRun first;
    first.os.results["Unlha32"] = 0x8012;
    EXPECT_EQ(first.Comp(9), 0x8012);
    EXPECT_EQ(first.Mains().size(), 1u);
    size_t n = first.os.log.size();
    EXPECT_EQ(first.os.log[n - 2], "box error Failed: 失敗しました。Error Code:0x8012");
    EXPECT_EQ(first.os.log[n - 1], "delete /tmp/00001.tmp");

    // The second call fails: its code is shown and the archive stays.
    CompRun second;
    int calls = 0;
    // The hook runs during each library call, before its result is taken: the first cab32 call
    // still gives 0 and the second gives 3.
    second.os.onMain = [&] {
        if (++calls == 2)
            second.os.results["cab32"] = 3;
    };
    EXPECT_EQ(second.Comp(11), 3);
    EXPECT_EQ(second.Mains().size(), 2u);
    EXPECT_EQ(second.os.Calls("delete "), Lines{"delete /tmp/00001.tmp"});
    EXPECT_EQ(second.os.Calls("box ").size(), 1u);
}

TEST(CompArchiver, CancelAndUnknownModesCallNothingButCleanUp) {
    // 8 is the cancel choice and the others lie outside the known modes. All return 0, but only
    // after the list has been written, so it still has to be deleted.
    for (int32_t mode : {8, 14, -1, 100}) {
        CompRun run;
        EXPECT_EQ(run.Comp(mode), 0);
        EXPECT_TRUE(run.Mains().empty());
        EXPECT_TRUE(run.os.Calls("box ").empty());
        EXPECT_EQ(run.os.Calls("write "), Lines{"write /tmp/00001.tmp"});
        EXPECT_EQ(run.os.Calls("delete "), Lines{"delete /tmp/00001.tmp"});
    }
}

TEST(CompArchiver, FailureShowsTheBoxBeforeTheListIsDeleted) {
    CompRun run;
    run.os.results["zip32j"] = 255;
    EXPECT_EQ(run.Comp(1), 255);
    size_t n = run.os.log.size();
    // 255 appears in upper-case hex without padding.
    EXPECT_EQ(run.os.log[n - 2], "box error Failed: 失敗しました。Error Code:0xFF");
    EXPECT_EQ(run.os.log[n - 1], "delete /tmp/00001.tmp");
}

TEST(CompArchiver, FolderFormPacksOneFolderAndReplacesBaseDir) {
    CompRun run;
    run.baseDir = L"/w/docs";
    EXPECT_EQ(run.Comp(1, L"/out/arc"), 0);
    EXPECT_EQ(run.baseDir, L"/w/");
    EXPECT_EQ(run.Mains(), Lines{"zip32j.Zip [-r  /out/arc /w/ docs/*]"});
    EXPECT_TRUE(run.os.Calls("write ").empty());
    EXPECT_TRUE(run.os.Calls("delete ").empty());

    CompRun slash;
    slash.baseDir = L"/w/docs/";
    slash.Comp(8, L"/out/arc");
    // The text up to the last slash is already the whole path, so it comes back unchanged.
    EXPECT_EQ(slash.baseDir, L"/w/docs/");

    CompRun blank;
    blank.baseDir = L"/w/my docs";
    blank.Comp(3, L"/w/x", L"/w/named");
    // A given archive name wins over the list text, and an entry with a blank is quoted as a
    // whole, star included.
    EXPECT_EQ(blank.Mains(), Lines{"tar32.Tar [-c  /w/named.tar /w/ \"my docs/*\"]"});
}

TEST(CompArchiver, ListFilePathWithABlankIsQuotedAfterTheAt) {
    CompRun run;
    run.os.tempPath = "/tmp/my tmp/";
    run.Comp(3);
    EXPECT_EQ(run.Mains(), Lines{"tar32.Tar [-c  /w/a.tar /w/ @\"/tmp/my tmp/00001.tmp\"]"});
    EXPECT_EQ(run.os.Calls("tempname "), Lines{"tempname /tmp/my tmp/ 0 0"});
}

TEST(CompArchiver, HandsTheHandleSettingToEveryCall) {
    CompRun run;
    int32_t handle = -5;
    // Mode 12 makes two calls, and both must carry the handle; the negative value shows that the
    // sign survives.
    run.arc.hWnd(handle);
    run.Comp(12);
    for (const std::string &l : run.os.Calls("main "))
        EXPECT_NE(l.find(" hwnd=-5 out=empty size=0 "), std::string::npos) << l;
}

TEST(CompArchiver, PlatformErrorsEndTheOperationWhereTheyHappen) {
    // A list file that cannot be written: no library call, no box.
    CompRun unwritable;
    unwritable.os.tempPath = "";
    std::wstring list = kList, dir = L"/w";
    int32_t mode = 1;
    // Called directly, without Comp's conversions, since the operation ends while the list is
    // being written.
    EXPECT_THROW(unwritable.arc.CompArchiver(dir, list, mode), PlatformError);
    EXPECT_TRUE(unwritable.Mains().empty());

    // The intermediate archive is missing at its deletion.
    CompRun missing;
    missing.os.files.clear();
    EXPECT_THROW(missing.Comp(9), PlatformError);
    EXPECT_TRUE(missing.os.Calls("box ").empty());
    // The failed deletion is logged before it throws, and the list's own deletion is never
    // reached.
    EXPECT_EQ(missing.os.Calls("delete "), Lines{"delete /w/a.lzh"});
}
