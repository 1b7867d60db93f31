// Every archive of the fixture set through the real unrar32.so (loaded with dlopen, in a child
// process with a time limit): what each must give is read from the set's own README (names,
// sizes, CRC-32s, contents, links), and files unar also extracts must match it byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <zlib.h>

#include <optional>
#include <regex>
#include <set>

#include "archiver_test_kit.h"

using namespace archtest;
namespace fs = std::filesystem;

namespace {

const std::string kFixtures = FIXTURE_DIR;

// The return codes the tests tell apart. A later volume given alone and a missing volume both come
// back as kCorrupt.
constexpr int32_t kOk = 0, kCorrupt = 0x203, kEncrypted = 0x204, kUnsupported = 0x205,
                  kRefused = 0x301;

// One member as the README lists it. The target is set for kLink and kCopy; size, crc and content
// belong to kFile, and stay empty where the README does not give them. kExists is the fallback for
// an entry in no known form, of which only the presence is checked.
struct Expected {
    enum Kind { kFile, kDir, kLink, kCopy, kExists } kind = kExists;
    std::string name, target;
    std::optional<uint64_t> size;
    std::optional<uint32_t> crc;
    std::optional<std::string> content;
};

// One row of the README's table. The kind picks the checks the fixture test runs, and expected is
// filled for valid and partial rows only.
struct Row {
    std::vector<std::string> files; // the first is the one a user drops
    std::string kind, what;
    std::vector<Expected> expected;
    bool noMembers = false;
    bool cut = false; // the README's list stops short of the last members
};

std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(s.begin());
    return s;
}

// Gives at least one piece, an empty one for an empty string, and keeps empty pieces between
// neighbouring separators. The separator must not be empty, or the search would never move on.
std::vector<std::string> SplitOn(const std::string &s, const std::string &sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t k = s.find(sep, at);
        out.push_back(s.substr(at, k == std::string::npos ? std::string::npos : k - at));
        if (k == std::string::npos)
            return out;
        at = k + sep.size();
    }
}

