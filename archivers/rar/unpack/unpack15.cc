// RAR 1.5: LZ with adaptive byte-ranking tables instead of Huffman tables sent in the data.
// Literals, distances and flag bytes are coded by their rank in a self-adjusting list; fixed
// prefix codes pick the rank, chosen by running averages of what came before.
#include <array>
#include <cstring>

#include "kit_codes.h"
#include "kit_entry.h"
#include "unpack15_lz.h"

namespace rar {

namespace {

// A fixed prefix code: `limits` are the upper bounds of the codes of each length from `start`
// bits on (in 16-bit left-aligned form), `base` the first value of each length.
struct RankCode {
    // Length of the shortest code, so limits[i] belongs to codes of start + i bits, while base is
    // indexed by the bit count itself.
    unsigned start;
    std::array<uint32_t, 12> limits;
    // Thirteen entries cover lengths up to 12 bits. In every table below a limit of 0xffff ends
    // the search by then, so Decode never indexes past the end.
    std::array<uint32_t, 13> base;
};

constexpr RankCode kL1 = {2,
                          {0x8000, 0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200,
                           0xf200, 0xffff, 0xffff},
                          {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32}};
constexpr RankCode kL2 = {3,
                          {0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf240,
                           0xffff, 0xffff, 0xffff},
                          {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36}};
// The five kHf codes go from favouring low ranks to nearly flat. Each can yield 256, one more than
// a 256-entry list holds, so callers mask the rank or test it.
constexpr RankCode kHf0 = {4,
                           {0x8000, 0xc000, 0xe000, 0xf200, 0xf200, 0xf200, 0xf200, 0xf200, 0xffff,
                            0xffff, 0xffff, 0xffff},
                           {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33}};
constexpr RankCode kHf1 = {5,
                           {0x2000, 0xc000, 0xe000, 0xf000, 0xf200, 0xf200, 0xf7e0, 0xffff, 0xffff,
                            0xffff, 0xffff, 0xffff},
                           {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127}};
constexpr RankCode kHf2 = {5,
                           {0x1000, 0x2400, 0x8000, 0xc000, 0xfa00, 0xffff, 0xffff, 0xffff, 0xffff,
                            0xffff, 0xffff, 0xffff},
                           {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0}};
constexpr RankCode kHf3 = {6,
                           {0x0800, 0x2400, 0xee00, 0xfe80, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
                            0xffff, 0xffff, 0xffff},
                           {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0}};
// Ranks 0 to 254 take 8 bits; 255 and 256 take 9.
constexpr RankCode kHf4 = {8,
                           {0xff00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
                            0xffff, 0xffff, 0xffff},
                           {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}};

// Short match lengths: a prefix code per length slot (bits, pattern); slot 1 (table 1) or 3
// (table 2) is one bit longer while the toggle is set.
constexpr std::array<uint8_t, 15> kShortBits1 = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4};
// Slot 14 (0xb0, four bits) shares its first three bits with the toggled slot (0xa0). While that
// slot is three bits long it matches first, so slot 14 can be reached only with the toggle set.
constexpr std::array<uint8_t, 15> kShortCode1 = {0x00, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe,
                                                 0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0};
constexpr std::array<uint8_t, 15> kShortBits2 = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4};
constexpr std::array<uint8_t, 15> kShortCode2 = {0x00, 0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8,
                                                 0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0};

