/*
 * Runs the path and command-line helpers over tables of exact strings, then checks the settings
 * held by a Brenvik object. Path inputs pass through fake::Sys and results through fake::Tst, so
 * the tables keep one spelling with forward slashes. MakeCmdLine is tested last among the helpers,
 * and its rows show the quoting and trailing-separator rules combined in one line.
 */
#include "fake_platform.h"

#include <brenvik/brenvik.h>
#include <brenvik/text_functions.h>

#include <gtest/gtest.h>

using namespace brenvik;
using brenvik::fake::FakePlatform;

namespace {

struct Case {
    std::wstring in, out;
};

// The brackets in the failure message make leading and trailing blanks of an input visible.
void ExpectAll(std::wstring (*fn)(const std::wstring &), std::initializer_list<Case> cases) {
    for (const Case &c : cases)
        EXPECT_EQ(fake::Tst(fn(fake::Sys(c.in))), c.out) << "input [" << fake::Utf8(c.in) << "]";
}

} // namespace

TEST(TextFunctions, QuoteIfSpace) {
    // Only a space triggers quoting: a tab does not, and text already in quotes gets a second
    // pair.
    ExpectAll(QuoteIfSpace, {{L"/My Files/a.lzh", L"\"/My Files/a.lzh\""},
                             {L"/Data/a.lzh", L"/Data/a.lzh"},
                             {L"\"a b\"", L"\"\"a b\"\""},
                             {L"a\tb", L"a\tb"},
                             {L" ", L"\" \""},
                             {L"", L""}});
}

TEST(TextFunctions, AddBackslash) {
    // Trailing spaces go before the separator is checked, so "/Temp/ " does not gain a second one.
    // Leading spaces stay, and blank input becomes a lone separator.
    ExpectAll(AddBackslash, {{L"/Temp", L"/Temp/"},
                             {L"/Temp/", L"/Temp/"},
                             {L"/Temp  ", L"/Temp/"},
                             {L"/Temp/ ", L"/Temp/"},
                             {L"", L"/"},
                             {L"   ", L"/"},
                             {L"  /a b", L"  /a b/"}});
}

TEST(TextFunctions, FileAndParentParts) {
    // A name without a separator has no file part: "a.txt" gives an empty string, not itself.
    ExpectAll(
        GetFilePart,
        {{L"/Data/a.txt", L"a.txt"}, {L"/Data/", L""}, {L"a.txt", L""}, {L"/a.txt", L"a.txt"}});
    ExpectAll(GetParentPart, {{L"/Data/a.txt", L"/Data"},
                              {L"/Data/", L"/Data"},
                              {L"C:/", L"C:"},
                              {L"/a.txt", L""},
                              {L"a.txt", L""},
                              {L"", L""}});
}

TEST(TextFunctions, CutAtNull) {
    // The explicit lengths matter: built from the bare literal, the string would already end at
    // its first null. Five characters and three nulls make 8.
    ExpectAll(CutAtNull, {{std::wstring(L"/tmp/\0\0\0", 8), L"/tmp/"},
                          {L"abc", L"abc"},
                          {std::wstring(L"\0abc", 4), L""}});
}

TEST(TextFunctions, RemoveExtAndUnquotePath) {
    FakePlatform os;
    // Only a dot in the last path component counts, and not when a space follows it: "v1.0 final"
    // stays whole, while "a b.txt" loses ".txt".
    ExpectAll(RemoveExt, {{L"/Data/report.txt", L"/Data/report"},
                          {L"/Data/archive.tar.gz", L"/Data/archive.tar"},
                          {L"/Data/README", L"/Data/README"},
                          {L"/w/my.docs/x", L"/w/my.docs/x"},
                          {L"/w/v1.0 final", L"/w/v1.0 final"},
                          {L"/w/a b.txt", L"/w/a b"},
                          {L"/w/日本語.txt", L"/w/日本語"}});
#ifndef _WIN32
    // A Linux convention: a dot that begins the name starts no extension.
    ExpectAll(RemoveExt, {{L"/w/.bashrc", L"/w/.bashrc"}});
#endif
    ExpectAll(UnquotePath,
              {{L"\"/My Files/a b.txt\"", L"/My Files/a b.txt"}, {L"/Data/a.txt", L"/Data/a.txt"}});
}

TEST(TextFunctions, MakeCmdLine) {
    struct Row {
        std::wstring command, archive, folder, selection, line;
    } rows[] = {
        {L"-x ", L"/Down/a.zip", L"/Down", L"*", L"-x  /Down/a.zip /Down/ *"},
        {L"e", L"/My Docs/a.lzh", L"/My Docs", L"*", L"e \"/My Docs/a.lzh\" \"/My Docs/\" *"},
        {L"s", L"/w/a.gza", L"", L"", L"s /w/a.gza / "},
        {L"-c", L"/w/a.tar", L"/w/  ", L"a b", L"-c /w/a.tar /w/ a b"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(fake::Tst(MakeCmdLine(r.command, fake::Sys(r.archive), fake::Sys(r.folder),
                                        r.selection)),
                  r.line);
}

TEST(Brenvik, SettingsStartEmptyAndKeepACopy) {
    Brenvik arc;
    EXPECT_EQ(arc.INIFilePath(), L"");
    EXPECT_EQ(arc.hWnd(), 0);
    std::wstring path = L"/etc/brenvik.ini";
    int32_t handle = 77;
    arc.INIFilePath(path);
    arc.hWnd(handle);
    // Both locals change after being stored, so a setter that kept a reference would now return
    // "changed" and 1.
    path = L"changed";
    handle = 1;
    EXPECT_EQ(arc.INIFilePath(), L"/etc/brenvik.ini");
    EXPECT_EQ(arc.hWnd(), 77);
}
