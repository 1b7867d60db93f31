/*
 * Supplies what the tests stand on: scratch folders, sample data, a shell runner, hand-made
 * archive records, and access to Bga32.so and to the separate Python verifier. The record builders
 * compress content into a RawRecord whose fields a test may then falsify, and EncodeRecord turns
 * it into bytes, taking the checksum last so that a changed field is still covered by a matching
 * sum. Tests write those bytes into a TempDir, run the library on them through Bga32, and judge
 * the result with Verify or CompareTrees. Setup failures throw, while tool and library results
 * come back as codes.
 */
#include "bga_test_util.h"

#include <bzlib.h>
#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace brenvik::bga::testing {

TempDir::TempDir() {
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters inside this buffer,
    // so the pattern holds the real folder name only after the call.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brenvik-bga-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void MakeDirs(const std::string &path) {
    fs::create_directories(path);
}

// Single quotes keep the shell from expanding anything. A quote inside the text closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int RunTool(const std::string &command, std::string *output) {
    const std::string full = "LC_ALL=C.UTF-8 " + command + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // The pipe is read to its end before pclose waits; a child with more output than the pipe
    // holds would otherwise block for good. The result is -1 when popen fails or the shell does
    // not exit normally.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    const int status = pclose(p);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
// Lists paths relative to the root, so that two trees in different places compare equal. Directory
// order is unspecified, hence the sort. Skipping matches a whole relative path: a skipped folder's
// contents are still listed.
std::vector<std::string> Names(const std::string &root, const std::vector<std::string> &skip) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (std::find(skip.begin(), skip.end(), rel) == skip.end())
            names.push_back(rel);
    }
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

std::string CompareTrees(const std::string &expected, const std::string &actual,
                         const std::vector<std::string> &skip) {
    const std::vector<std::string> a = Names(expected, skip), b = Names(actual, skip);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i >= a.size())
            return "unexpected " + b[i];
        if (i >= b.size() || a[i] != b[i])
            return "missing " + a[i];
        const fs::path pa = fs::path(expected) / a[i], pb = fs::path(actual) / b[i];
        // symlink_status looks at the entry itself, so a link never passes for the file it points
        // to. Only regular files have their contents compared.
        const fs::file_status sa = fs::symlink_status(pa), sb = fs::symlink_status(pb);
        if (sa.type() != sb.type())
            return "type differs: " + a[i];
        if (fs::is_regular_file(sa) && ReadFile(pa) != ReadFile(pb))
            return "content differs: " + a[i];
    }
    return "";
}

std::string MakeText(size_t size, uint32_t seed) {
    static const char *words[] = {"archive", "record",  "folder", "member", "header",
                                  "stream",  "deflate", "name",   "data",   "ファイル"};
    // The standard fixes mt19937's output but not that of its distributions, so plain remainders
    // give the same text for a seed with every standard library.
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) {
        out += words[rng() % 10];
        out += rng() % 9 == 0 ? '\n' : ' ';
    }
    // The last word is cut to reach the exact size, which may split a multi-byte character.
    out.resize(size);
    return out;
}

std::string MakeRandom(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char &c : out)
        c = static_cast<char>(rng());
    return out;
}

namespace {
// Low byte first: 0x5A21 is written as 21 5A. Put32 builds on this by writing the low half first.
void Put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
} // namespace

// Lays out 28 fixed bytes (the checksum and 24 more), then the folder, the file name and the data.
// The method is cut or padded with NULs to four bytes.
std::string EncodeRecord(const RawRecord &r) {
    std::string body = r.method.substr(0, 4);
    body.resize(4, '\0');
    Put32(body, r.compressedSize);
    Put32(body, r.originalSize);
    Put16(body, r.date);
    Put16(body, r.time);
    body += static_cast<char>(r.attributes);
    body += static_cast<char>(r.headerType);
    Put16(body, r.compressed);
    // A negative override means the name's real length. An override changes only the number
    // written, not the name's bytes, and the sum below includes it, so the length is the record's
    // only lie.
    Put16(body, r.folderLength >= 0 ? static_cast<uint32_t>(r.folderLength)
                                    : static_cast<uint32_t>(r.folder.size()));
    Put16(body, r.fileLength >= 0 ? static_cast<uint32_t>(r.fileLength)
                                  : static_cast<uint32_t>(r.file.size()));
    body += r.folder + r.file;
    // The sum covers the header after the checksum field and both names, but not the data. Bytes
    // are added as unsigned; as signed chars, Japanese name bytes would subtract.
    uint32_t sum = 0;
    for (unsigned char c : body)
        sum += c;
    std::string out;
    Put32(out, r.setChecksum ? r.checksum : sum);
    return out + body + r.data;
}

RawRecord DeflateRecord(const std::string &folder, const std::string &file,
                        const std::string &content, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the parameters set by deflateInit2, so it comes after it. With room
    // for the whole result, a single deflate call with Z_FINISH completes the stream.
    std::string out(deflateBound(&z, content.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    RawRecord r;
    r.folder = folder;
    r.file = file;
    r.data = out;
    r.compressedSize = static_cast<uint32_t>(out.size());
    r.originalSize = static_cast<uint32_t>(content.size());
    return r;
}

RawRecord Bzip2Record(const std::string &folder, const std::string &file,
                      const std::string &content) {
    // bzip2 asks for one percent more than the input plus 600 bytes to be sure the result fits.
    // The count n goes in as the capacity and comes back as the compressed length.
    std::string out(content.size() + content.size() / 100 + 600, '\0');
    unsigned int n = static_cast<unsigned int>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char *>(content.data()),
                             static_cast<unsigned int>(content.size()), 9, 0, 0);
    out.resize(n);
    RawRecord r;
    r.method = std::string("BZ2\0", 4);
    r.folder = folder;
    r.file = file;
    r.data = out;
    r.compressedSize = n;
    r.originalSize = static_cast<uint32_t>(content.size());
    return r;
}

Bga32::Bga32() {
    // The handle is never closed, so both function pointers stay valid until the process ends.
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a test.
    void *h = dlopen(BGA32_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!h)
        throw std::runtime_error(dlerror());
    bga_ = reinterpret_cast<decltype(bga_)>(dlsym(h, "Bga"));
    check_ = reinterpret_cast<decltype(check_)>(dlsym(h, "BgaCheckArchive"));
    if (!bga_ || !check_)
        throw std::runtime_error("Bga32.so lacks its entry points");
}

int32_t Bga32::Run(const std::string &cmdline, std::string *output) {
    // The buffer starts zeroed, so a call that writes nothing yields an empty string. Text is
    // taken up to the first NUL.
    std::vector<char> buf(1 << 16, '\0');
    const int32_t r = bga_(0, cmdline.c_str(), buf.data(), static_cast<uint32_t>(buf.size()));
    if (output)
        *output = buf.data();
    return r;
}

int32_t Bga32::Check(const std::string &file) {
    return check_(file.c_str(), 1);
}

// An empty output folder leaves the argument out altogether instead of passing an empty one.
int Verify(const std::string &archive, std::string *lines, const std::string &out) {
    return RunTool("python3 " + Quote(BGA_VERIFY) + " " + Quote(archive) +
                       (out.empty() ? "" : " " + Quote(out)),
                   lines);
}

} // namespace brenvik::bga::testing
