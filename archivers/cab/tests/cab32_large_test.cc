// Cabinets past one folder's 2 GiB, through cab32.so: files of zeros, sparse on disk and coded
// small, so gigabytes cost seconds. Read back by cabextract and our own reader (7-Zip, gcab,
// bsdtar and unar read the small cabinets of many folders in the module's tests).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "cab_reader.h"
#include "craft.h"
#include "kit_codes.h"

using namespace cabtest;

namespace {

std::string Sparse(const TempDir &tmp, const std::string &name, off_t size) {
    std::string path = tmp / ("in/" + name);
    WriteFile(path, "");
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
}

// Three files of 800 MiB: two fill most of the first folder, the third needs a second one.
TEST(Cab32Large, FilesPastOneFolderGoInTheNextAndEveryReaderReadsThem) {
    TempDir tmp;
    constexpr off_t kSize = off_t{800} << 20;
    for (const char *name : {"a.bin", "b.bin", "c.bin"})
        Sparse(tmp, name, kSize);
    const std::string cab = tmp / "big.cab";
    auto r = Cab("-a  " + Q(cab) + " " + Q(tmp / "in/") + " a.bin b.bin c.bin");
    ASSERT_EQ(r.code, 0) << r.err;

    auto folders = RawFolders(cab);
    auto members = RawMembers(cab);
    ASSERT_EQ(folders.size(), 2u);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].folder, 0);
    EXPECT_EQ(members[1].folder, 0);
    EXPECT_EQ(members[1].offset, std::uint32_t(kSize));
    EXPECT_EQ(members[2].folder, 1);
    EXPECT_EQ(members[2].offset, 0u);
    EXPECT_EQ(folders[0].blocks, 2 * (kSize / 32768));
    EXPECT_EQ(folders[1].blocks, kSize / 32768);

    auto cabextract = cabtest::Run({"cabextract", "-q", "-t", cab});
    EXPECT_EQ(cabextract.status, 0) << cabextract.out;

    // Our own reader, as extraction uses it, without writing gigabytes out.
    brenvik::cab::CabinetReader reader(cab);
    kit::Member m;
    std::vector<std::string> names;
    static char buf[1 << 20];
    while (reader.Next(m)) {
        names.push_back(m.name);
        std::uint64_t total = 0;
        bool zeros = true;
        for (size_t n; (n = reader.Read(buf, sizeof buf)) > 0; total += n)
            zeros = zeros && std::all_of(buf, buf + n, [](char c) { return c == 0; });
        EXPECT_EQ(total, std::uint64_t(kSize)) << m.name;
        EXPECT_TRUE(zeros) << m.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
}

// A file cannot span folders: one larger than a folder holds is refused before anything is
// written, naming it and the limit.
TEST(Cab32Large, AFileLargerThanAFolderHoldsIsRefusedByName) {
    TempDir tmp;
    Sparse(tmp, "small.txt", 10);
    const std::string huge = Sparse(tmp, "huge.bin", off_t{65535} * 32768 + 1);
    const std::string cab = tmp / "x.cab";
    auto r = Cab("-a  " + Q(cab) + " " + Q(tmp / "in/") + " small.txt huge.bin");
    EXPECT_EQ(r.code, kit::kUnsupportedCommand);
    EXPECT_NE(r.err.find(huge + ": 2147450881 bytes; a cabinet holds a file of at most "
                                "2147450880 bytes"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(cab));
}

} // namespace