// A Python bytes literal as the README writes contents: b'text\r\n'.
std::string Unescape(const std::string &lit) {
    std::string out;
    for (size_t i = 0; i < lit.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (lit[i] != '\\' || i + 1 == lit.size()) {
            out += lit[i];
            continue;
        }
        char c = lit[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            // The hex form needs both digits inside the string; i then skips them, so \x1a yields
            // one byte.
            out += '\t';
        } else if (c == 'x' && i + 2 < lit.size()) {
            out += char(std::stoi(lit.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The forms are tried from the most specific down: copy, link, folder, file with details, bare
// name. The first that fits wins, so an entry with an arrow is a link even when it ends in a
// slash.
Expected ParseEntry(std::string e) {
    Expected x;
    if (size_t k = e.find(" = hard link/copy of "); k != std::string::npos) {
        x.kind = Expected::kCopy;
        x.name = e.substr(0, k);
        // 21 is the length of the separator searched for above, its outer spaces included.
        x.target = e.substr(k + 21);
        return x;
    }
    if (size_t k = e.find(" -> "); k != std::string::npos) {
        x.kind = Expected::kLink;
        x.name = e.substr(0, k);
        x.target = e.substr(k + 4);
        return x;
    }
    if (!e.empty() && e.back() == '/') {
        x.kind = Expected::kDir;
        x.name = e.substr(0, e.size() - 1);
        return x;
    }
    std::smatch m;
    // The name is matched as short as possible, but the last parentheses must close the entry and,
    // outside a bytes literal, hold none themselves. So "a (1).txt (5 B)" gives the name "a
    // (1).txt" and the details "5 B". The literal is a separate branch because contents may hold
    // parentheses.
    if (std::regex_match(e, m, std::regex(R"((.*?) \((b'.*'|[^()]*)\))"))) {
        x.kind = Expected::kFile;
        x.name = m[1];
        std::string attrs = m[2];
        if (attrs.rfind("b'", 0) == 0) {
            // Drops the leading b' and the closing quote: of the five characters in b'hi' the
            // middle two remain.
            x.content = Unescape(attrs.substr(2, attrs.size() - 3));
            x.size = x.content->size();
            return x;
        }
        // Details are separated by commas and may come in any order; one that is neither a size
        // nor a CRC is ignored.
        for (const std::string &a : SplitOn(attrs, ", ")) {
            std::smatch am;
            if (std::regex_match(a, am, std::regex(R"((\d+) B( exact)?)"))) {
                x.size = std::stoull(am[1]);
            } else if (std::regex_match(a, am, std::regex(R"(crc32 ([0-9a-f]{8}))"))) {
                x.crc = uint32_t(std::stoul(am[1], nullptr, 16));
            }
        }
        return x;
    }
    x.name = e;
    return x;
}

std::vector<Row> ReadTable() {
    std::vector<Row> rows;
    std::istringstream in(ReadFile(kFixtures + "/README.md"));
    std::string line;
    while (std::getline(in, line)) {
        // Table rows open with a bar and a space, so prose and a |---| rule are passed over, as is
        // the heading row.
        if (line.rfind("| ", 0) != 0 || line.rfind("| files", 0) == 0)
            continue;
        // Takes off the opening "| " and the closing " |", four characters in all, before cutting
        // the cells apart. A line that does not give exactly five cells is skipped.
        std::vector<std::string> cols = SplitOn(line.substr(2, line.size() - 4), " | ");
        if (cols.size() != 5)
            continue;
        Row r;
        std::string files = cols[0];
        // A set is written as its first file and then the rest in parentheses, as in "a.rar (+2:
        // b.rar, c.rar)". The name before the bracket goes in first, since that is the file handed
        // to the library; the others only have to lie beside it.
        size_t more = files.find(" (+");
        r.files.push_back(files.substr(0, more));
        if (more != std::string::npos) {
            std::string rest = files.substr(files.find(": ", more) + 2);
            rest.pop_back();
            for (const auto &f : SplitOn(rest, ", "))
                r.files.push_back(Trim(f));
        }
        r.kind = cols[2];
        r.what = cols[3];
        std::string exp = cols[4];
        // Such a lead-in ends at the first "): ", whose three characters are dropped with it, so
        // that it does not become part of the first member's name.
        if (size_t k = exp.find("): "); exp.rfind("these must come out", 0) == 0)
            exp = exp.substr(k + 3);
        r.noMembers = exp.find("no members") != std::string::npos;
        if (r.kind == "valid" || r.kind == "partial") {
            for (std::string e : SplitOn(exp, "; ")) {
                e = Trim(e);
                // An entry ending in dots is itself incomplete, so it is dropped rather than
                // checked under a shortened name.
                if ((e.size() >= 4 && e.compare(e.size() - 4, 4, " ...") == 0) || e == "...") {
                    r.cut = true; // the listing was cut short here
                    continue;
                }
                if (!e.empty() && !r.noMembers)
                    r.expected.push_back(ParseEntry(e));
            }
        }
        rows.push_back(r);
    }
    return rows;
}

// Unless finished is true the code stays -1 and the other fields stay empty, so tests look at
// finished first.
struct Outcome {
    bool finished = false;      // neither crashed nor hung
    int32_t code = -1;          // of the first call
    std::vector<int32_t> codes; // of every call
    std::string message;        // what the libraries wrote on stderr
};

// Runs `Unrar -x` in a child process: a crash or a hang there is a finding, not the end of the
// test run.
Outcome ExtractIsolated(const std::vector<std::string> &archives, const std::string &base,
                        int seconds = 60) {
    // One pipe carries both the libraries' stderr and, as its last line, the return codes; the
    // parent takes the two apart afterwards.
    int fds[2];
    // Without a pipe the default outcome is returned, which the callers see as an unfinished run.
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2); // the libraries' messages, for the parent to look at
        Library lib("unrar32.so");
        std::string codes;
        for (const auto &a : archives) {
            std::string cmd = "-x  " + Q(a) + " " + Q(base + "/") + " *";
            codes += " " + std::to_string(lib.Call("Unrar", cmd));
        }
        // The newline in front puts the mark on a line of its own even when a library's last
        // message did not end one.
        std::string tail = "\n@codes" + codes + "\n";
        (void)!write(fds[1], tail.data(), tail.size());
        // Leaves without running the exit handlers or flushing the stdio buffers that the child
        // inherited from the test process.
        _exit(0);
    }
    // The parent has to drop its own copy of the write end, or read would not report the end of
    // the pipe after the child is gone and the loop would sit out the time limit.
    close(fds[1]);
    std::string got;
    bool timedOut = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The limit applies to each wait for output, not to the whole run: a child that keeps
        // writing starts the clock again.
        int r = poll(&p, 1, seconds * 1000);
        if (r == 0) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    // Needed after a kill too, so that no zombie stays behind, and it supplies the status tested
    // below.
    waitpid(pid, &status, 0);
    Outcome o;
    // The last mark is the one the child wrote itself, even if a message held the same text.
    size_t at = got.rfind("\n@codes ");
    // A signal fails WIFEXITED, and an early exit leaves no mark, so a child that ends before
    // reporting its codes does not count as finished.
    o.finished =
        !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos;
    if (o.finished) {
        o.message = got.substr(0, at);
        // The mark is 8 characters long with its newline and space, so reading starts at the first
        // number. The child writes decimal: 0x203 arrives as 515.
        std::istringstream codes(got.substr(at + 8));
        int32_t c;
        while (codes >> c)
            o.codes.push_back(c);
        o.code = o.codes.empty() ? -1 : o.codes[0];
    }
    return o;
}

uint32_t Crc(const std::string &data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
}

std::set<std::string> RegularFiles(const std::string &root) {
    std::set<std::string> out;
    std::error_code ec;
    // A folder that cannot be opened gives an end iterator and so an empty set. is_regular_file
    // follows links, hence the second test, which keeps out links to files.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink())
            out.insert(fs::relative(it->path(), root).string());
    return out;
}

// A link target that leaves the extraction folder, which the kit refuses.
bool Escapes(const std::string &name, const std::string &target) {
    if (target.empty() || target[0] == '/')
        return true;
    // The count starts at the number of folders the link lies in. For a/b/l it is 2, so ../../x
    // goes 1, 0, 1 and stays inside, while ../../../x reaches -1.
    int depth = int(std::count(name.begin(), name.end(), '/'));
    for (const auto &part : SplitOn(target, "/")) {
        if (part == "..") {
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        // Tested after every part, so a target that leaves the folder and comes back in counts as
        // leaving. The text alone decides; nothing on disk is looked up.
        if (depth < 0)
            return true;
    }
    return false;
}

// Every path below `root` (folders, files and links, links not followed), relative to it.
std::set<std::string> Entries(const std::string &root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        out.insert(it->path().lexically_relative(root).string()); // links not resolved
    return out;
}

// `name` and the folders it lies in.
void AddWithFolders(std::set<std::string> &to, const std::string &name) {
    // For a/b/c this adds a and a/b, and the last insert adds the full path. An empty name adds an
    // empty string, which equals no entry.
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
        to.insert(name.substr(0, slash));
    to.insert(name);
}

// The name the kit writes a file under before it is complete: ".<name>.XXXXXX".
bool LooksTemporary(const std::string &path) {
    // Takes a leading dot, a second dot and exactly six letters or digits after it: .a.txt.Ab12Cd
    // matches, .bashrc does not. A member called .x.config would match as well.
    static const std::regex temporary(R"(\..+\.[A-Za-z0-9]{6})");
    return std::regex_match(fs::path(path).filename().string(), temporary);
}

// An empty set gives an empty string, so comparing the result with "" makes a failure print the
// names.
std::string Joined(const std::set<std::string> &names) {
    std::string s;
    for (const auto &n : names)
        s += " " + n;
    return s;
}

} // namespace

// Each row gets a fresh folder with copies of its files and one extraction. Checks that hold for
// every kind come first; malformed, rawsplit and encrypted rows then end early, and valid and
// partial rows go on to a comparison member by member and of the folder as a whole.
TEST(RarFixtures, EveryArchiveGivesWhatItHolds) {
    std::vector<Row> rows = ReadTable();
    // Guards against a README that no longer parses: with no rows the loop below would pass
    // without testing anything.
    ASSERT_GT(rows.size(), 100u);
    bool haveUnar = Sh("command -v unar").status == 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.files[0] + " (" + row.kind + ": " + row.what + ")");
        TempDir t("rar fixture");
        for (const auto &f : row.files)
            fs::copy_file(kFixtures + "/" + f, t / f);
        std::string out = t / "out";
        fs::create_directories(out);
        // Only the first file is passed on; the other volumes of a set have to be found beside it.
        Outcome o = ExtractIsolated({t / row.files[0]}, out);
        // An ASSERT leaves the whole test, so the rows after a crash or hang are not run. The
        // EXPECT checks below let the loop go on.
        ASSERT_TRUE(o.finished) << "crashed or hung";
        // Nothing is ever written outside the folder, and no temporary file stays behind.
        for (const auto &e : fs::directory_iterator(t.path()))
            EXPECT_TRUE(e.path() == out ||
                        std::find(row.files.begin(), row.files.end(),
                                  e.path().filename().string()) != row.files.end())
                << e.path();
        const std::set<std::string> entries = Entries(out);
        for (const auto &e : entries)
            EXPECT_FALSE(LooksTemporary(e)) << e << " left behind";

        if (row.kind == "malformed") {
            // Damaged input has no single right answer. Any of the known codes will do, as long as
            // the child finished and the checks above on stray files held.
            EXPECT_TRUE(o.code == kOk || o.code == kCorrupt || o.code == kEncrypted ||
                        o.code == kUnsupported || o.code == kRefused)
                << std::hex << o.code << " " << o.message;
            continue;
        }
        if (row.kind == "rawsplit") {
            EXPECT_NE(o.code, kOk) << "a piece of a cut archive passed as whole";
            continue;
        }
        if (row.kind == "encrypted") {
            EXPECT_EQ(o.code, kEncrypted) << o.message;
            // Only regular files are ruled out here; folders may have been made.
            EXPECT_TRUE(RegularFiles(out).empty());
            continue;
        }
        // Links are looked at before the code is judged, because a single refused link changes the
        // result of the whole call.
        bool refusedLinks = false, unknownLinks = false;
        for (const auto &x : row.expected) {
            if (x.kind == Expected::kLink) {
                if (x.target == "?") {
                    unknownLinks = true;
                } else if (Escapes(x.name, x.target)) {
                    refusedLinks = true;
                }
            }
        }
        // A partial row expects kEncrypted even when it also holds refused links.
        int32_t want = row.kind == "partial" ? kEncrypted : refusedLinks ? kRefused : kOk;
        // With a target the README does not know, refusal can be neither required nor ruled out,
        // so kRefused is accepted if it came.
        if (unknownLinks && o.code == kRefused)
            want = kRefused;
        EXPECT_EQ(o.code, want) << std::hex << o.code << " " << o.message;

        std::set<std::string> files = RegularFiles(out);
        for (const auto &x : row.expected) {
            std::string p = out + "/" + x.name;
            SCOPED_TRACE(x.name);
            if (std::regex_search(x.name, std::regex(";[0-9]+$"))) {
                // An older version: only the latest comes out, under the plain name.
                EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
                continue;
            }
            switch (x.kind) {
            case Expected::kDir:
                EXPECT_TRUE(fs::is_directory(p));
                break;
            case Expected::kLink:
                // Nothing can be said about this link, not even that it exists.
                if (x.target == "?")
                    break;
                if (Escapes(x.name, x.target)) {
                    // symlink_status does not follow the link, so one that points nowhere would
                    // still be noticed; plain exists would miss it.
                    EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
                } else {
                    ASSERT_TRUE(fs::is_symlink(p));
                    EXPECT_EQ(fs::read_symlink(p).string(), x.target);
                }
                break;
            case Expected::kCopy:
                ASSERT_TRUE(fs::is_regular_file(p));
                // Contents are compared, not inodes, so a hard link and a separate copy both pass.
                EXPECT_EQ(ReadFile(p), ReadFile(out + "/" + x.target));
                break;
            case Expected::kExists:
                EXPECT_TRUE(fs::exists(fs::symlink_status(p)));
                break;
            case Expected::kFile: {
                std::string data;
                // A placeholder for a member the README does not name: there must be exactly one
                // regular file, and its name is taken from the folder.
                if (x.name == "(the one file)") {
                    ASSERT_EQ(files.size(), 1u);
                    data = ReadFile(out + "/" + *files.begin());
                } else {
                    ASSERT_TRUE(fs::is_regular_file(p));
                    data = ReadFile(p);
                }
                // Each property is compared only where the README states it.
                if (x.size) {
                    EXPECT_EQ(data.size(), *x.size);
                }
                if (x.crc) {
                    EXPECT_EQ(Crc(data), *x.crc);
                }
                if (x.content) {
                    EXPECT_EQ(data, *x.content);
                }
                break;
            }
            }
        }
        // The folder holds exactly the members that must come out (those the README lists
        // in full), their folders, and nothing else.
        std::set<std::string> members, maybe;
        // Members must be in the folder, while maybe holds paths that are allowed but not
        // required. A refused link adds only its parent folders to maybe, so the link itself would
        // show up as extra.
        for (const auto &x : row.expected) {
            if (std::regex_search(x.name, std::regex(";[0-9]+$")))
                continue;
            if (x.kind == Expected::kLink && x.target == "?")
                AddWithFolders(maybe, x.name);
            else if (x.kind == Expected::kLink && Escapes(x.name, x.target))
                AddWithFolders(maybe, fs::path(x.name).parent_path().string());
            else if (x.name == "(the one file)" && files.size() == 1)
                AddWithFolders(members, *files.begin());
            else
                AddWithFolders(members, x.name);
        }
        std::set<std::string> extra, missing;
        for (const auto &e : entries)
            if (!members.count(e) && !maybe.count(e))
                extra.insert(e);
        // Checked for a shortened listing too: the members it does name still have to be there.
        for (const auto &w : members)
            if (!entries.count(w))
                missing.insert(w);
        EXPECT_EQ(Joined(missing), "") << "missing from the folder";
        if (!row.cut) {
            EXPECT_EQ(Joined(extra), "") << "in the folder but not among the members";
        }

        // Byte for byte against an independent reader, where it reads the archive.
        if (haveUnar && row.kind == "valid") {
            // This folder appears only after the check for stray files has run, so it is not taken
            // for one.
            std::string theirs = t / "unar";
            // With -D unar adds no folder of its own, so the relative paths line up. If it fails,
            // the archive is not compared, and files it did not write are passed over.
            if (Sh("unar -q -D -o " + Quote(theirs) + " " + Quote(t / row.files[0])).status == 0)
                for (const auto &f : files) {
                    if (fs::is_regular_file(theirs + "/" + f)) {
                        // Comparing inside EXPECT_TRUE keeps whole file contents out of the
                        // failure message.
                        EXPECT_TRUE(ReadFile(out + "/" + f) == ReadFile(theirs + "/" + f))
                            << f << " differs from unar's";
                    }
                }
        }
    }
}

// Each case stages its volumes in a new folder, so nothing extracted by one can satisfy the checks
// of another.
TEST(RarFixtures, VolumeSetsDroppedTogetherOneByOneAndWithAGap) {
    const std::vector<std::string> set = {"rar5-vols.part1.rar", "rar5-vols.part2.rar",
                                          "rar5-vols.part3.rar"};
    auto stage = [&](TempDir &t, const std::vector<std::string> &names) {
        for (const auto &f : names)
            fs::copy_file(kFixtures + "/" + f, t / f);
        fs::create_directories(t / "out");
    };
    // Relative to the temporary folder, not to the extraction folder, hence the leading out/.
    const std::string big = "out/vols/bigfile.txt", small = "out/vols/smallfile.txt";
    {
        // All dropped together, first volume first: extracted once, every call succeeds.
        TempDir t;
        stage(t, set);
        Outcome o = ExtractIsolated({t / set[0], t / set[1], t / set[2]}, t / "out");
        ASSERT_TRUE(o.finished);
        // The three calls share one child and one loaded library. The same later volumes fail
        // below when they are the only ones given.
        EXPECT_EQ(o.codes, (std::vector<int32_t>{0, 0, 0})) << o.message;
        EXPECT_EQ(Crc(ReadFile(t / big)), 0x509ad74cu);
        EXPECT_EQ(Crc(ReadFile(t / small)), 0xd08a1f86u);
    }
    for (size_t i = 1; i < set.size(); ++i) {
        // A later volume alone is refused and names the first; nothing is written.
        TempDir t;
        // The whole set is on disk, so the refusal comes from starting at a later volume and not
        // from a missing one.
        stage(t, set);
        Outcome o = ExtractIsolated({t / set[i]}, t / "out");
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.code, kCorrupt) << set[i];
        // The message must hold the first volume's full path, not just its file name.
        EXPECT_NE(o.message.find(t / set[0]), std::string::npos) << o.message;
        EXPECT_TRUE(fs::is_empty(t / "out")) << set[i];
    }
    for (size_t gap = 1; gap < set.size(); ++gap) {
        // A missing volume: a damaged-archive code naming it, and no partial file.
        TempDir t;
        std::vector<std::string> present = set;
        // Gap 1 takes out part2 and gap 2 takes out part3; the first volume stays, as it is the
        // one being opened.
        present.erase(present.begin() + long(gap));
        stage(t, present);
        Outcome o = ExtractIsolated({t / set[0]}, t / "out");
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.code, kCorrupt) << set[gap];
        EXPECT_NE(o.message.find(t / set[gap]), std::string::npos) << o.message;
        EXPECT_FALSE(fs::exists(t / big)) << set[gap];
        EXPECT_FALSE(fs::exists(t / small)) << set[gap];
    }
    {
        // The first volume alone with the others gone.
        TempDir t;
        // Unlike the single gaps above, no later volume is left at all.
        stage(t, {set[0]});
        Outcome o = ExtractIsolated({t / set[0]}, t / "out");
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.code, kCorrupt);
        EXPECT_FALSE(fs::exists(t / big));
    }
}

