// RAR 2.0: LZ with Huffman tables sent in the data (literals and lengths, distances, repeated
// distances), and an audio mode in which up to four interleaved channels are each coded as the
// error of an adaptive linear predictor.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "kit_codes.h"
#include "kit_entry.h"
#include "unpack15_lz.h"
#include "unpack20_huffman.h"

namespace rar {

namespace {

// A match this far back is longer than its length code says: one byte from 8 KiB, two from
// 256 KiB.
constexpr uint32_t FarBonus(uint32_t distance) {
    return (distance >= 0x2000 ? 1 : 0) + (distance >= 0x40000 ? 1 : 0);
}

// Step splits the main alphabet as 0-255 literals, 256 the last match again, 257-260 a recent
// distance, 261-268 a two-byte match, 269 new tables and 270-297 an index into kLengthBase.
constexpr size_t kMainSymbols = 298; // literals, repeat codes, table switch, lengths
constexpr size_t kDistSymbols = 48;
constexpr size_t kRepSymbols = 28;
constexpr size_t kLevelSymbols = 19;
constexpr size_t kAudioSymbols = 257;
// 4 * 257 = 1028 entries also cover the 298 + 48 + 28 = 374 lengths of the LZ tables, so one array
// size serves both modes.
constexpr size_t kMaxTable = kAudioSymbols * 4;

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Each range starts where the one before it ends. The last entry reaches 983040 + 65535 + 1 =
// 1048576, exactly the 1 MiB that MakeUnpacker20 takes as its smallest window.
constexpr uint32_t kDistBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t kDistBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                   7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                   15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
// These distances run from 1 to 192 + 63 + 1 = 256.
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Predictor state of one audio channel. It outlives table switches and solid member boundaries;
// only a new stream clears it.
struct Channel {
    // Weights in eighths: k[0] to k[3] belong to d[0] to d[3], k[4] to channelDelta_. The update
    // in DecodeAudio keeps them within -17 to 16.
    int k[5] = {};
    // d[0] is the channel's last delta, d[1] to d[3] the latest changes of that delta, newest
    // first.
    int d[4] = {};
    int lastDelta = 0;
    // Summed errors since the last weight update: dif[0] with the weights as they are, then a pair
    // for each weight, the odd entry for one less and the even entry for one more.
    unsigned dif[11] = {};
    unsigned byteCount = 0;
    int lastChar = 0;
};

class Unpacker20 final : public old::LzUnpacker {
public:
    using LzUnpacker::LzUnpacker;

private:
    // Begin has already reset the input. In a solid stream the tables, recent distances, predictor
    // state and channel turn all carry over, so the member's data may start directly with codes.
    void StartMember(bool solid) override {
        if (!solid) {
            oldDist_.fill(0);
            oldDistPtr_ = 0;
            lastDist_ = lastLength_ = 0;
            tablesRead_ = false;
            audio_ = false;
            channelDelta_ = 0;
            curChannel_ = 0;
            channels_ = 1;
            for (auto &c : audioState_)
                c = Channel{};
            oldTable_.fill(0);
        }
        // A stream that has no tables yet must read them even when the member is marked solid,
        // since Step would have nothing to decode with.
        if (!solid || !tablesRead_)
            ReadTables();
    }

    unsigned Bits(unsigned n) {
        if (n == 0)
            return 0;
        const unsigned v = in_.Peek16() >> (16 - n);
        in_.Skip(n);
        return v;
    }

    void Match(uint32_t length, uint32_t distance) {
        lastDist_ = distance;
        // Every match is recorded, repeats included, so one distance can fill several of the four
        // slots.
        oldDist_[oldDistPtr_++ & 3] = distance;
        oldDistPtr_ &= 3;
        lastLength_ = length;
        Copy(distance, length);
    }

