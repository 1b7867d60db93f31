// Reading cabinets through libmspack: stored, MSZIP, LZX and Quantum folders, cabinet sets
// (a folder running on from x.p1.cab into x.p2.cab ...) and cabinets behind a program stub,
// as a kit::MemberReader, so the kit's extraction rules hold for every member.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kit_reader.h"

namespace brenvik::cab {

// At most this many cabinets in one set; libmspack's own allocations for all of them together
// stay within kMaxHeaderMemory (the decoder's window, at most 2 MiB, is within it too).
inline constexpr std::size_t kMaxSetParts = 4096;
inline constexpr std::size_t kMaxHeaderMemory = 256u << 20;

class CabinetReader final : public kit::MemberReader {
public:
    // Opens the cabinet at `path` (only `window` of the file when given: one inside our own
    // self-extracting program; otherwise the cabinet at its start or behind a program stub), and
    // the other cabinets of its set: the previous and next cabinets it names, looked up in the
    // same folder (the exact name first, else the one name that matches it regardless of
    // case). Throws kit::KitError: kArchiveNotFound (cannot be opened), kNotAnArchive (no
    // cabinet), kCorruptArchive (a part of the set is missing, named, or does not fit).
    CabinetReader(const std::string &path, std::optional<kit::FileWindow> window = std::nullopt);
    ~CabinetReader() override;
    CabinetReader(const CabinetReader &) = delete;
    CabinetReader &operator=(const CabinetReader &) = delete;

    bool Next(kit::Member &member) override;
    size_t Read(char *buf, size_t n) override;
    size_t Peek(const char **data, size_t max) override;
    uint64_t Consumed() const override;

    // The current member's attributes as stored (0x01 read-only, 0x40 executable, 0x80 UTF-8
    // name ...) and its name as stored, '\' between folders.
    std::uint16_t Attributes() const;
    std::string RawName() const;
    // The number of cabinet files read (the parts of the set), and their sizes together.
    std::size_t Parts() const;
    std::uint64_t TotalBytes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Is this a cabinet (by its structure, not its name)? A plain one or one behind a program stub
// (MZ) whose headers libmspack reads: any part of a set counts, the other parts are not needed.
bool IsCabinet(const std::string &path);

} // namespace brenvik::cab
