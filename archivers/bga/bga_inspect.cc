// "t" (test), "l" (list) and the archive check.
#include "bga_commands.h"
#include "bga_reader.h"
#include "bga_record.h"
#include "kit_head.h"
#include "sfx_library.h"
#include "sfx_trailer.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace brenvik::bga {
namespace {

kit::UniqueFd OpenArchive(const std::string &path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    kit::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        throw kit::KitError(kit::kArchiveNotFound,
                            "cannot open " + path + ": " + kit::ErrnoText(errno));
    return fd;
}

std::string Describe(const Record &rec) {
    // The dash stays in the date column when FromDosTime refuses the stored date and time.
    char when[32] = "-";
    int64_t t = 0;
    if (FromDosTime(rec.header.dosDate, rec.header.dosTime, &t)) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    }
    // The compressed flag is tested before the method, because a stored member's record names a
    // method too.
    const char *method = rec.folder                           ? "folder"
                         : rec.header.compressed == 0         ? "stored"
                         : rec.header.method == Method::kGzip ? "GZIP"
                                                              : "BZ2";
    // The fixed columns need at most 50 characters: two sizes of up to 10 digits, 6 for the
    // method, 19 for the date and 5 spaces. The name can be far longer, so it is appended outside
    // this buffer.
    char line[96];
    std::snprintf(line, sizeof line, "%10u %10u %-6s %s  ", rec.header.originalSize,
                  rec.header.compressedSize, method, when);
    return line + rec.name + (rec.folder ? "/" : "") + "\n";
}

} // namespace

int32_t TestCommand(const kit::Call &call) {
    const kit::CommandLine &cmd = call.cmd;
    kit::Reporter &rep = call.rep;
    const kit::UniqueFd fd = OpenArchive(cmd.archive);
    BgaReader reader(fd.get(), cmd.archive);
    const kit::MemberFilter filter(kit::ExtractionPatterns(cmd));
    std::vector<char> buf(1 << 20);
    kit::Member m;
    bool any = false;
    while (reader.Next(m)) {
        if (!filter.Selects(m.name))
            continue;
        // Set before the problem check, so that a damaged member still counts as matched.
        any = true;
        if (m.problem != 0) {
            rep.Note(m.problem, cmd.archive + ": " + m.name + ": " + m.problemText);
            continue;
        }
        // The bytes are discarded: reading to the end makes the reader work through the whole
        // member. A KitError here is noted and the test moves on to the next member, while one
        // thrown by Next ends the command.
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

int32_t ListCommand(const kit::Call &call) {
    const kit::CommandLine &cmd = call.cmd;
    const kit::UniqueFd fd = OpenArchive(cmd.archive);
    Source src(fd.get());
    const kit::MemberFilter filter(kit::ExtractionPatterns(cmd));
    // The records are all read before the loop starts, so an archive that makes ReadAllRecords
    // throw lists nothing. Unlike the test, a selection that matches no member is no error.
    for (const Record &rec : ReadAllRecords(src, cmd.archive))
        if (filter.Selects(rec.name))
            call.rep.Output(Describe(rec));
    return 0;
}

int32_t CheckArchive(const kit::Descriptor &, const std::string &file, int32_t) {
    // The look every check shares, first: most dropped files are neither a program of ours
    // nor begin with a record, whose method tag stands at offset 4.
    auto look = kit::LookAtFile(file.c_str(), true);
    if (!look->regular)
        return 0;
    std::optional<sfx::Trailer> program;
    sfx::Format programFormat = sfx::Format::kGza;
    for (sfx::Format f : {sfx::Format::kGza, sfx::Format::kBza})
        if (!program && (program = sfx::TrailerOfLook(*look, f)))
            programFormat = f;
    Method method;
    const auto *head = reinterpret_cast<const unsigned char *>(look->head.data());
    // The size test comes first so that bytes 4 to 7 exist when the tag is parsed. A
    // self-extracting program skips both, since its records do not start at the head of the file.
    if (!program && (look->head.size() < 8 || !ParseMethodTag(head + 4, &method)))
        return 0;
    const kit::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return 0;
    // Our self-extracting programs answer for the archive they hold, of the method they say.
    if (program) {
        const int got = CheckFirstRecord(fd.get(), program->offset, program->size);
        // The record must agree with the trailer: a kGza program whose first record is BZA gives 2
        // where 1 is expected, and so answers 0.
        return got == (programFormat == sfx::Format::kGza ? 1 : 2) ? got : 0;
    }
    return CheckFirstRecord(fd.get());
}

} // namespace brenvik::bga
