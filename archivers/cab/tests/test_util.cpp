/*
 * Gives the tests files and folders on disk, runs outside programs on them, and reads or writes
 * cabinets at byte level without the module under test. RawMembers parses file records straight
 * from the bytes. CraftCabinet goes the other way and builds the file records and data blocks
 * first, because the header in front of them needs their offsets and sizes.
 */
#include "test_util.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace cabtest {

TempDir::TempDir() {
    const char *t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/cabtest-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; open them up so they can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The mode is changed before the iterator steps into the folder, which happens at the
        // increment. Links are skipped because permissions() follows them and could change a
        // target outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // For an empty file this sets failbit on s, but str() still returns an empty string.
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string &path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

std::string RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::map<std::string, std::string> TreeContents(const std::string &root) {
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        // is_regular_file() follows links, so the second test is needed to leave out a link to a
        // file.
        if (e.is_regular_file() && !e.is_symlink())
            out[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
    }
    return out;
}

std::vector<std::string> ListDir(const std::string &dir) {
    std::vector<std::string> out;
    for (auto &e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

RunResult Run(const std::vector<std::string> &argv, const std::string &cwd) {
    int pipefd[2];
    if (pipe(pipefd) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execvp returns only when it fails. _exit then ends the child without flushing the stdio
        // buffers it inherited, which would add the parent's pending text to the captured output.
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held a write end, read() would never report the end of the output.
    close(pipefd[1]);
    RunResult r;
    char buf[4096];
    ssize_t n;
    // The output is drained before waitpid, because a child that fills the pipe blocks until
    // someone reads.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        r.output.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

SmallFs::SmallFs(const std::string &size) {
    std::string opt = "size=" + size;
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opt.c_str()) == 0;
}

SmallFs::~SmallFs() {
    // Runs before dir_ is destroyed, so the mount is gone when TempDir removes the folder.
    // MNT_DETACH works even while a file in it is open.
    if (mounted_)
        umount2(dir_.path().c_str(), MNT_DETACH);
}

std::vector<RawMember> RawMembers(const std::string &cabinet) {
    std::string b = ReadFile(cabinet);
    auto u16 = [&](size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                          static_cast<unsigned char>(b.at(at + 1)) << 8);
    };
    auto u32 = [&](size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    if (b.compare(0, 4, "MSCF") != 0)
        throw std::runtime_error("not a cabinet");
    // The header holds the offset of the first file record at byte 16 and the number of records at
    // byte 28. u16 and u32 read through at(), so a record cut short throws.
    size_t at = u32(16);
    unsigned files = u16(28);
    std::vector<RawMember> out;
    for (unsigned i = 0; i < files; ++i) {
        RawMember m;
        m.size = u32(at);
        m.date_time = std::uint32_t(u16(at + 10)) << 16 | u16(at + 12);
        m.attributes = u16(at + 14);
        // The name follows 16 fixed bytes and ends at a zero byte, so records differ in length:
        // with a 5-byte name the next one starts 22 bytes further on.
        size_t end = b.find('\0', at + 16);
        m.name = b.substr(at + 16, end - (at + 16));
        out.push_back(m);
        at = end + 1;
    }
    return out;
}

namespace {

void Put16(std::string &b, unsigned v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// LZX bits go most significant first into 16-bit little-endian words.
struct LzxBits {
    std::string out;
    std::uint32_t acc = 0;
    int n = 0;
    void Put(std::uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++n == 16)
                Put16(out, acc), acc = 0, n = 0;
        }
    }
    void Align() {
        if (n)
            Put(0, 16 - n);
    }
};

std::vector<std::string> DataBlocks(const std::string &all, CraftMethod method) {
    std::vector<std::string> blocks;
    if (method == CraftMethod::Stored) {
        for (size_t at = 0; at < all.size(); at += 32768)
            blocks.push_back(all.substr(at, 32768));
        return blocks;
    }
    if (all.size() > 32768)
        throw std::runtime_error("crafted LZX holds at most 32 KiB");
    LzxBits bits;
    bits.Put(0, 1); // no E8 translation
    bits.Put(3, 3); // an uncompressed block
    // For 5 bytes of data the bits are 0, 011 and the 24-bit size, 28 in all, and Align adds 4.
    // The words are 0x3000 and 0x0050, written as 00 30 50 00.
    bits.Put(static_cast<std::uint32_t>(all.size()), 24);
    bits.Align(); // the header ends inside a word: the rest of it is padding
    std::string b = bits.out;
    for (int i = 0; i < 3; ++i)
        Put32(b, 1); // R0, R1, R2
    b += all;
    // Odd data gets a byte of padding to end on a 16-bit word. It counts in the coded size but not
    // in the plain one: 5 bytes give 4 + 12 + 5 + 1 = 22 coded.
    if (all.size() & 1)
        b += '\0';
    blocks.push_back(b);
    return blocks;
}

} // namespace

std::string CraftCabinet(const std::vector<CraftMember> &members, CraftMethod method) {
    std::string all;
    std::string files;
    for (const auto &m : members) {
        std::uint32_t declared = m.declared_size < 0 ? static_cast<std::uint32_t>(m.data.size())
                                                     : static_cast<std::uint32_t>(m.declared_size);
        Put32(files, declared);
        // The offset counts the real data, not the declared size, so a false size in one member
        // does not move those after it.
        Put32(files, static_cast<std::uint32_t>(all.size()));
        Put16(files, 0);                                   // folder 0
        Put16(files, ((2020 - 1980) << 9) | (1 << 5) | 2); // 2020-01-02
        Put16(files, 12 << 11);                            // 12:00:00
        Put16(files, m.attributes);
        files += m.raw_name;
        files += '\0';
        all += m.data;
    }
    std::vector<std::string> blocks = DataBlocks(all, method);
    std::string data;
    for (size_t i = 0; i < blocks.size(); ++i) {
        size_t plain = method == CraftMethod::Stored ? blocks[i].size() : all.size();
        Put32(data, 0); // no checksum
        Put16(data, static_cast<unsigned>(blocks[i].size()));
        Put16(data, static_cast<unsigned>(plain));
        data += blocks[i];
    }
    const std::uint32_t files_at = 36 + 8;
    // File records follow the 36-byte header and the 8-byte folder record. One member with a
    // 1-byte name takes 18 bytes, which puts the data at 62.
    const std::uint32_t data_at = files_at + static_cast<std::uint32_t>(files.size());
    std::string b = "MSCF";
    Put32(b, 0);
    Put32(b, data_at + static_cast<std::uint32_t>(data.size()));
    Put32(b, 0);
    Put32(b, files_at);
    Put32(b, 0);
    b += '\x03';
    b += '\x01';
    Put16(b, 1); // folders
    Put16(b, static_cast<unsigned>(members.size()));
    Put16(b, 0); // flags
    Put16(b, 0); // set id
    Put16(b, 0); // cabinet number
    Put32(b, data_at);
    Put16(b, static_cast<unsigned>(blocks.size()));
    Put16(b, method == CraftMethod::Stored ? 0 : (3 | (15 << 8))); // LZX, 32 KiB window
    return b + files + data;
}

} // namespace cabtest
