#include "unarj_commands.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "arj_reader.h"

namespace arj {
namespace {

// "t" and "l" take no base folder: what the kit read as one is the first pattern.
std::vector<std::string> PatternsWithoutFolder(const kit::CommandLine &line) {
    std::vector<std::string> tokens;
    if (line.hasBaseDir) {
        std::string first = line.baseDir;
        first.pop_back(); // the '/' the kit adds
        tokens.push_back(first);
    }
    for (const std::string &s : line.selection)
        tokens.push_back(s);
    return kit::ExpandSelection(tokens);
}

std::string TimeText(const kit::MemberTime &t) {
    if (!t.set)
        return "                   ";
    const time_t sec = static_cast<time_t>(t.sec);
    struct tm tm;
    char buf[32];
    if (localtime_r(&sec, &tm) == nullptr ||
        strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return "                   ";
    return buf;
}

} // namespace

int32_t ExtractCommand(const Invocation &inv, kit::Reporter &rep) {
    if (!inv.line.hasBaseDir)
        throw kit::KitError(kit::kBadCommand, "no base folder named");
    Reader reader(inv.line.archive);
    kit::ExtractRequest req;
    req.archivePath = inv.line.archive;
    req.baseDir = inv.line.baseDir;
    req.patterns = kit::ExtractionPatterns(inv.line);
    kit::ExtractMembers(reader, req, rep);
    return 0;
}

int32_t TestCommand(const Invocation &inv, kit::Reporter &rep) {
    Reader reader(inv.line.archive);
    kit::MemberFilter filter(PatternsWithoutFolder(inv.line));
    kit::Member m;
    unsigned tested = 0, failed = 0;
    bool matched = false;
    std::vector<char> buf(1 << 20);
    while (reader.Next(m)) {
        if (!filter.Selects(m.name))
            continue;
        matched = true;
        ++tested;
        if (m.problem) {
            ++failed;
            rep.Note(m.problem, m.name + ": " + m.problemText);
            continue;
        }
        try {
            while (reader.Read(buf.data(), buf.size()) > 0) {
            }
        } catch (const kit::KitError &e) {
            ++failed;
            rep.Note(e.code(), m.name + ": " + e.what());
        }
    }
    if (!matched && !filter.All())
        rep.Note(kit::kNothingSelected, "no member matches the selection");
    rep.Note(0, std::to_string(tested) + " members tested, " + std::to_string(failed) +
                    " with errors");
    return 0;
}

int32_t ListCommand(const Invocation &inv, kit::Reporter &rep) {
    Reader reader(inv.line.archive);
    kit::MemberFilter filter(PatternsWithoutFolder(inv.line));
    std::string table = "  Original Compressed M Date       Time     G Name\n";
    kit::Member m;
    uint64_t original = 0, compressed = 0;
    unsigned count = 0;
    while (reader.Next(m)) {
        if (!filter.Selects(m.name))
            continue;
        const MemberDetails &d = reader.Details();
        char line[96];
        std::snprintf(line, sizeof line, "%10" PRIu64 " %10" PRIu64 " %u %s %c ",
                      m.size.value_or(0), d.compressedSize, static_cast<unsigned>(d.method),
                      TimeText(m.mtime).c_str(), (d.flags & kGarbled) ? '*' : ' ');
        table += line + m.name + (m.type == kit::MemberType::kFolder ? "/" : "") + "\n";
        original += m.size.value_or(0);
        compressed += d.compressedSize;
        ++count;
    }
    char total[96];
    std::snprintf(total, sizeof total, "%10" PRIu64 " %10" PRIu64 " %u members\n", original,
                  compressed, count);
    table += total;
    if (inv.listing)
        *inv.listing = table;
    (void)rep;
    return 0;
}

int32_t CheckArchive(const char *path) {
    if (path == nullptr)
        return 0;
    VolumeFile file(path);
    return FindMainHeader(file) ? 1 : 0;
}

} // namespace arj