// Step decodes one item at a time, and flag bits choose between literal, long match and short
// match. Every item also adjusts the averages and rank lists that pick later codes, so one misread
// bit spoils all that follows. Some steps only change state and write nothing.
class Unpacker15 final : public old::LzUnpacker {
public:
    using LzUnpacker::LzUnpacker;

private:
    void StartMember(bool solid) override {
        // A solid member goes on with the averages, rank lists and recent distances; only the flag
        // and mode state below starts afresh for each member.
        if (!solid) {
            avrPlcB_ = avrLn1_ = avrLn2_ = avrLn3_ = numHuf_ = buf60_ = 0;
            avrPlc_ = 0x3500;
            maxDist3_ = 0x2001;
            nhfb_ = nlzb_ = 0x80;
            oldDist_.fill(0);
            oldDistPtr_ = 0;
            lastDist_ = lastLength_ = 0;
            InitRanks();
        }
        flagsCnt_ = 0;
        flagBuf_ = 0;
        stMode_ = false;
        lCount_ = 0;
        // An empty member has no flag byte to read.
        if (MemberSize() > 0) {
            ReadFlags();
            // Eight here but 7 in Step: there the count has already been taken down for the bit
            // about to be used.
            flagsCnt_ = 8;
        }
    }

    void Step() override {
        // In this mode no flag bits are spent; Literal itself finds the escape that ends it.
        if (stMode_) {
            Literal();
            return;
        }
        if (--flagsCnt_ < 0) {
            ReadFlags();
            flagsCnt_ = 7;
        }
        // A 1 bit means the kind that has been more frequent lately, 01 the other one and 00 a
        // short match. With both counters at 0x80 at the start, 1 is a literal and 01 a long
        // match.
        if (flagBuf_ & 0x80) {
            flagBuf_ = (flagBuf_ << 1) & 0xFF;
            if (nlzb_ > nhfb_)
                LongMatch();
            else
                Literal();
            return;
        }
        flagBuf_ = (flagBuf_ << 1) & 0xFF;
        if (--flagsCnt_ < 0) {
            ReadFlags();
            flagsCnt_ = 7;
        }
        if (flagBuf_ & 0x80) {
            flagBuf_ = (flagBuf_ << 1) & 0xFF;
            if (nlzb_ > nhfb_)
                Literal();
            else
                LongMatch();
        } else {
            flagBuf_ = (flagBuf_ << 1) & 0xFF;
            ShortMatch();
        }
    }

    unsigned Decode(const RankCode &code) {
        // Clearing the low four bits keeps the value below 0xffff, so such a limit always stops
        // the loop.
        const uint32_t num = in_.Peek16() & 0xfff0;
        unsigned bits = code.start;
        unsigned i = 0;
        while (i < code.limits.size() && code.limits[i] <= num) {
            i++;
            bits++;
        }
        in_.Skip(bits);
        const uint32_t below = i > 0 ? code.limits[i - 1] : 0;
        // Example with kL1: 0x9000 passes the limit 0x8000, so it has 3 bits and gives (0x1000 >>
        // 13) + 2 = 2; 0xb000 has 4 bits and gives (0x1000 >> 12) + 3 = 4.
        return ((num - below) >> (16 - bits)) + code.base[bits];
    }

    void Match(uint32_t distance, uint32_t length) { Copy(distance, length); }

