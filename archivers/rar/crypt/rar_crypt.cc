/*
 * Turns a password into the keys of RAR 5 and RAR 3.x archives and decrypts their AES-CBC data
 * with OpenSSL. The two key classes do the slow derivation in their constructors and keep the
 * result, and their Matches tells whether it also fits another salt. DecryptCbc handles a buffer
 * held in full, while DecryptingSource decrypts a stream piece by piece as it is read. The two MAC
 * functions turn a plain checksum into its keyed form for comparison. Failures are thrown as
 * kit::KitError.
 */
#include "rar_crypt.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <string.h>

#include <cstring>

#include "kit_entry.h"

namespace rar {

namespace {

// RAR5 writes at most 2^24 iterations; more is damage, and bounds the time a header can cost.
constexpr unsigned kMaxRar5Log2Count = 24;

// Asks for 32 bytes, exactly one HMAC-SHA256 block, so each call runs a single chain. The cast of
// the iterations to int holds because the caller caps them at 2^24 + 32.
void Pbkdf2(const char *pw, size_t n, const uint8_t salt[16], uint64_t iterations,
            uint8_t out[32]) {
    if (PKCS5_PBKDF2_HMAC(pw, static_cast<int>(n), salt, 16, static_cast<int>(iterations),
                          EVP_sha256(), 32, out) != 1)
        throw kit::KitError(kit::kInternal, "key derivation failed");
}

} // namespace

// Fills secret_ with the key at 0, the checksum key at 32 and the 8-byte check value at 64. Each
// part is derived from the start, so log2Count 15 costs 32768 + 32784 + 32800 = 98352 rounds.
Rar5Keys::Rar5Keys(const char *password, size_t length, const uint8_t salt[16],
                   unsigned log2Count) {
    // Has to come before the shift and the int cast below, which rely on a small exponent.
    if (log2Count > kMaxRar5Log2Count)
        throw kit::KitError(kit::kCorruptArchive, "the key derivation asks for 2^" +
                                                      std::to_string(log2Count) +
                                                      " rounds (RAR writes at most 2^24)");
    std::memcpy(salt_.data(), salt, 16);
    count_ = log2Count;
    auto *out = reinterpret_cast<uint8_t *>(secret_.data());
    const uint64_t n = uint64_t(1) << log2Count;
    // The key, then the same chain 16 and 32 iterations further: the checksum key and the
    // value the password check is folded from.
    Pbkdf2(password, length, salt, n, out);
    Pbkdf2(password, length, salt, n + 16, out + 32);
    uint8_t v[32];
    Pbkdf2(password, length, salt, n + 32, v);
    // Folds 32 bytes into 8 by XOR: check[0] becomes v[0] ^ v[8] ^ v[16] ^ v[24].
    uint8_t *check = out + 64;
    std::memset(check, 0, 8);
    for (size_t i = 0; i < 32; ++i)
        check[i % 8] ^= v[i];
    explicit_bzero(v, sizeof v);
    secret_.Resize(72);
}

// The password is not compared, so a caller may reuse the keys only for the password they were
// made from.
bool Rar5Keys::Matches(const uint8_t salt[16], unsigned log2Count) const {
    return count_ == log2Count && std::memcmp(salt_.data(), salt, 16) == 0;
}

// The record is an 8-byte check value followed by the first 4 bytes of its SHA-256. False means
// the record itself is damaged, so it can say nothing about the password.
bool Rar5CheckRecordIntact(const uint8_t record[12]) {
    uint8_t digest[32];
    SHA256(record, 8, digest);
    return std::memcmp(digest, record + 8, 4) == 0;
}

// The CRC is hashed low byte first (0x11223344 as 44 33 22 11), whatever the machine's byte order.
// The 32-byte MAC is then XORed together as eight little-endian words.
uint32_t Rar5MacCrc(const uint8_t hashKey[32], uint32_t crc) {
    uint8_t in[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    uint8_t mac[32];
    unsigned len = 0;
    HMAC(EVP_sha256(), hashKey, 32, in, 4, mac, &len);
    uint32_t out = 0;
    for (size_t i = 0; i < 32; ++i)
        out ^= uint32_t(mac[i]) << ((i % 4) * 8);
    return out;
}

std::array<uint8_t, 32> Rar5MacHash(const uint8_t hashKey[32], const std::array<uint8_t, 32> &h) {
    std::array<uint8_t, 32> mac{};
    unsigned len = 0;
    HMAC(EVP_sha256(), hashKey, 32, h.data(), h.size(), mac.data(), &len);
    return mac;
}

// Hashes password and salt 2^18 times with SHA-1, leaving the AES-128 key at 0 and the IV at 16 in
// secret_. A null salt means an archive without one.
Rar3Keys::Rar3Keys(const char *password, size_t length, const uint8_t *salt) {
    salted_ = salt != nullptr;
    if (salted_)
        std::memcpy(salt_.data(), salt, 8);
    // UTF-16LE of the password, then the salt: the text hashed in every round.
    kit::SecretText raw;
    auto *p = reinterpret_cast<uint8_t *>(raw.data());
    size_t n = 0, chars = 0;
    const auto *s = reinterpret_cast<const uint8_t *>(password);
    for (size_t i = 0; i < length;) {
        uint32_t c = s[i];
        // The lead byte gives the UTF-8 length; a byte that starts no sequence counts as a
        // character of its own value. "é" is C3 A9: length 2, C3 masked to 3, then (3 << 6) | 0x29
        // = 0xE9.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the password is taken byte by byte, so nothing past it
        // is read.
        if (i + len > length)
            len = 1;
        if (len > 1) {
            c &= 0xff >> (len + 1);
            for (size_t k = 1; k < len; ++k)
                c = (c << 6) | (s[i + k] & 0x3f);
        }
        i += len;
        // Writes one UTF-16 unit, low byte first. `chars` counts units, so a surrogate pair uses
        // two of the 28.
        auto put = [&](uint32_t u) {
            p[n++] = uint8_t(u);
            p[n++] = uint8_t(u >> 8);
            ++chars;
        };
        // Surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xd800 + (c >> 10));
            put(0xdc00 + (c & 0x3ff));
        } else {
            put(c);
        }
        // Past 28 characters a round's text would be hashed from its own buffer, where RAR 3.x's
        // SHA-1 leaves its work behind; only the plain SHA-1 is at hand.
        if (chars > 28) {
            // Tested after every character, so at most 60 bytes are written before the throw. An
            // accepted password takes at most 56 bytes, or 64 with the salt.
            explicit_bzero(p, n);
            throw kit::KitError(kit::kUnsupportedFormat,
                                "a RAR 3.x password of more than 28 characters is not supported");
        }
    }
    if (salted_) {
        std::memcpy(p + n, salt, 8);
        n += 8;
    }

    EVP_MD_CTX *ctx = EVP_MD_CTX_new(), *tmp = EVP_MD_CTX_new();
    if (ctx == nullptr || tmp == nullptr || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        EVP_MD_CTX_free(tmp);
        throw kit::KitError(kit::kInternal, "SHA-1 is not available");
    }
    auto *out = reinterpret_cast<uint8_t *>(secret_.data());
    uint8_t *iv = out + 16;
    constexpr uint32_t kRounds = 0x40000;
    uint8_t digest[20];
    unsigned dlen = 0;
    for (uint32_t i = 0; i < kRounds; ++i) {
        // The round number is hashed as three little-endian bytes; the last, 0x3FFFF, fits.
        const uint8_t num[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
        EVP_DigestUpdate(ctx, p, n);
        EVP_DigestUpdate(ctx, num, 3);
        // Every 16384 rounds, at 0, 16384 and so on to 245760, the last byte of the digest so far
        // becomes the next IV byte. It is taken from a copy, since finalising ctx would end the
        // running hash.
        if (i % (kRounds / 16) == 0) {
            EVP_MD_CTX_copy_ex(tmp, ctx);
            EVP_DigestFinal_ex(tmp, digest, &dlen);
            iv[i / (kRounds / 16)] = digest[19];
        }
    }
    EVP_DigestFinal_ex(ctx, digest, &dlen);
    EVP_MD_CTX_free(ctx);
    EVP_MD_CTX_free(tmp);
    // The first four words of the digest, each in little-endian order.
    for (size_t w = 0; w < 4; ++w)
        for (size_t b = 0; b < 4; ++b)
            out[w * 4 + b] = digest[w * 4 + 3 - b];
    explicit_bzero(digest, sizeof digest);
    secret_.Resize(32);
}

// A null salt matches only keys derived without one.
bool Rar3Keys::Matches(const uint8_t *salt) const {
    return salt == nullptr ? !salted_ : salted_ && std::memcmp(salt_.data(), salt, 8) == 0;
}

// n must be a multiple of 16: with padding off, 20 bytes yield only 16 and the size test throws. A
// wrong key is not noticed here, as it merely gives other bytes of the same length.
void DecryptCbc(const uint8_t *key, size_t keyBytes, const uint8_t iv[16], const uint8_t *in,
                size_t n, uint8_t *out) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER *cipher = keyBytes == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    int outl = 0;
    bool ok = ctx != nullptr && EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_DecryptUpdate(ctx, out, &outl, in, static_cast<int>(n)) == 1 && size_t(outl) == n;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw kit::KitError(kit::kCorruptArchive, "encrypted data cannot be decrypted");
}

DecryptingSource::DecryptingSource(PackedSource &inner, const uint8_t *key, size_t keyBytes,
                                   const uint8_t iv[16])
    : inner_(inner), ctx_(EVP_CIPHER_CTX_new()) {
    auto *ctx = static_cast<EVP_CIPHER_CTX *>(ctx_);
    const EVP_CIPHER *cipher = keyBytes == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    if (ctx == nullptr || EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        EVP_CIPHER_CTX_free(ctx);
        throw kit::KitError(kit::kInternal, "AES is not available");
    }
    // With padding on, OpenSSL would hold back the last block of each update while waiting for the
    // end.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
}

DecryptingSource::~DecryptingSource() {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX *>(ctx_));
    explicit_bzero(plain_, sizeof plain_);
}

