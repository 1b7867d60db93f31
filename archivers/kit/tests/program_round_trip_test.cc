// The real program, in its console form, with a format's libraries in its library folder: a
// drop becomes an archive of the picked format that an independent tool reads, and that archive
// dropped back alone is extracted beside itself. One row per format.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiver_test_kit.h"

using namespace archtest;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kZipAndTar = {"Unzip32.so", "zip32j.so",  "ZIP32.so",
                                             "tar32.so",   "unrar32.so", "Unrar.so"};
const std::string kBgaVerify = BGA_VERIFY;

struct RoundTripRow {
    const char *name;
    const char *choice; // typed at the picker: its caption, in any case
    std::vector<std::string> libraries;
    const char *archive; // what the drop makes beside the first item
    // The independent reader, as shell commands: a check of the archive, and an extraction of
    // it into a folder ({a} the archive, {d} the folder).
    std::string check, extract;
    bool keepsEmptyFolders;
    // The self-extracting caption whose refusal without the stub is checked; nullptr: none.
    const char *selfExtracting = nullptr;
};

const std::string kBsdtar = "bsdtar -xf {a} -C {d}";

// clang-format off
const RoundTripRow kRows[] = {
    // name, picker input, libraries, archive, check, extraction, keeps empty folders,
    // self-extracting caption
    {"lzh", "lzh\n", {"Unlha32.so"}, "a.lzh", "lhasa -t {a}", kBsdtar, true, "EXE(LZH)\n"},
    {"zip", "zip\n", kZipAndTar, "a.zip", "unzip -tq {a}", kBsdtar, true},
    {"tar", "TAR\n", kZipAndTar, "a.tar", "tar -tf {a}", kBsdtar, true},
    {"tbz", "TBZ\n", kZipAndTar, "a.tar.bz2", "bzip2 -t {a}", kBsdtar, true},
    {"tgz", "TGZ\n", kZipAndTar, "a.tar.gz", "gzip -t {a}", kBsdtar, true},
    {"cab", "cab\n", {"cab32.so"}, "a.cab", "cabextract -q -t {a}", "cabextract -q -d {d} {a}",
     false, "EXE(CAB)\n"},
    // The layout has no tool of its own: our Python decoder, written from the layout alone.
    {"gza", "GZA\n", {"Bga32.so"}, "a.gza", "python3 {v} {a}", "python3 {v} {a} {d}", true,
     "EXE(GZA)\n"},
    {"bza", "bza\n", {"Bga32.so"}, "a.bza", "python3 {v} {a}", "python3 {v} {a} {d}", true},
};
// clang-format on

void PrintTo(const RoundTripRow &row, std::ostream *os) {
    *os << row.name;
}

std::string RowName(const ::testing::TestParamInfo<RoundTripRow> &info) {
    return info.param.name;
}

// `command` with {a}, {d} and {v} replaced by the quoted archive, folder and decoder.
std::string Fill(std::string command, const std::string &archive, const std::string &dir = "") {
    const std::pair<const char *, std::string> fields[] = {
        {"{a}", Quote(archive)}, {"{d}", Quote(dir)}, {"{v}", Quote(kBgaVerify)}};
    for (const auto &[key, value] : fields)
        for (size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, 3, value);
    return command;
}

const char kEmptyFolder[] = "my docs/空のフォルダ";

// A file and a folder dropped together: text, random bytes, a hidden file, an empty file, an
// empty folder, Japanese names and a blank.
void MakeItems(const std::string &w) {
    WriteFile(w + "/a.txt", MakeText(40000, 1));
    WriteFile(w + "/my docs/sub/.hidden", "hidden\n");
    WriteFile(w + "/my docs/sub/empty", "");
    WriteFile(w + "/my docs/日本語.txt", MakeText(9000, 2));
    WriteFile(w + "/my docs/rand.bin", MakeRandom(70000, 3));
    MakeDirs(w + "/" + kEmptyFolder);
}

class ProgramRoundTrip : public ::testing::TestWithParam<RoundTripRow> {
protected:
    const RoundTripRow &row() const { return GetParam(); }
    // Names a comparison with the dropped items leaves out: the archive, and the empty folder
    // where the format has no folders of its own.
    std::vector<std::string> Skip(bool archive) const {
        std::vector<std::string> skip;
        if (archive)
            skip.push_back(row().archive);
        if (!row().keepsEmptyFolders)
            skip.push_back(kEmptyFolder);
        return skip;
    }
    // A blank in the temporary folder the program is given, as in the work folder.
    ProgramInstall in_{row().libraries, "tmp dir"};
};

TEST_P(ProgramRoundTrip, DropBuildsItAndDroppingItBackExtractsIt) {
    TempDir w("drop work");
    MakeItems(w.path());
    TempDir expect;
    fs::copy(w.path(), expect.path(), fs::copy_options::recursive);
    // Run from a folder of its own: nothing is put where the program happens to start.
    TempDir elsewhere;

    RunResult r = in_.Drop({w / "a.txt", w / "my docs"}, row().choice, elsewhere.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string archive = w / row().archive;
    ASSERT_TRUE(fs::exists(archive)) << r.out;
    EXPECT_TRUE(fs::is_empty(in_.root() / "tmp dir")) << "the list file is removed";
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    r = Sh(Fill(row().check, archive));
    EXPECT_EQ(r.status, 0) << r.out;
    TempDir x;
    r = Sh(Fill(row().extract, archive, x.path()));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(CompareTrees(expect.path(), x.path(), Skip(false)), "");

    // Dropped back alone in a folder of its own, it is extracted beside itself.
    TempDir back;
    fs::rename(archive, back / row().archive);
    r = in_.Drop({back / row().archive}, "", elsewhere.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(CompareTrees(expect.path(), back.path(), Skip(true)), "");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

INSTANTIATE_TEST_SUITE_P(Formats, ProgramRoundTrip, ::testing::ValuesIn(kRows), RowName);

// Without the stub beside the libraries, a self-extracting form is refused with its code, and
// the archive it was to be made from stays, whole.
class ProgramWithoutStub : public ProgramRoundTrip {};

TEST_P(ProgramWithoutStub, SelfExtractingIsRefusedWithItsCodeAndTheArchiveStays) {
    TempDir w;
    WriteFile(w / "a.txt", "some text, some text, some text\n");
    RunResult r = in_.Drop({w / "a.txt"}, row().selfExtracting, w.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Error Code:0x102"), std::string::npos) << r.out;
    r = Sh(Fill(row().check, w / row().archive));
    EXPECT_EQ(r.status, 0) << r.out;
}

std::vector<RoundTripRow> SelfExtractingRows() {
    std::vector<RoundTripRow> rows;
    for (const RoundTripRow &row : kRows)
        if (row.selfExtracting != nullptr)
            rows.push_back(row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Formats, ProgramWithoutStub, ::testing::ValuesIn(SelfExtractingRows()),
                         RowName);

} // namespace
