// Fuzzes the RAR 1.5-4.x reader: the input is written as an archive file, opened, and every
// member listed and read, its name and link target through the kit's name rules. Only clean
// kit::KitError exits are allowed. Encrypted members and headers are decrypted with the fixed
// password "password" (that of the rar3-comment-hpsw.rar and test_read_format_rar4_encrypted.rar
// seeds), so the key derivation and the decryption are fuzzed too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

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
    static const std::string path = "/dev/shm/rar4_fuzz." + std::to_string(getpid()) + ".rar";
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    try {
        rar::OpenedArchive a = rar::OpenRar4(path, 0);
        // Every other member is skipped unread, as a partial extraction does.
        kitfuzz::ReadMembers(*a.reader, {.members = 1000, .everyOther = true});
    } catch (const kit::KitError &) {
    }
    return 0;
}
