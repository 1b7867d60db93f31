/*
 * Builds a disposable folder tree with one library copied in under many names, and removes it
 * again. The constructor makes the root first, since the other paths are derived from it; the
 * destructor deletes everything below it.
 */
#include "install_tree.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace brenvik::bench {

const std::vector<std::string> &LibraryFileNames() {
    // Unrar.so beside unrar32.so: the program wants both before it asks unrar32.
    // ZIP32.so is the engine the zip32j button needs.
    static const std::vector<std::string> names = {
        "Unlha32.so", "Unzip32.so", "zip32j.so",   "ZIP32.so",   "cab32.so", "tar32.so",
        "Bga32.so",   "UnGCA32.so", "Unarj32j.so", "unrar32.so", "Unrar.so"};
    return names;
}

InstallTree::InstallTree(const std::string &library) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brenvik-bench.XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` names the real folder once it succeeds.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder like " + pattern);
    root_ = pattern;
    fs::create_directories(Bin());
    fs::create_directories(LibraryFolder());
    fs::create_directories(Scratch());
    for (const std::string &name : LibraryFileNames())
        fs::copy_file(library, LibraryFolder() + "/" + name);
}

InstallTree::~InstallTree() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ignored);
}

} // namespace brenvik::bench