    void ShortMatch() {
        numHuf_ = 0;
        uint32_t field = in_.Peek16();
        // After two repeats through slot 9, one extra bit comes first: 1 repeats the last match
        // again and leaves the count at 2, 0 goes on to a normal slot code.
        if (lCount_ == 2) {
            in_.Skip(1);
            if (field >= 0x8000) {
                Match(lastDist_, lastLength_);
                return;
            }
            // The peeked bits must drop the one just skipped, or the slot comparison would be out
            // of step with the input.
            field = (field << 1) & 0xFFFF;
            lCount_ = 0;
        }
        field >>= 8;
        const bool first = avrLn1_ < 37;
        const auto &bitsTable = first ? kShortBits1 : kShortBits2;
        const auto &codeTable = first ? kShortCode1 : kShortCode2;
        const unsigned toggled = first ? 1 : 3;
        unsigned length = 0, bits = 0;
        for (;; length++) {
            if (length >= bitsTable.size())
                throw kit::KitError(kit::kCorruptArchive, "bad short match code");
            bits = length == toggled ? buf60_ + 3 : bitsTable[length];
            // Compares only the top `bits` bits: for 3 bits the mask is 0xe0.
            if (((field ^ codeTable[length]) & (~(0xFFu >> bits) & 0xFF)) == 0)
                break;
        }
        in_.Skip(bits);

        if (length >= 9) {
            if (length == 9) {
                lCount_++;
                Match(lastDist_, lastLength_);
                return;
            }
            if (length == 14) {
                lCount_ = 0;
                length = Decode(kL2) + 5;
                // Distances from 0x8000 to 0xffff, which LongMatch cannot express in its 15 bits.
                // They become the last match but do not enter oldDist_.
                const uint32_t distance = (in_.Peek16() >> 1) | 0x8000;
                in_.Skip(15);
                lastLength_ = length;
                lastDist_ = distance;
                Match(distance, length);
                return;
            }
            lCount_ = 0;
            const unsigned slot = length;
            // Slot 10 takes the newest of the four distances, slot 13 the oldest; the mask also
            // handles the unsigned wrap below zero.
            const uint32_t distance = oldDist_[(oldDistPtr_ - (length - 9)) & 3];
            length = Decode(kL1) + 2;
            // 0x101 is the largest length kL1 can give (255 + 2). With slot 10 it is no match but
            // the switch for the toggle, and nothing is written.
            if (length == 0x101 && slot == 10) {
                buf60_ ^= 1;
                return;
            }
            if (distance > 256)
                length++;
            if (distance >= maxDist3_)
                length++;
            oldDist_[oldDistPtr_++ & 3] = distance;
            oldDistPtr_ &= 3;
            lastLength_ = length;
            lastDist_ = distance;
            Match(distance, length);
            return;
        }

        lCount_ = 0;
        avrLn1_ += length;
        avrLn1_ -= avrLn1_ >> 4;
        int place = int(Decode(kHf2) & 0xff);
        uint32_t distance = rankA_[place];
        // A used distance moves up by one place, swapping with its neighbour; the one at rank 0
        // stays.
        if (--place != -1) {
            rankA_[place + 1] = rankA_[place];
            rankA_[place] = uint16_t(distance);
        }
        length += 2;
        // The list holds 0 to 255, so short matches reach back 1 to 256 bytes, with lengths from 2
        // to 10.
        ++distance;
        oldDist_[oldDistPtr_++ & 3] = distance;
        oldDistPtr_ &= 3;
        lastLength_ = length;
        lastDist_ = distance;
        Match(distance, length);
    }

