// The self-extracting stub: the program that every <name>.run we make starts with. It finds
// the archive appended to itself by the trailer, checks its CRC and extracts it under the kit's
// rules (no escape from the target, nothing replaced, members written whole or not at all).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit_atomic.h"
#include "kit_extract.h"
#include "kit_io.h"
#include "stub_payload.h"

namespace {

using namespace brenvik::sfx;

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

void Usage(FILE *to, const std::string &self) {
    std::fprintf(to,
                 "Usage: %s [-d FOLDER] [--list | --test | --help]\n"
                 "A self-extracting archive. Without options, its files are extracted into a new\n"
                 "folder beside this program, named after it.\n"
                 "  -d FOLDER  extract into FOLDER (made when missing; existing files are kept)\n"
                 "  --list     list the members\n"
                 "  --test     check every member without writing anything\n"
                 "  --help     this text\n"
                 "Exit status: 0 done, 1 a damaged or refused member (named), 2 bad usage.\n",
                 self.c_str());
}

std::string ProgramPath() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "/proc/self/exe";
}

// "docs.run" -> "docs"; a name without an ending gets " files".
std::string FolderNameFor(const std::string &program) {
    std::string name = kit::BaseName(program);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        return name.substr(0, dot);
    return name + " files";
}

// A new folder beside the program: "docs", else "docs (2)", "docs (3)", ...
std::string MakeNewFolder(const std::string &program) {
    const std::string base = kit::DirName(program) + "/" + FolderNameFor(program);
    for (int i = 1; i < 10000; ++i) {
        std::string path = i == 1 ? base : base + " (" + std::to_string(i) + ")";
        if (mkdir(path.c_str(), 0777) == 0)
            return path;
        if (errno != EEXIST)
            throw kit::KitError(kit::WriteErrorCode(errno),
                                "cannot make the folder " + path + ": " + kit::ErrnoText(errno));
    }
    throw kit::KitError(kit::kWriteFailed, "no free folder name beside " + program);
}

// Counts what goes through, for the closing line.
class Counting : public kit::MemberReader {
public:
    explicit Counting(kit::MemberReader &r) : r_(r) {}
    bool Next(kit::Member &m) override {
        bool more = r_.Next(m);
        if (more && m.type == kit::MemberType::kFile)
            ++files;
        return more;
    }
    size_t Read(char *buf, size_t n) override {
        size_t k = r_.Read(buf, n);
        bytes += k;
        return k;
    }
    uint64_t files = 0, bytes = 0;

private:
    kit::MemberReader &r_;
};

int List(kit::MemberReader &reader) {
    for (kit::Member m; reader.Next(m); m = kit::Member()) {
        const char *kind = m.type == kit::MemberType::kFolder    ? "folder"
                           : m.type == kit::MemberType::kSymlink ? "link"
                                                                 : "";
        if (*kind != '\0')
            std::printf("%12s  %s\n", kind, m.name.c_str());
        else
            std::printf("%12llu  %s\n", static_cast<unsigned long long>(m.size.value_or(0)),
                        m.name.c_str());
    }
    return kOk;
}

int Test(kit::MemberReader &reader, const std::string &self) {
    kit::Member m;
    std::vector<char> buf(1 << 20);
    int status = kOk;
    uint64_t members = 0;
    for (;; m = kit::Member()) {
        if (!reader.Next(m))
            break;
        ++members;
        std::string why;
        if (m.problem != 0)
            why = m.problemText;
        else if (!m.nameDecoded)
            why = "the name is in no known encoding";
        else if (m.type == kit::MemberType::kFile) {
            try {
                uint64_t got = 0;
                for (size_t k; (k = reader.Read(buf.data(), buf.size())) > 0;)
                    got += k;
                if (m.size && got != *m.size)
                    why = "holds " + std::to_string(got) + " bytes, not " + std::to_string(*m.size);
            } catch (const kit::KitError &e) {
                why = e.what();
            }
        }
        if (!why.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", self.c_str(), m.name.c_str(), why.c_str());
            status = kFailed;
        }
    }
    std::printf("%llu members checked: %s\n", static_cast<unsigned long long>(members),
                status == kOk ? "all sound" : "damage found");
    return status;
}

int Run(int argc, char **argv) {
    const std::string self = kit::BaseName(argc > 0 ? argv[0] : "stub");
    std::string target;
    bool list = false, test = false, haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout, self);
            return kOk;
        } else if (a == "--list" || a == "-l") {
            list = true;
        } else if (a == "--test" || a == "-t") {
            test = true;
        } else if (a == "-d" && i + 1 < argc && argv[i + 1][0] != '\0') {
            target = argv[++i];
            haveTarget = true;
        } else {
            std::fprintf(stderr, "%s: %s\n", self.c_str(),
                         a == "-d" ? "-d needs a folder" : ("unknown argument: " + a).c_str());
            Usage(stderr, self);
            return kUsage;
        }
    }
    if (list + test + haveTarget > 1) {
        std::fprintf(stderr, "%s: -d, --list and --test go alone\n", self.c_str());
        return kUsage;
    }

    const std::string program = ProgramPath();
    kit::UniqueFd fd(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw kit::KitError(kit::kArchiveNotFound, "cannot read " + program);
    const Payload payload = OpenPayload(fd.get(), program);
    auto reader = PayloadReader(fd.get(), payload);
    if (list)
        return List(*reader);
    if (test)
        return Test(*reader, self);

    if (haveTarget) {
        if (mkdir(target.c_str(), 0777) != 0 && errno != EEXIST)
            throw kit::KitError(kit::WriteErrorCode(errno),
                                "cannot make the folder " + target + ": " + kit::ErrnoText(errno));
    } else {
        target = MakeNewFolder(program);
    }
    kit::ExtractRequest req;
    req.archivePath = program;
    req.baseDir = target;
    if (req.baseDir.back() != '/')
        req.baseDir += '/';
    kit::Reporter rep(self);
    Counting counting(*reader);
    kit::ExtractMembers(counting, req, rep);
    std::printf("%llu files (%llu bytes) extracted into %s\n",
                static_cast<unsigned long long>(counting.files),
                static_cast<unsigned long long>(counting.bytes), target.c_str());
    return rep.Result() == 0 ? kOk : kFailed;
}

} // namespace

int main(int argc, char **argv) {
    kit::Utf8LocaleScope utf8;
    try {
        return Run(argc, argv);
    } catch (const kit::KitError &e) {
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? kit::BaseName(argv[0]).c_str() : "stub",
                     e.what());
        return kFailed;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return kFailed;
    }
}
