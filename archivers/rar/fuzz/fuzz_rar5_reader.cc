// libFuzzer target: any bytes as a RAR archive, through the marker search, the RAR5 block
// reader and, for what it finds, the decoder; every member is read to its end and its name and
// link target put through the kit's name rules. Encrypted members are decrypted with the fixed
// password "password" (that of the rar5-psw*.rar seeds), so the key derivation, the check value
// and the decryption are fuzzed too.
#include <cstdint>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "kit_entry.h"
#include "kit_password.h"
#include "rar_reader.h"
#include "tests/fuzz/name_rules.h"

static kit::PasswordAnswer FixedPassword(const std::string &, bool, kit::SecretText &out) {
    out.Assign("password", 8);
    return kit::PasswordAnswer::kGiven;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool asker = (kit::SetPasswordAsker(FixedPassword), true);
    (void)asker;
    static int fd = memfd_create("fuzz.rar", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        rar::Marker m = rar::FindMarker(path);
        if (m.generation != rar::Generation::kRar5)
            return 0;
        rar::OpenedArchive a = rar::OpenRar5(path, m.offset);
        // Output per input bounded, to keep runs short.
        kitfuzz::ReadMembers(*a.reader,
                             {.members = 4096, .budget = uint64_t(1) << 20, .skipProblems = true});
    } catch (const kit::KitError &) {
    }
    return 0;
}
