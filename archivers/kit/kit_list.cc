/*
 * Two walks over a MemberReader, both driven by calling Next until it returns false. Listing
 * builds its text from the header fields alone and reads no data; testing reads the selected files
 * through one buffer, drops the bytes and reports through the Reporter. In a test a bad member is
 * noted and the walk goes on, but an exception from Next ends either walk.
 */
#include "kit_list.h"

#include <time.h>

#include <cstdio>
#include <memory>

#include "kit_cmdline.h"
#include "kit_entry.h"
#include "kit_extract.h"
#include "kit_password.h"

namespace kit {

std::string ListMembers(MemberReader &reader) {
    std::string out;
    for (;;) {
        Member m;
        if (!reader.Next(m))
            break;
        char size[32] = "";
        if (m.type == MemberType::kFile && m.size)
            std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(*m.size));
        char date[32] = "";
        // The date stays blank when the member has no time or localtime_r cannot express it.
        if (m.mtime.set) {
            time_t t = static_cast<time_t>(m.mtime.sec);
            struct tm tm;
            if (localtime_r(&t, &tm) != nullptr)
                strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tm);
        }
        char head[80];
        std::snprintf(head, sizeof head, "%12s %16s ", size, date);
        std::string name = m.name;
        if (m.type == MemberType::kFolder && (name.empty() || name.back() != '/'))
            name += '/';
        if (m.type == MemberType::kSymlink || m.type == MemberType::kHardlink)
            name += " -> " + m.linkTarget;
        else if (m.type == MemberType::kFileCopy)
            name += " (a copy of " + m.linkTarget + ")";
        // Escaped after the arrow and target were appended, so a link target from the archive is
        // escaped as well.
        out += head + EscapeForTerminal(name) + "\n";
    }
    return out;
}

void TestMembers(MemberReader &reader, const ExtractRequest &req, Reporter &rep) {
    MemberFilter filter(req.patterns, req.ignoreCase);
    constexpr size_t kBuffer = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kBuffer]);
    uint64_t tested = 0, failed = 0;
    bool matched = false;
    for (;;) {
        Member m;
        if (!reader.Next(m))
            break;
        std::string why;
        std::string name = CheckMemberName(m.name, &why);
        // A name that the check refuses is matched in its raw form, so it can still be selected
        // and tested.
        if (!filter.Selects(why.empty() ? name : m.name))
            continue;
        matched = true;
        ++tested;
        if (m.problem != 0) {
            ++failed;
            rep.Note(m.problem, m.name + ": " + m.problemText);
            continue;
        }
        if (m.type != MemberType::kFile)
            continue;
        uint64_t got = 0;
        try {
            for (size_t n; (n = reader.Read(buf.get(), kBuffer)) > 0;)
                got += n;
        } catch (const WrongPassword &) {
            // After four members the first try counts 5, this goes back to 4 and the retry counts
            // 5 again.
            --tested; // the reader gives the member again, for the next password
            continue;
        } catch (const KitError &e) {
            // Cancelling has to stop the whole run rather than count as one more damaged member.
            if (e.code() == kCancelled)
                throw;
            ++failed;
            rep.Note(e.code(), m.name + ": " + e.what());
            continue;
        }
        if (m.size && got != *m.size) {
            ++failed;
            rep.Note(kCorruptArchive, m.name + ": " + std::to_string(got) +
                                          " bytes of data for a declared size of " +
                                          std::to_string(*m.size));
        }
    }
    // An empty archive without a selection is no error and just gives a count of 0.
    if (!matched && !filter.All())
        rep.Note(kNothingSelected, "no member matches the selection");
    rep.Note(0, std::to_string(tested) + " members tested, " + std::to_string(failed) +
                    " with errors");
}

} // namespace kit
