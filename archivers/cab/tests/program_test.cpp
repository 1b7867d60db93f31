// The real brenvik program with cab32.so in its library folder, in the console form: a drop
// becomes a cabinet that cabextract reads, and the cabinet dropped back is extracted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "craft.h"

using namespace cabtest;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

namespace {

// A set whose member runs from the first cabinet through the second into the third: the second
// part dropped extracts all of it (it opened the picker before).
TEST(Cab32Program, DroppingThePartOfASetExtractsTheWholeSet) {
    ProgramInstall in({"cab32.so"});
    TempDir w;
    const std::vector<std::string> names = {"disk1.cab", "disk2.cab", "disk3.cab"};
    CraftedSet set = CraftSet({{"readme.txt", "read me"}, {"data\\big.bin", MakeRandom(9000, 8)}},
                              3, 2000, 3100, names);
    Tree want = {{"readme.txt", "read me"}, {"data/big.bin", MakeRandom(9000, 8)}};
    for (size_t k = 0; k < names.size(); ++k) {
        WriteFile(w / names[k], set.parts[k]);
        want[names[k]] = set.parts[k];
    }
    ASSERT_EQ(archtest::Run({"cabextract", "-q", "-t", w / "disk1.cab"}).status, 0);
    auto r = in.Drop({w / "disk2.cab"}, "", w.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(TreeContents(w.path()), want);
}

} // namespace