    void Step() override {
        if (audio_) {
            const unsigned number = audioCode_[curChannel_].Decode(in_);
            if (number == 256) {
                // A table switch yields no byte and leaves the channel turn where it was, unless
                // the new header has fewer channels.
                ReadTables();
                return;
            }
            Put(DecodeAudio(int(number)));
            if (++curChannel_ == channels_)
                curChannel_ = 0;
            return;
        }
        unsigned number = mainCode_.Decode(in_);
        if (number < 256) {
            Put(uint8_t(number));
            return;
        }
        if (number > 269) {
            number -= 270;
            // The length's extra bits come before the distance code, so the order of these reads
            // is fixed. Example: symbol 278 with extra bit 1 gives 8 + 3 + 1 = 12; distance code
            // 25 with all 11 extra bits set gives 6144 + 1 + 2047 = 8192, whose bonus makes the
            // length 13.
            uint32_t length = kLengthBase[number] + 3 + Bits(kLengthBits[number]);
            const unsigned distNumber = distCode_.Decode(in_);
            const uint32_t distance = kDistBase[distNumber] + 1 + Bits(kDistBits[distNumber]);
            Match(length + FarBonus(distance), distance);
            return;
        }
        if (number == 269) {
            ReadTables();
            return;
        }
        if (number == 256) {
            // Before the first match of a stream the length is 0, and Copy then returns without
            // adding bytes.
            Match(lastLength_, lastDist_);
            return;
        }
        if (number < 261) {
            // 257 picks the newest distance and 260 the oldest. The subtraction may wrap below
            // zero, which the mask makes harmless: pointer 0 and symbol 257 give slot 3.
            const uint32_t distance = oldDist_[(oldDistPtr_ - (number - 256)) & 3];
            const unsigned lengthNumber = repCode_.Decode(in_);
            uint32_t length = kLengthBase[lengthNumber] + 2 + Bits(kLengthBits[lengthNumber]);
            // From 0x101 on, where the two-byte codes no longer reach, repeated matches gain one
            // byte besides the far bonus: length code 0 at distance 0x2000 gives 2 + 1 + 1 = 4.
            Match(length + (distance >= 0x101 ? 1 + FarBonus(distance) : 0), distance);
            return;
        }
        number -= 261;
        const uint32_t distance = kShortBase[number] + 1 + Bits(kShortBits[number]);
        Match(2, distance);
    }

    // A table switch right after the member's last symbol belongs to the next member of a
    // solid stream, which starts with those tables.
    void EndMember() override {
        // With fewer than five bytes left no switch is looked for. A symbol decoded here that is
        // no switch is simply dropped, as the next Begin resets the input anyway.
        if (!in_.HasBytes(5))
            return;
        try {
            if (audio_) {
                if (audioCode_[curChannel_].Decode(in_) == 256)
                    ReadTables();
            } else if (mainCode_.Decode(in_) == 269) {
                ReadTables();
            }
        } catch (const kit::KitError &) {
            // Only a hint for the next member: it fails on its own if the tables are bad.
        }
    }

    // Reads a table header and the code lengths; the state changes only once all is read, so a
    // damaged header leaves the previous tables in place.
    void ReadTables() {
        // The fields are peeked together but skipped by mode: two flag bits, then two channel bits
        // in audio mode only. 0xA000 means audio, old lengths not kept, three channels.
        const uint32_t field = in_.Peek16();
        const bool audio = (field & 0x8000) != 0;
        const bool keep = (field & 0x4000) != 0;
        in_.Skip(2);
        unsigned channels = channels_;
        size_t tableSize;
        if (audio) {
            channels = ((field >> 12) & 3) + 1;
            in_.Skip(2);
            tableSize = kAudioSymbols * channels;
        } else {
            tableSize = kMainSymbols + kDistSymbols + kRepSymbols;
        }
        uint8_t levels[kLevelSymbols];
        for (auto &l : levels)
            l = uint8_t(Bits(4));
        old::HuffmanCode levelCode;
        levelCode.Build(levels, kLevelSymbols);
        std::array<uint8_t, kMaxTable> table{};
        for (size_t i = 0; i < tableSize;) {
            const unsigned number = levelCode.Decode(in_);
            if (number < 16) {
                // With keep set the code is a difference modulo 16: an old length of 14 and a code
                // of 5 give 3.
                table[i] = uint8_t((number + (keep ? oldTable_[i] : 0)) & 0xf);
                i++;
            } else if (number == 16) {
                if (i == 0)
                    throw kit::KitError(kit::kCorruptArchive, "bad Huffman table");
                // Runs are cut at the table's end: 3 to 6 copies here, 3 to 10 or 11 to 138 zeros
                // below.
                for (unsigned n = Bits(2) + 3; n > 0 && i < tableSize; n--, i++)
                    table[i] = table[i - 1];
            } else {
                unsigned n = number == 17 ? Bits(3) + 3 : Bits(7) + 11;
                for (; n > 0 && i < tableSize; n--)
                    table[i++] = 0;
            }
        }
        if (audio) {
            // All codes are built in locals first, so a failing Build cannot leave new and old
            // codes mixed.
            std::array<old::HuffmanCode, 4> codes;
            for (unsigned c = 0; c < channels; c++)
                codes[c].Build(&table[c * kAudioSymbols], kAudioSymbols);
            for (unsigned c = 0; c < channels; c++)
                audioCode_[c] = std::move(codes[c]);
            channels_ = channels;
            // The channel count can shrink. Step wraps the turn only on equality, so an index
            // beyond the new count would run on past it.
            if (curChannel_ >= channels_)
                curChannel_ = 0;
        } else {
            old::HuffmanCode mainCode, distCode, repCode;
            mainCode.Build(&table[0], kMainSymbols);
            distCode.Build(&table[kMainSymbols], kDistSymbols);
            repCode.Build(&table[kMainSymbols + kDistSymbols], kRepSymbols);
            mainCode_ = std::move(mainCode);
            distCode_ = std::move(distCode);
            repCode_ = std::move(repCode);
        }
        audio_ = audio;
        tablesRead_ = true;
        // The new table may be shorter than the old one. Clearing first makes entries past
        // tableSize count as 0 when a later, longer table is sent as differences.
        if (!keep)
            oldTable_.fill(0);
        std::memcpy(oldTable_.data(), table.data(), tableSize);
    }