    void LongMatch() {
        numHuf_ = 0;
        nlzb_ += 16;
        // When one counter overflows the other is halved, so the comparison in Step follows recent
        // items.
        if (nlzb_ > 0xff) {
            nlzb_ = 0x90;
            nhfb_ >>= 1;
        }
        // The choice of maxDist3_ below needs the average from before this match.
        const unsigned oldAvr2 = avrLn2_;
        uint32_t length;
        const uint32_t field = in_.Peek16();
        if (avrLn2_ >= 122) {
            length = Decode(kL2);
        } else if (avrLn2_ >= 64) {
            length = Decode(kL1);
        } else if (field < 0x100) {
            // Eight leading zeros: the low byte is the length itself. Otherwise the length is the
            // number of leading zeros, so 0x2000 gives 2 and uses 3 bits.
            length = field;
            in_.Skip(16);
        } else {
            for (length = 0; ((field << length) & 0x8000) == 0; length++) {
            }
            in_.Skip(length + 1);
        }
        avrLn2_ += length;
        avrLn2_ -= avrLn2_ >> 5;

        unsigned place;
        if (avrPlcB_ > 0x28ff)
            place = Decode(kHf2);
        else if (avrPlcB_ > 0x6ff)
            place = Decode(kHf1);
        else
            place = Decode(kHf0);
        avrPlcB_ += place;
        avrPlcB_ -= avrPlcB_ >> 8;

        uint32_t distance;
        unsigned newPlace;
        for (;;) {
            distance = rankB_[place & 0xff];
            // The low byte of the entry selects a group, and placeB_ the next position at its
            // front. The entry swaps into that position with its count raised, so values used
            // often drift to low ranks.
            newPlace = placeB_[distance & 0xff]++;
            distance++;
            if ((distance & 0xff) != 0)
                break;
            // The count wrapped to 0 and would have carried into the value byte. Nothing has been
            // stored yet, so the lookup is repeated with the fresh counts.
            Rerank(rankB_, placeB_);
        }
        rankB_[place & 0xff] = rankB_[newPlace];
        rankB_[newPlace] = uint16_t(distance);

        // The ranked byte gives the upper 8 bits and the input the lower 7: byte 0x12 and bits
        // 0000101 make (0x120a >> 1) = 0x0905.
        distance = (((distance & 0xff00) | (in_.Peek16() >> 8)) >> 1) & 0xFFFF;
        in_.Skip(7);

        const unsigned oldAvr3 = avrLn3_;
        if (length != 1 && length != 4) {
            if (length == 0 && distance <= maxDist3_) {
                avrLn3_++;
                avrLn3_ -= avrLn3_ >> 8;
            } else if (avrLn3_ > 0) {
                avrLn3_--;
            }
        }
        length += 3;
        if (distance >= maxDist3_)
            length++;
        // Near distances start at length 11 here, since short matches already cover 2 to 10.
        if (distance <= 256)
            length += 8;
        // Set only after the length was adjusted with the old threshold; the new one counts from
        // the next match on.
        if (oldAvr3 > 0xb0 || (avrPlc_ >= 0x2a00 && oldAvr2 < 0x40))
            maxDist3_ = 0x7f00;
        else
            maxDist3_ = 0x2001;
        oldDist_[oldDistPtr_++ & 3] = distance;
        oldDistPtr_ &= 3;
        lastLength_ = length;
        lastDist_ = distance;
        Match(distance, length);
    }

    void Literal() {
        const uint32_t field = in_.Peek16();
        int place;
        if (avrPlc_ > 0x75ff)
            place = int(Decode(kHf4));
        else if (avrPlc_ > 0x5dff)
            place = int(Decode(kHf3));
        else if (avrPlc_ > 0x35ff)
            place = int(Decode(kHf2));
        else if (avrPlc_ > 0x0dff)
            place = int(Decode(kHf1));
        else
            place = int(Decode(kHf0));
        // Rank 256 becomes 0 here; the mode below tells the two apart again.
        place &= 0xff;
        if (stMode_) {
            // Ranks are one higher in this mode, as 0 is the escape. A true rank 0 has a field of
            // at most 0xfff, even in kHf0 with its 4-bit code, so a larger field means 256.
            if (place == 0 && field > 0xfff)
                place = 0x100;
            if (--place == -1) {
                const uint32_t f = in_.Peek16();
                in_.Skip(1);
                if (f & 0x8000) {
                    numHuf_ = 0;
                    stMode_ = false;
                    return;
                }
                // A match coded this way leaves the last match and oldDist_ untouched.
                const uint32_t length = (f & 0x4000) ? 4 : 3;
                in_.Skip(1);
                uint32_t distance = Decode(kHf2);
                distance = (distance << 5) | (in_.Peek16() >> 11);
                in_.Skip(5);
                Match(distance, length);
                return;
            }
        } else if (numHuf_++ >= 16 && flagsCnt_ == 0) {
            stMode_ = true;
        }
        avrPlc_ += unsigned(place);
        avrPlc_ -= avrPlc_ >> 8;
        nhfb_ += 16;
        if (nhfb_ > 0xff) {
            nhfb_ = 0x90;
            nlzb_ >>= 1;
        }
        // The byte must be taken before the swap below puts another entry at this rank.
        Put(uint8_t(rank_[place] >> 8));

        uint32_t cur;
        unsigned newPlace;
        for (;;) {
            cur = rank_[place];
            newPlace = place_[cur & 0xff]++;
            // Literal counts restart once they pass 0xa1, well before the byte overflows.
            cur++;
            if ((cur & 0xff) <= 0xa1)
                break;
            Rerank(rank_, place_);
        }
        rank_[place] = rank_[newPlace];
        rank_[newPlace] = uint16_t(cur);
    }

