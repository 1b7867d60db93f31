/*
 * Turns a parsed command line into an extraction or a cabinet update, and rejects everything else
 * with a KitError. RunCommand picks the handler by switch; each handler then checks its switches
 * and the archive and base folder before it touches files. Extraction looks at the raw member
 * names first to choose how libarchive decodes them. Creation opens its target, gathers the items
 * and converts them to members, and writes only when every item can be stored.
 */
#include "cab_commands.h"

#include <archive.h>
#include <sys/stat.h>

#include "cabinet.h"
#include "layout.h"

namespace brenvik::cab {

namespace {

void EnableCab(struct archive *a) {
    archive_read_support_format_cab(a);
}

// Names without the UTF-8 attribute that are not UTF-8 come from a Windows code page; with
// this option libarchive decodes them and turns their backslashes into folders.
void EnableCabCp932(struct archive *a) {
    archive_read_support_format_cab(a);
    archive_read_set_format_option(a, "cab", "hdrcharset", "CP932");
}

// The flag and the text are tested separately, so an argument that is present but empty is refused
// too.
void RequireArchiveAndBase(const kit::CommandLine &cmd) {
    if (!cmd.hasArchive || cmd.archive.empty())
        throw kit::KitError(kit::kBadCommand, "no archive named on the command line");
    if (!cmd.hasBaseDir || cmd.baseDir.empty())
        throw kit::KitError(kit::kBadCommand, "no base folder on the command line");
}

int32_t Extract(const kit::CommandLine &cmd, kit::Reporter &rep) {
    kit::RequireSwitches(cmd, {"-x"});
    RequireArchiveAndBase(cmd);
    kit::ExtractRequest req;
    req.archivePath = cmd.archive;
    req.baseDir = cmd.baseDir;
    req.patterns = kit::ExtractionPatterns(cmd);
    req.enableFormats = EnableCab;
    // When no layout can be read, the plain setting stays and ExtractArchive deals with the file.
    // One name in a code page is enough to switch the whole archive to the other setting.
    if (auto layout = ReadLayout(cmd.archive); layout && HasCodePageNames(*layout))
        req.enableFormats = EnableCabCp932;
    kit::ExtractArchive(req, rep);
    return 0;
}

int32_t Create(const kit::CommandLine &cmd, kit::Reporter &rep) {
    // Window switches pass this check, but nothing further down reads them.
    for (const auto &sw : cmd.switches)
        if (sw != "-a" && sw != "-r" && !IsWindowSwitch(sw))
            throw kit::KitError(kit::kBadCommand, "unknown switch for -a: " + sw);
    RequireArchiveAndBase(cmd);
    std::string archive = CabinetPath(cmd.archive);
    std::vector<std::string> entries = kit::ExpandSelection(cmd.selection);
    if (entries.empty())
        throw kit::KitError(kit::kNothingSelected, "nothing to pack");

    // The archive being updated is never packed into itself; it stays locked until the new
    // one is in its place.
    kit::ArchiveTarget target(archive, kit::ArchiveTarget::Mode::kCreateOrUpdate);
    // Holds the stat data of an existing archive, so that the collection can recognise the file
    // even when the selection covers its folder. It stays empty for a new archive.
    std::vector<struct stat> exclude;
    if (target.exists())
        exclude.push_back(target.st());
    auto items = kit::CollectPackItems(cmd.baseDir, entries, cmd.Has("-r"), exclude);
    kit::RequireUtf8Names(items, rep);

    std::vector<std::string> problems;
    std::vector<Member> members = MembersFrom(items, problems);
    // MembersFrom has gone through all items by now, so every problem is noted before the throw.
    // Leaving out the bad items instead would give an incomplete cabinet that looks like a
    // success.
    if (!problems.empty()) {
        for (const auto &p : problems)
            rep.Note(kit::kInputNotFound, p);
        throw kit::KitError(kit::kInputNotFound,
                            "nothing written: " + std::to_string(problems.size()) +
                                " item(s) cannot be stored in a cabinet");
    }
    Result r = CreateOrUpdate(target, members);
    if (!r)
        throw kit::KitError(r.code, r.message);
    return 0;
}

} // namespace

// The length test comes first, so indexes 3 and 4 exist. "-ml15" gives 1 * 10 + 5 = 15 and is
// accepted; "-ml22" gives 22 and is refused, as is "-ml9" for its length.
bool IsWindowSwitch(const std::string &sw) {
    if (sw == "-ml")
        return true;
    if (sw.size() != 5 || sw.compare(0, 3, "-ml") != 0)
        return false;
    if (sw[3] < '0' || sw[3] > '9' || sw[4] < '0' || sw[4] > '9')
        return false;
    int bits = (sw[3] - '0') * 10 + (sw[4] - '0');
    return bits >= 15 && bits <= 21;
}

std::string CabinetPath(const std::string &base) {
    return kit::WithArchiveEnding(base, ".cab");
}

// The order decides when several commands are given: -x is looked at before -a, and -a before -f.
int32_t RunCommand(const kit::CommandLine &cmd, kit::Reporter &rep) {
    if (cmd.Has("-x"))
        return Extract(cmd, rep);
    if (cmd.Has("-a"))
        return Create(cmd, rep);
    if (cmd.Has("-f"))
        throw kit::KitError(kit::kUnsupportedCommand,
                            "self-extracting cabinets are not made on Linux; " + cmd.archive +
                                " is left as it is");
    // front() is reached only when there is a switch to name.
    throw kit::KitError(kit::kBadCommand, cmd.switches.empty()
                                              ? std::string("no command (-x or -a)")
                                              : "unknown command " + cmd.switches.front());
}

} // namespace brenvik::cab
