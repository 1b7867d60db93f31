// BLAKE2sp (eight BLAKE2s leaves under one root), the hash RAR5 stores for a member's data.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace rar {

// One BLAKE2s instance with the tree parameters BLAKE2sp needs; a plain BLAKE2s-256 with the
// defaults.
class Blake2s {
public:
    explicit Blake2s(uint8_t fanout = 1, uint8_t depth = 1, uint32_t nodeOffset = 0,
                     uint8_t nodeDepth = 0, uint8_t innerLength = 0, bool lastNode = false);
    void Update(const uint8_t *data, size_t n);
    std::array<uint8_t, 32> Final();

private:
    void Compress(const uint8_t *block, bool last);
    uint32_t h_[8];
    uint64_t counter_ = 0;
    uint8_t buf_[64];
    size_t bufLen_ = 0;
    bool lastNode_;
};

class Blake2sp {
public:
    Blake2sp();
    void Update(const uint8_t *data, size_t n);
    std::array<uint8_t, 32> Final();

private:
    // Input is dealt to the leaves in 64-byte blocks, round robin; buf_ holds one stripe.
    Blake2s leaves_[8];
    uint8_t buf_[8 * 64];
    size_t bufLen_ = 0;
};

} // namespace rar