    void ReadFlags() {
        const unsigned place = Decode(kHf2);
        // Rank 256 has no entry: the flag buffer and the list stay as they are.
        if (place >= rankC_.size())
            return;
        uint32_t flags;
        unsigned newPlace;
        for (;;) {
            flags = rankC_[place];
            flagBuf_ = flags >> 8;
            newPlace = placeC_[flags & 0xff]++;
            flags++;
            if ((flags & 0xff) != 0)
                break;
            Rerank(rankC_, placeC_);
        }
        rankC_[place] = rankC_[newPlace];
        rankC_[newPlace] = uint16_t(flags);
    }

    void InitRanks() {
        for (unsigned i = 0; i < 256; i++) {
            rank_[i] = rankB_[i] = uint16_t(i << 8);
            rankA_[i] = uint16_t(i);
            // Values run 0, 255, 254 down to 1.
            rankC_[i] = uint16_t(((~i + 1) & 0xff) << 8);
        }
        place_.fill(0);
        placeB_.fill(0);
        placeC_.fill(0);
        // Only rankB_ starts out in groups; rank_ and rankC_ begin with all counts at zero, so
        // their first used entry goes to rank 0.
        Rerank(rankB_, placeB_);
    }

    // Each entry's low byte counts its uses; when one overflows, the counts restart from the
    // rank groups (32 entries each) and the group starts are reset.
    static void Rerank(std::array<uint16_t, 256> &ranks, std::array<uint8_t, 256> &places) {
        size_t k = 0;
        // Entries 0 to 31 get count 7, 32 to 63 get 6, and the last 32 get 0. The value bytes and
        // the order stay.
        for (int i = 7; i >= 0; i--)
            for (int j = 0; j < 32; j++, k++)
                ranks[k] = uint16_t((ranks[k] & ~0xff) | unsigned(i));
        places.fill(0);
        // Group 6 starts at 32 and group 0 at 224; group 7 and all higher counts start at 0 from
        // the fill.
        for (int i = 6; i >= 0; i--)
            places[size_t(i)] = uint8_t((7 - i) * 32);
    }

    // Literals, short distances, upper distance bytes and flag bytes, in that order. All but
    // rankA_ hold the value in the high byte and a count in the low one.
    std::array<uint16_t, 256> rank_{}, rankA_{}, rankB_{}, rankC_{};
    std::array<uint8_t, 256> place_{}, placeB_{}, placeC_{};
    std::array<uint32_t, 4> oldDist_{};
    // Next slot to overwrite, kept within 0 to 3.
    unsigned oldDistPtr_ = 0;
    uint32_t lastDist_ = 0, lastLength_ = 0;
    // Decaying sums, not true averages: avrPlc_ loses 1/256 of itself at each literal and so
    // settles near 256 times the usual rank.
    unsigned avrPlc_ = 0, avrPlcB_ = 0, avrLn1_ = 0, avrLn2_ = 0, avrLn3_ = 0;
    unsigned numHuf_ = 0, buf60_ = 0, maxDist3_ = 0, nhfb_ = 0, nlzb_ = 0;
    int flagsCnt_ = 0;
    uint32_t flagBuf_ = 0;
    bool stMode_ = false;
    unsigned lCount_ = 0;
};

} // namespace

std::unique_ptr<Unpacker> MakeUnpacker15(size_t window) {
    return std::make_unique<Unpacker15>(window);
}

std::unique_ptr<Unpacker> old::MakeUnpacker15ZeroBeforeStart(size_t window) {
    auto u = std::make_unique<Unpacker15>(window);
    // Called before the caller gets the decoder, so it is in force from the first member.
    u->ZeroBeforeStart();
    return u;
}

} // namespace rar
