// For the fuzz targets of our own readers: every member a reader yields goes through the kit's
// name rules, and whatever they let through must be what the system will see, inside the
// folder. A reader that yields a name or link target the rules misjudge stops the run.
#pragma once
#include <string>
#include <string_view>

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

} // namespace kitfuzz
