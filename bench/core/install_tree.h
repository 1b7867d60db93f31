// A throwaway install tree, bin/ + lib/brenvik/, holding the returning library
// under every name the program loads.
#pragma once

#include <string>
#include <vector>

namespace brenvik::bench {

// The file names the program searches for or loads, as installed.
const std::vector<std::string> &LibraryFileNames();

class InstallTree {
public:
    // Creates the tree in a new folder under $TMPDIR (or /tmp) and copies `library`
    // into lib/brenvik/ under each of LibraryFileNames(); throws on failure.
    explicit InstallTree(const std::string &library);
    ~InstallTree();
    InstallTree(const InstallTree &) = delete;
    InstallTree &operator=(const InstallTree &) = delete;

    const std::string &Root() const { return root_; }
    std::string Bin() const { return root_ + "/bin"; }
    std::string LibraryFolder() const { return root_ + "/lib/brenvik"; }
    // An empty folder for the run's own files (the list files, the dropped files).
    std::string Scratch() const { return root_ + "/scratch"; }

private:
    std::string root_;
};

} // namespace brenvik::bench
