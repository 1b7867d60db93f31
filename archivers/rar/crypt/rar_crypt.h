// RAR's encryption, over OpenSSL's libcrypto: the key derivations of RAR 3.x (SHA-1, 0x40000
// rounds) and RAR5 (PBKDF2-HMAC-SHA256 with its password check value and checksum key), and the
// AES-CBC decryption of packed data as a source for the decoders.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kit_password.h"
#include "unpacker.h"

namespace rar {

// What a RAR5 password gives for one salt and iteration count, in locked memory.
class Rar5Keys {
public:
    // Derives the keys of `password` (UTF-8) for `salt` and 2^log2Count iterations.
    Rar5Keys(const char *password, size_t length, const uint8_t salt[16], unsigned log2Count);
    const uint8_t *Key() const { return reinterpret_cast<const uint8_t *>(secret_.c_str()); }
    const uint8_t *HashKey() const { return Key() + 32; }
    // The 8-byte value a header's password check holds for the right password.
    const uint8_t *Check() const { return Key() + 64; }
    bool Matches(const uint8_t salt[16], unsigned log2Count) const;

private:
    kit::SecretText secret_;
    std::array<uint8_t, 16> salt_{};
    unsigned count_ = 0;
};

// A RAR5 check record (8 bytes of check value, then 4 bytes of its SHA-256) that is intact.
bool Rar5CheckRecordIntact(const uint8_t record[12]);

// RAR5's checksums of an encrypted member are stored through HMAC-SHA256 with the hash key, so
// that they tell nothing of the data.
uint32_t Rar5MacCrc(const uint8_t hashKey[32], uint32_t crc);
std::array<uint8_t, 32> Rar5MacHash(const uint8_t hashKey[32], const std::array<uint8_t, 32> &h);

// The RAR 3.x key and IV of `password` (UTF-8; converted to UTF-16LE as RAR does) and an 8-byte
// salt (null: none). Throws kit::KitError(kUnsupportedFormat) for a password of more than 28
// characters, whose key RAR 3.x derives with a variant of SHA-1 libcrypto does not have.
class Rar3Keys {
public:
    Rar3Keys(const char *password, size_t length, const uint8_t *salt);
    const uint8_t *Key() const { return reinterpret_cast<const uint8_t *>(secret_.c_str()); }
    const uint8_t *Iv() const { return Key() + 16; }
    bool Matches(const uint8_t *salt) const;

private:
    kit::SecretText secret_;
    std::array<uint8_t, 8> salt_{};
    bool salted_ = false;
};

// AES-CBC decryption (128- or 256-bit key, no padding) of `n` bytes, a multiple of 16; `out`
// may be `in`.
void DecryptCbc(const uint8_t *key, size_t keyBytes, const uint8_t iv[16], const uint8_t *in,
                size_t n, uint8_t *out);

// AES-CBC (128- or 256-bit key, no padding) over another source of packed data, whose length
// is a multiple of 16 bytes: a partial block at its end is damage.
class DecryptingSource : public PackedSource {
public:
    DecryptingSource(PackedSource &inner, const uint8_t *key, size_t keyBytes,
                     const uint8_t iv[16]);
    ~DecryptingSource() override;
    DecryptingSource(const DecryptingSource &) = delete;
    DecryptingSource &operator=(const DecryptingSource &) = delete;
    size_t ReadPacked(uint8_t *buf, size_t n) override;

private:
    PackedSource &inner_;
    void *ctx_; // EVP_CIPHER_CTX
    uint8_t plain_[4096 + 16];
    size_t have_ = 0, at_ = 0;
    uint8_t carry_[16];
    size_t carried_ = 0;
};

} // namespace rar
