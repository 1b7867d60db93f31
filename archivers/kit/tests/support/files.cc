/*
 * Creates, reads, lists, compares and removes the file trees that tests work on, and generates
 * repeatable contents for them. Two namespace-scope initialisers change the whole process when the
 * program loads: one fixes the umask, the other gives up the controlling terminal. Most helpers
 * report failure by throwing, while TempDir's destructor and the walk in Snapshot use error codes.
 * CompareTrees works in stages: List gives the sorted names, Describe the types and link targets,
 * and ReadFile the bytes. WriteFile is the base for the sample tree and the list files, and makes
 * missing parent folders itself.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "archiver_test_kit.h"
#include "kit_charset.h"

namespace fs = std::filesystem;

namespace archtest {

// The comma expression calls umask for its effect and then yields 022 as the constant's value. A
// file created with 0666 thus gets 0644, and a folder created with 0777 gets 0755.
const mode_t kTestUmask = (umask(022), mode_t{022});

// No controlling terminal: a library asking for a password finds no way to ask and refuses, as
// in CI, also when the tests are run from a shell (pseudo-terminal tests make their own).
[[maybe_unused]] const bool kNoTerminal = [] {
    // The open fails when the process has no controlling terminal, and then there is nothing to
    // give up.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ioctl(fd, TIOCNOTTY);
    close(fd);
    return true;
}();

std::string LibDir() {
    // Another build's libraries can be checked against the same tests.
    const char *other = std::getenv("BRENVIK_TEST_LIB_DIR");
    // A variable that is set but empty counts as unset.
    return other != nullptr && *other ? other : BRENVIK_LIB_DIR;
}

// mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and path_ is
// taken from it only afterwards. An empty TMPDIR falls back to /tmp.
TempDir::TempDir(const std::string &tag) {
    const char *t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + tag + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Every filesystem call here takes an error code, because an exception leaving a destructor would
// end the test program.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave folders without permissions behind; open them up so they can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only when it is incremented, so adding the permissions here
        // comes in time for the descent. Links are left out because fs::permissions follows them
        // and would change a target that may lie outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // A failed open leaves the stream in a failed state too, so this one test also catches a path
    // that could not be opened.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // For an empty file this sets the fail bit on s, yet str() still returns the right empty
    // string; don't turn that bit into an error.
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string &path) {
    fs::create_directories(path);
}

std::map<std::string, std::string> TreeContents(const std::string &root) {
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink())
            out[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
    return out;
}

// The order is whatever the directory yields, so sort before comparing with a fixed list.
std::vector<std::string> ListDir(const std::string &dir) {
    std::vector<std::string> out;
    for (auto &e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

std::vector<std::string> ListTree(const std::string &dir) {
    std::vector<std::string> out;
    for (auto &e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Keys are paths that start with root as given, so two snapshots compare equal only when taken
// through the same root string. Times are not recorded, and a root that cannot be opened gives an
// empty map.
std::map<std::string, std::string> Snapshot(const std::string &root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        std::string p = it->path().string();
        if (lstat(p.c_str(), &st) != 0)
            continue;
        // st_mode holds the type as well as the permissions: a regular file of 5 bytes with mode
        // 0644 starts as "33188:5", then gets its content hash.
        std::string v = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode))
            v += ":" + std::to_string(std::hash<std::string>{}(ReadFile(p)));
        if (S_ISLNK(st.st_mode))
            v += ":" + fs::read_symlink(p).string();
        out[p] = v;
    }
    return out;
}

namespace {

std::string Describe(const fs::path &p) {
    // symlink_status does not follow links, so a link is described by its target text, such as
    // "link:../a.txt", even if it dangles.
    const fs::file_status st = fs::symlink_status(p);
    if (fs::is_symlink(st))
        return "link:" + fs::read_symlink(p).string();
    if (fs::is_directory(st))
        return "dir";
    if (fs::is_regular_file(st))
        return "file";
    return "other";
}

std::vector<std::string> List(const std::string &root, const std::vector<std::string> &skip) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // The relative path is worked out from the text alone, so a link keeps its own name
        // instead of being resolved to its target.
        const std::string rel = it->path().lexically_relative(root).string();
        // Only whole relative paths match: skipping a folder's name still lists what is inside it.
        if (std::find(skip.begin(), skip.end(), rel) == skip.end())
            names.push_back(rel);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::string CompareTrees(const std::string &expected, const std::string &actual,
                         const std::vector<std::string> &skip) {
    const std::vector<std::string> a = List(expected, skip), b = List(actual, skip);
    // With a and b expected but a and c found, the text is "missing: [b]; unexpected: [c]".
    // set_difference relies on the sorting done in List.
    if (a != b) {
        std::vector<std::string> missing, extra;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(missing));
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(extra));
        std::string text = "missing:";
        for (const auto &n : missing)
            text += " [" + n + "]";
        text += "; unexpected:";
        for (const auto &n : extra)
            text += " [" + n + "]";
        return text;
    }
    // The name lists are equal from here on, so walking one covers both. Permissions and times are
    // not compared.
    for (const std::string &name : a) {
        const fs::path pa = fs::path(expected) / name, pb = fs::path(actual) / name;
        const std::string da = Describe(pa), db = Describe(pb);
        if (da != db)
            return name + ": " + da + " vs " + db;
        if (da == "file" && ReadFile(pa) != ReadFile(pb))
            return name + ": contents differ";
    }
    return {};
}

void MakeSampleTree(const std::string &src) {
    WriteFile(src + "/a.txt", std::string(20000, 'a') + "\n");
    WriteFile(src + "/b c.txt", "blank in name\n");
    WriteFile(src + "/docs/.hidden", "hidden\n");
    WriteFile(src + "/docs/日本語.txt", "nihongo\n");
    WriteFile(src + "/docs/sub/r.bin", MakeRandom(300000, 5));
    MakeDirs(src + "/docs/empty");
    // The target is relative to docs, so it reaches a.txt in src. Creating the link throws if it
    // already exists, so src must not hold an earlier sample tree.
    fs::create_symlink("../a.txt", src + "/docs/link");
    fs::permissions(src + "/b c.txt", fs::perms(0750));
}

std::string MakeText(size_t size, uint32_t seed) {
    static const char *const kWords[] = {
        "the",      "archive", "window", "of",     "brenvik", "and",     "drop",  "files",
        "a",        "folder",  "is",     "packed", "into",    "one",     "LZH",   "member",
        "header",   "level",   "code",   "table",  "with",    "lengths", "block", "match",
        "distance", "literal", "name",   "page",   "932",     "time",    "mode",  "data\n"};
    // The standard fixes this generator's output, and plain remainders avoid the library-dependent
    // results of the distribution classes. Adding, dropping or reordering a draw changes the text
    // for every seed.
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += kWords[rng() % 32];
        out += (rng() % 11 == 0) ? ". " : " ";
        if (rng() % 97 == 0)
            out += std::to_string(rng() % 100000);
    }
    // The last piece may run past size, so the text is cut to the exact length, perhaps in
    // mid-word.
    out.resize(size);
    return out;
}

std::string MakeBinary(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 16);
    uint32_t counter = 0;
    // Records are 16 bytes in the machine's byte order. A size of 40 builds three of them, 48
    // bytes, and the resize cuts the last one short.
    while (out.size() < size) {
        // Records: a growing counter, a small field and an occasional random word.
        const uint32_t words[4] = {counter++, static_cast<uint32_t>(rng() % 16),
                                   static_cast<uint32_t>((rng() % 8 == 0) ? rng() : 0), 0xDEADBEEF};
        out.append(reinterpret_cast<const char *>(words), sizeof words);
    }
    out.resize(size);
    return out;
}

std::string MakeRandom(size_t size, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(rng() >> 56);
    return out;
}

std::string Q(const std::string &s) {
    return s.find(' ') != std::string::npos ? "\"" + s + "\"" : s;
}

// Entries a.txt and b c.txt give a.txt, CR LF, "b c.txt" in quotes, CR LF, CR LF. No entries at
// all leaves just the final CR LF.
std::string WriteListFile(const std::string &path, const std::vector<std::string> &entries) {
    std::string text;
    for (const auto &e : entries)
        text += (!e.empty() && e[0] == '"' ? e : Q(e)) + "\r\n";
    WriteFile(path, text + "\r\n");
    return path;
}

// The file name is fixed, so a second call for the same folder overwrites the first list.
std::string MakeList(const std::string &dir, const std::vector<std::string> &entries) {
    return WriteListFile(dir + "/0A1B.tmp", entries);
}

// All paths are collected before the first rename, so the walk never runs over a changing tree. In
// descending string order a path comes before its own prefix, which puts a folder's contents ahead
// of the folder.
void RenameCp932ToUtf8(const std::string &root) {
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        paths.push_back(it->path());
    // Deepest first, so that renaming a folder does not move what is still to do.
    std::sort(paths.begin(), paths.end(),
              [](const fs::path &x, const fs::path &y) { return x.string() > y.string(); });
    for (const fs::path &p : paths) {
        const std::string name = p.filename().string();
        // Plain ASCII names are valid UTF-8 and stay as they are, as does a name whose conversion
        // below yields nothing.
        if (kit::IsValidUtf8(name))
            continue;
        if (auto utf8 = kit::ToUtf8(name, "CP932"))
            fs::rename(p, p.parent_path() / *utf8);
    }
}

} // namespace archtest