TEST(RarFixtures, CheckAcceptsEveryRarFromItsContent) {
    // Loaded into the test process itself, so unlike in the tests above a crash here ends the
    // whole run.
    Library lib("unrar32.so");
    auto check = lib.Symbol<int32_t (*)(const char *, int32_t)>("UnrarCheckArchive");
    TempDir t;
    for (const char *f :
         {"rar5-vols.part1.rar", "rar5-vols.part2.rar", "rar5-crc.sfx",
          "test_read_format_rar5_sfx.exe", "rar3-vols.part2.rar", "rar15-comment.rar",
          "test_read_format_rar_sfx.exe", "rar3-seektest.sfx"}) {
        // The added suffix hides the real extension, so a check that went by the name would fail.
        // The list mixes first and later volumes, self-extracting files and several RAR
        // generations.
        fs::copy_file(kFixtures + "/" + f, t / (std::string(f) + ".renamed"));
        EXPECT_EQ(check((t / (std::string(f) + ".renamed")).c_str(), 1), 1) << f;
    }
    WriteFile(t / "stub.exe", std::string(300000, 'M') + "Rar!\x1a\x07\x01" + std::string(50, 'x'));
    EXPECT_EQ(check((t / "stub.exe").c_str(), 1), 0) << "a marker without a sound header after it";
}
