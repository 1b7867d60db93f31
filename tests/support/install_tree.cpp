/*
 * Builds a throwaway folder tree under the system's temporary folder and fills it with files for
 * tests. The constructor creates the folders and puts the log's path in BRENVIK_RECORD, so
 * processes started later inherit it. TakeLog reads that log and deletes it, which separates one
 * step's records from the next. The destructor removes the whole tree.
 */
#include "install_tree.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace brenvik::fake {

InstallTree::InstallTree(const std::string &tag) {
    std::string pattern = (fs::temp_directory_path() / ("brenvik-" + tag + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so pattern is the real path only after this call.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
    bin = root / "bin";
    lib = root / "lib" / "brenvik";
    work = root / "w";
    tmp = root / "tmp dir";
    log = root / "record.log";
    for (const fs::path &p : {bin, lib, work, tmp})
        fs::create_directories(p);
    setenv("BRENVIK_RECORD", log.c_str(), 1);
}

InstallTree::~InstallTree() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
}

void InstallTree::InstallRecorder(const std::vector<std::string> &names) const {
    for (const std::string &name : names)
        fs::copy_file(BRENVIK_RECORDER, lib / name, fs::copy_options::overwrite_existing);
}

void InstallTree::MakeRecordedArchive(const fs::path &path, const std::string &library) const {
    WriteFile(path, "RECORDED-ARCHIVE " + library + "\n");
}

void InstallTree::WriteFile(const fs::path &path, const std::string &bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> InstallTree::TakeLog() const {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Removing a log that was not written is no error; the result is then an empty list.
    fs::remove(log);
    return lines;
}

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace brenvik::fake