// Hands out decrypted bytes from plain_ and refills it only when it is used up. It may return
// fewer than n bytes. Bytes short of a block wait in carry_: of 100 read, 96 are decrypted and 4
// start the next refill.
size_t DecryptingSource::ReadPacked(uint8_t *buf, size_t n) {
    if (at_ == have_) {
        uint8_t raw[4096];
        std::memcpy(raw, carry_, carried_);
        size_t got = carried_;
        // A short read is not the end, so reading goes on until there is one whole block or the
        // source returns 0.
        while (got < 16) {
            size_t r = inner_.ReadPacked(raw + got, sizeof raw - got);
            if (r == 0)
                break;
            got += r;
        }
        size_t whole = got & ~size_t(15);
        carried_ = got - whole;
        std::memcpy(carry_, raw + whole, carried_);
        if (whole == 0) {
            // Bytes left over at the end mean the data was cut. With 20 bytes in all, 16 are
            // delivered first and the next call throws.
            if (carried_ != 0)
                throw kit::KitError(kit::kCorruptArchive,
                                    "the encrypted data does not end on a whole block");
            return 0;
        }
        int outl = 0;
        // The context carries the CBC chaining from one call to the next, so the blocks must pass
        // through it once and in order.
        if (EVP_DecryptUpdate(static_cast<EVP_CIPHER_CTX *>(ctx_), plain_, &outl, raw,
                              static_cast<int>(whole)) != 1)
            throw kit::KitError(kit::kCorruptArchive, "the encrypted data cannot be decrypted");
        have_ = size_t(outl);
        at_ = 0;
    }
    size_t c = std::min(n, have_ - at_);
    std::memcpy(buf, plain_ + at_, c);
    at_ += c;
    return c;
}

} // namespace rar
