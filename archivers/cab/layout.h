// The file records of a cabinet, read directly: libarchive does not tell the raw member names
// with their attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::cab {

struct Layout {
    struct File {
        std::string raw_name;
        std::uint16_t attributes = 0;
    };
    std::uint64_t start = 0; // where the cabinet begins (behind a program stub, if any)
    std::vector<File> files;
};

// Reads the file records of a plain cabinet or of one behind a program stub (MZ, within the
// first MiB). nullopt when the file holds no cabinet records we can read.
std::optional<Layout> ReadLayout(const std::string &path);

// True when a member name lacks the UTF-8 attribute and is not valid UTF-8: names in a Windows
// code page (read as code page 932).
bool HasCodePageNames(const Layout &layout);

} // namespace brenvik::cab
