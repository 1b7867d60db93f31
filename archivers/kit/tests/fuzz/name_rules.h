// For the fuzz targets of our own readers: every member a reader yields goes through the kit's
// name rules, and whatever they let through must be what the system will see, inside the
// folder. A reader that yields a name or link target the rules misjudge stops the run.
#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "kit_extract.h"
#include "kit_folders.h"
#include "kit_reader.h"

namespace kitfuzz {

inline void CheckNameRules(const kit::Member &m) {
    std::string why;
    const bool bytesPass = kit::CheckMemberBytes(m, &why);
    // The NUL rule holds for the name and for a link's target.
    if (bytesPass &&
        (m.name.find('\0') != std::string::npos ||
         ((m.type == kit::MemberType::kSymlink || m.type == kit::MemberType::kHardlink) &&
          m.linkTarget.find('\0') != std::string::npos)))
        __builtin_trap();
    const std::string name = kit::CheckMemberName(m.name, &why);
    if (!why.empty())
        return;
    if (name.find('\0') != std::string::npos || (!name.empty() && name[0] == '/'))
        __builtin_trap();
    for (std::string_view comp : kit::SplitPath(name))
        if (comp == ".." || comp == ".")
            __builtin_trap();
    if (m.type == kit::MemberType::kSymlink && kit::CheckLinkTarget(name, m.linkTarget, &why) &&
        (m.linkTarget.find('\0') != std::string::npos || m.linkTarget[0] == '/'))
        __builtin_trap();
}

// How far ReadMembers goes: bounds that keep a run short where declared sizes and counts are
// the input's to choose.
struct Walk {
    int members = 1 << 20;                                     // members looked at, at most
    uint64_t budget = std::numeric_limits<uint64_t>::max();    // bytes read over the whole walk
    uint64_t perMember = std::numeric_limits<uint64_t>::max(); // bytes read from one member
    bool skipProblems = false; // members with a problem left unread, as extraction leaves them
    bool everyOther = false;   // the first, third, ... left unread, as a partial extraction does
};

// Walks a reader as extraction does: every member through the name rules, then its data read
// (an error ends that member only, and Next is called again) until a bound is reached. Next
// throwing ends the walk.
inline void ReadMembers(kit::MemberReader &reader, const Walk &walk) {
    std::vector<char> buf(1 << 16);
    uint64_t budget = walk.budget;
    kit::Member m;
    try {
        for (int i = 0; i < walk.members && reader.Next(m); ++i) {
            CheckNameRules(m);
            if ((walk.skipProblems && m.problem != 0) || (walk.everyOther && i % 2 == 0))
                continue;
            try {
                uint64_t taken = 0;
                size_t n;
                while (budget > 0 && taken < walk.perMember &&
                       (n = reader.Read(buf.data(), buf.size())) > 0) {
                    budget -= std::min<uint64_t>(budget, n);
                    taken += n;
                }
            } catch (const kit::KitError &) {
            }
        }
    } catch (const kit::KitError &) {
    }
}

} // namespace kitfuzz
