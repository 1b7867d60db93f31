// libFuzzer target for the cabinet reader: any bytes as a cabinet, written as a.cab and b.cab
// in a folder of their own (so a cabinet may name the other, or itself, as the next or
// previous part of its set); the check, then every member read through libmspack with the
// reads, seeks, allocations and set-finding of our own, and every name through the kit's rules.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cab_reader.h"
#include "kit_entry.h"
#include "kit_io.h"
#include "tests/fuzz/name_rules.h" // from the kit

using namespace brenvik::cab;

namespace {

const std::string &Folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/cab-fuzz-XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string a = Folder() + "/a.cab", b = Folder() + "/b.cab";
    try {
        kit::WriteAll(kit::UniqueFd(::open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)).get(),
                      bytes.data(), bytes.size(), a);
        kit::WriteAll(kit::UniqueFd(::open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)).get(),
                      bytes.data(), bytes.size(), b);
    } catch (const kit::KitError &) {
        return 0;
    }
    (void)IsCabinet(a);
    try {
        CabinetReader reader(a);
        // Declared sizes reach 4 GiB: a bound on the bytes decoded per input keeps runs short.
        kitfuzz::ReadMembers(reader, {.members = 70000, .budget = 64u << 20, .skipProblems = true});
    } catch (const kit::KitError &) {
    }
    return 0;
}
