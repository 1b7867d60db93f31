// "t" (test), "l" (list), "s" (self-extracting program, not made yet) and the
// archive check.
#include "bga_commands.h"
#include "bga_reader.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace brenvik::bga {
namespace {

class Fd {
public:
    explicit Fd(const std::string &path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0)
            throw kit::KitError(kit::kArchiveNotFound,
                                "cannot open " + path + ": " + kit::ErrnoText(errno));
    }
    ~Fd() { close(fd_); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void RequireArchive(const kit::CommandLine &cmd) {
    if (!cmd.hasArchive || cmd.archive.empty())
        throw kit::KitError(kit::kBadCommand, "no archive named");
}

std::string Describe(const Record &rec) {
    char when[32] = "-";
    int64_t t = 0;
    if (FromDosTime(rec.header.dosDate, rec.header.dosTime, &t)) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    }
    const char *method = rec.folder                           ? "folder"
                         : rec.header.compressed == 0         ? "stored"
                         : rec.header.method == Method::kGzip ? "GZIP"
                                                              : "BZ2";
    char line[96];
    std::snprintf(line, sizeof line, "%10u %10u %-6s %s  ", rec.header.originalSize,
                  rec.header.compressedSize, method, when);
    return line + rec.name + (rec.folder ? "/" : "") + "\n";
}

} // namespace

int32_t TestCommand(const kit::CommandLine &cmd, kit::Reporter &rep, std::string &) {
    RequireArchive(cmd);
    Fd fd(cmd.archive);
    BgaReader reader(fd.get(), cmd.archive);
    const kit::MemberFilter filter(kit::ExtractionPatterns(cmd));
    std::vector<char> buf(1 << 20);
    kit::Member m;
    bool any = false;
    while (reader.Next(m)) {
        if (!filter.Selects(m.name))
            continue;
        any = true;
        if (m.problem != 0) {
            rep.Note(m.problem, cmd.archive + ": " + m.name + ": " + m.problemText);
            continue;
        }
        try {
            while (reader.Read(buf.data(), buf.size()) > 0) {
            }
        } catch (const kit::KitError &e) {
            rep.Note(e.code(), cmd.archive + ": " + m.name + ": " + e.what());
        }
    }
    if (!any)
        throw kit::KitError(kit::kNothingSelected, cmd.archive + ": no member matched");
    return 0;
}

int32_t ListCommand(const kit::CommandLine &cmd, kit::Reporter &, std::string &listing) {
    RequireArchive(cmd);
    Fd fd(cmd.archive);
    Source src(fd.get());
    const kit::MemberFilter filter(kit::ExtractionPatterns(cmd));
    for (const Record &rec : ReadAllRecords(src, cmd.archive))
        if (filter.Selects(rec.name))
            listing += Describe(rec);
    return 0;
}

int32_t SfxCommand(const kit::CommandLine &, kit::Reporter &, std::string &) {
    throw kit::KitError(kit::kUnsupportedCommand,
                        "self-extracting GZA and BZA programs are not made on this system yet");
}

int32_t CheckArchive(const char *file) {
    if (file == nullptr)
        return 0;
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int r = CheckFirstRecord(fd);
    close(fd);
    return r;
}

} // namespace brenvik::bga
