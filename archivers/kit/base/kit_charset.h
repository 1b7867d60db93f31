// Member-name character sets. Names are handled as UTF-8 inside the libraries.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kit {

bool IsValidUtf8(const std::string &s);

// Converts `text` from the iconv character set `from` to `to` ("CP932", "UTF-8"); nullopt when
// it is not valid in `from` or cannot be written in `to`.
std::optional<std::string> Convert(const std::string &text, const char *from, const char *to);

// Converts `raw` from `charset` (an iconv name, e.g. "CP932") to UTF-8; nullopt if invalid.
std::optional<std::string> ToUtf8(const std::string &raw, const char *charset);

// The rule for names without an encoding marker: UTF-8 when valid, else code page 932.
// nullopt when the bytes are neither.
std::optional<std::string> DecodeMemberName(const std::string &raw);

// The character sets names without a marker of their own are judged to be in.
enum class NameCharset { kUtf8, kCp932, kEucJp };
const char *IconvName(NameCharset charset); // "UTF-8", "CP932", "EUC-JP"

// What one archive tells about the encoding of its names that carry none: the raw bytes of
// those names (and link targets) that are not plain ASCII, up to kMaxBytes in all, and
// whether the archive says they were written on MS-DOS or Windows, whose tools write the
// code page (ZIP's host system, LZH's OS type).
struct NameEvidence {
    static constexpr size_t kMaxBytes = 1 << 20;
    std::vector<std::string> names;
    size_t bytes = 0;
    bool windowsHost = false;
    void Add(const std::string &raw); // ASCII names are no evidence and are not kept
    bool Full() const { return bytes >= kMaxBytes; }
};

// One encoding for all of an archive's unmarked names:
// * no name beyond ASCII, or every name valid UTF-8 -> UTF-8 (when the archive says Windows:
//   code page 932 if every name is valid there too);
// * otherwise the one of code page 932 and EUC-JP in which every name is valid; both ->
//   uchardet's answer over all the names, code page 932 when it names neither;
// * none valid for every name -> the one (UTF-8 included) valid for most.
NameCharset JudgeNames(const NameEvidence &evidence);

// True when every name of `evidence` is valid in `charset`.
bool HoldsAll(const NameEvidence &evidence, NameCharset charset);

// `raw` decoded in `charset`; a name not valid there falls back to UTF-8, then to code page
// 932 (the rule for one name alone). nullopt when it is none of them.
std::optional<std::string> DecodeName(const std::string &raw, NameCharset charset);

// Formats whose separator is the backslash: `decoded` (UTF-8, where no byte 0x5C is part of a
// character) with every backslash turned into '/'.
std::string SplitAtBackslashes(std::string decoded);

} // namespace kit