    // The predictor: the next byte is guessed from the channel's last byte and deltas and the
    // other channel's last delta; every 32 bytes the weight whose change would have erred least
    // moves by one.
    uint8_t DecodeAudio(int delta) {
        Channel &v = audioState_[curChannel_];
        v.byteCount++;
        // Oldest first, and d[1] before d[0], because each line needs the value that the next one
        // overwrites.
        v.d[3] = v.d[2];
        v.d[2] = v.d[1];
        v.d[1] = v.lastDelta - v.d[0];
        v.d[0] = v.lastDelta;
        // Only the low eight bits of lastChar matter, because of the factor 8, the shift and the
        // mask; it may therefore hold a value outside 0 to 255.
        const int predicted = ((8 * v.lastChar + v.k[0] * v.d[0] + v.k[1] * v.d[1] +
                                v.k[2] * v.d[2] + v.k[3] * v.d[3] + v.k[4] * channelDelta_) >>
                               3) &
                              0xFF;
        const unsigned ch = unsigned(predicted - delta);
        // Scaled by 8 to match the weighted sum before its shift: 0xFF is -1 and becomes -8.
        const int d = int(unsigned(int(int8_t(uint8_t(delta)))) << 3);
        // The error is prediction minus byte, so raising a weight by one adds its input to d and
        // lowering it subtracts it. channelDelta_ must still hold the value used in the
        // prediction, so it is updated only afterwards.
        v.dif[0] += unsigned(std::abs(d));
        v.dif[1] += unsigned(std::abs(d - v.d[0]));
        v.dif[2] += unsigned(std::abs(d + v.d[0]));
        v.dif[3] += unsigned(std::abs(d - v.d[1]));
        v.dif[4] += unsigned(std::abs(d + v.d[1]));
        v.dif[5] += unsigned(std::abs(d - v.d[2]));
        v.dif[6] += unsigned(std::abs(d + v.d[2]));
        v.dif[7] += unsigned(std::abs(d - v.d[3]));
        v.dif[8] += unsigned(std::abs(d + v.d[3]));
        v.dif[9] += unsigned(std::abs(d - channelDelta_));
        v.dif[10] += unsigned(std::abs(d + channelDelta_));
        // The byte is a signed delta: its sign is what is wanted.
        channelDelta_ = v.lastDelta =
            int8_t(uint8_t(ch - unsigned(v.lastChar))); // NOLINT(bugprone-signed-char-misuse)
        v.lastChar = int(ch);
        if ((v.byteCount & 0x1F) == 0) {
            unsigned minDif = v.dif[0], numMinDif = 0;
            v.dif[0] = 0;
            for (unsigned i = 1; i < 11; i++) {
                // The strict comparison lets ties go to the lower index, so the weights stay put
                // unless a change would have done better.
                if (v.dif[i] < minDif) {
                    minDif = v.dif[i];
                    numMinDif = i;
                }
                v.dif[i] = 0;
            }
            if (numMinDif > 0) {
                // Entries 1 and 2 map to k[0], 9 and 10 to k[4]; odd ones lower the weight, even
                // ones raise it.
                int &k = v.k[(numMinDif - 1) / 2];
                if (numMinDif & 1) {
                    if (k >= -16)
                        k--;
                } else if (k < 16) {
                    k++;
                }
            }
        }
        return uint8_t(ch);
    }

    old::HuffmanCode mainCode_, distCode_, repCode_;
    std::array<old::HuffmanCode, 4> audioCode_;
    // Shared by both modes and matched by position only, so a kept table after a mode change adds
    // to whatever length stood at that index.
    std::array<uint8_t, kMaxTable> oldTable_{};
    std::array<uint32_t, 4> oldDist_{};
    unsigned oldDistPtr_ = 0;
    uint32_t lastDist_ = 0, lastLength_ = 0;
    bool tablesRead_ = false, audio_ = false;
    unsigned channels_ = 1, curChannel_ = 0;
    // Last delta of the channel decoded just before, whichever it was; with one channel that is
    // its own.
    int channelDelta_ = 0;
    std::array<Channel, 4> audioState_{};
};

} // namespace

std::unique_ptr<Unpacker> MakeUnpacker20(size_t window) {
    // Distances reach 1 MiB whatever the header declares; the window costs only what is used.
    return std::make_unique<Unpacker20>(std::max<size_t>(window, size_t(1) << 20));
}

} // namespace rar
