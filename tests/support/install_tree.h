// A temporary folder laid out like the install tree: bin/ and lib/brenvik/,
// with the tests' recording library under the names asked for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brenvik::fake {

struct InstallTree {
    explicit InstallTree(const std::string &tag);
    ~InstallTree();
    InstallTree(const InstallTree &) = delete;
    InstallTree &operator=(const InstallTree &) = delete;

    std::filesystem::path root, bin, lib, work, tmp, log;

    // Copies the recording library to lib/brenvik/<name> for each name.
    void InstallRecorder(const std::vector<std::string> &names) const;
    // A file the recorder's check accepts for `library`.
    void MakeRecordedArchive(const std::filesystem::path &path, const std::string &library) const;
    void WriteFile(const std::filesystem::path &path, const std::string &bytes) const;
    // The recorder's log lines, and clears it.
    std::vector<std::string> TakeLog() const;
};

std::string ReadFile(const std::filesystem::path &path);

} // namespace brenvik::fake
