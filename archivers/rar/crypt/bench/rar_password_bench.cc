// Not a test: what an encrypted RAR costs once the password is typed. Reads every member of the
// archive to its end with the password given in-process (the key derivation, the check value,
// the decryption and decoding), or with -k only derives RAR5 keys for 2^15 iterations (the
// count RAR writes) N times. Usage: rar_password_bench ARCHIVE PASSWORD | -k N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit_entry.h"
#include "kit_password.h"
#include "rar_crypt.h"
#include "rar_reader.h"

namespace {

const char *gPassword = "";

kit::PasswordAnswer Given(const std::string &, bool, kit::SecretText &out) {
    out.Assign(gPassword, std::strlen(gPassword));
    return kit::PasswordAnswer::kGiven;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "-k") == 0) {
        const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        for (int i = 0, n = std::atoi(argv[2]); i < n; ++i)
            rar::Rar5Keys keys("password", 8, salt, 15);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: rar_password_bench ARCHIVE PASSWORD | -k N\n");
        return 2;
    }
    gPassword = argv[2];
    kit::SetPasswordAsker(Given);
    try {
        rar::Marker m = rar::FindMarker(argv[1]);
        rar::OpenedArchive a = m.generation == rar::Generation::kRar5
                                   ? rar::OpenRar5(argv[1], m.offset)
                                   : rar::OpenRar4(argv[1], m.offset);
        kit::Member member;
        std::vector<char> buf(1 << 16);
        while (a.reader->Next(member))
            while (a.reader->Read(buf.data(), buf.size()) > 0) {
            }
    } catch (const kit::KitError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
