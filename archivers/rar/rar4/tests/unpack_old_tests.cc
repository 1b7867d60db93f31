// The RAR 1.5 and 2.0 decoders: the old-style comments of the fixtures (the only RAR 2.0 data
// they hold), and streams written here for each RAR 2.0 code (literals, every match kind,
// table switches, audio blocks over 1-4 channels, solid members) checked against unar.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "rar4_blocks.h"
#include "rar4_test_support.h"
#include "unpack15_lz.h"
#include "unpacker.h"

using namespace rar4test;
namespace fs = std::filesystem;

namespace {

// Feeds a decoder from memory. Each call gives at most what is left, and 0 once everything was
// handed out, which is how the decoder learns that the input has ended.
class Bytes : public rar::PackedSource {
public:
    explicit Bytes(std::string data) : data_(std::move(data)) {}
    size_t ReadPacked(uint8_t *buf, size_t n) override {
        n = std::min(n, data_.size() - pos_);
        std::memcpy(buf, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    size_t pos_ = 0;
};

// Runs one member through u. For solid members the caller passes the same u again, as the window
// and tables live there, while the source is new each time. A KitError goes through to the caller
// and the output so far is lost.
std::string Decode(rar::Unpacker &u, const std::string &packed, uint64_t size, bool solid) {
    Bytes src(packed);
    u.Begin(src, size, solid);
    std::string out;
    char buf[1000]; // small reads: the window hand-out is crossed many times
    for (;;) {
        const size_t n = u.Read(reinterpret_cast<uint8_t *>(buf), sizeof buf);
        if (n == 0)
            break;
        out.append(buf, n);
    }
    return out;
}

uint32_t Crc(const std::string &s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(s.data()), uInt(s.size())));
}

// An old-style comment block: head, unpacked size, version, method, CRC16 of the text, data.
std::string DecodeComment(const std::string &archive, size_t at) {
    const auto *p = reinterpret_cast<const uint8_t *>(archive.data()) + at;
    // The head size covers the 13 fixed bytes and the comment data behind them, so the data is
    // headSize - 13 bytes long. Two-byte fields are stored low byte first.
    const size_t headSize = p[5] | (p[6] << 8);
    const size_t unpSize = p[7] | (p[8] << 8);
    const uint8_t ver = p[9], method = p[10];
    const uint16_t crc = uint16_t(p[11] | (p[12] << 8));
    std::string packed(archive.data() + at + 13, headSize - 13);
    std::string text;
    // Method 0x30 means stored: the data is the text itself and needs no decoder.
    if (method == 0x30) {
        text = packed;
    } else {
        auto u = ver == 15 ? rar::MakeUnpacker15(0x10000) : rar::MakeUnpacker20(0x10000);
        text = Decode(*u, packed, unpSize, false);
    }
    // Only the low 16 bits of the CRC-32 are stored. A mismatch does not stop the function, so the
    // caller still compares the text.
    EXPECT_EQ(Crc(text) & 0xFFFF, crc) << "comment CRC";
    return text;
}

// MSB-first bits, as the decoders read them.
class BitWriter {
public:
    // Writes the low `bits` bits of value, highest first. Zero bits write nothing, so codes
    // without extra bits need no special case. Put(5, 3) followed by Finish gives 101 padded to
    // 10100000, or 0xA0.
    void Put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            acc_ = (acc_ << 1) | ((value >> i) & 1);
            if (++n_ == 8) {
                out_ += char(acc_);
                acc_ = n_ = 0;
            }
        }
    }
    // Pads the last byte with zero bits in a copy, leaving the writer itself unchanged.
    std::string Finish() {
        std::string s = out_;
        if (n_ > 0)
            s += char(acc_ << (8 - n_));
        return s;
    }

private:
    std::string out_;
    uint32_t acc_ = 0;
    unsigned n_ = 0;
};

// Canonical codes for `lengths`: (code, length) per symbol.
std::vector<std::pair<uint32_t, unsigned>> Canonical(const std::vector<uint8_t> &lengths) {
    // Symbols of length 0 keep the pair (0, 0) and have no code.
    std::vector<std::pair<uint32_t, unsigned>> codes(lengths.size());
    uint32_t code = 0;
    // Codes are given out by rising length, then by rising symbol, and doubled between lengths.
    // Lengths {2, 1, 2} give symbol 1 the code 0, symbol 0 the code 10 and symbol 2 the code 11.
    // The decoder rebuilds the same codes from the lengths alone, so this order is part of the
    // format.
    for (unsigned len = 1; len <= 15; len++) {
        for (size_t s = 0; s < lengths.size(); s++)
            if (lengths[s] == len)
                codes[s] = {code++, len};
        code <<= 1;
    }
    return codes;
}

// Match length slots: a slot stands for its base plus the value of its extra bits, so the last one
// covers 224 to 224 + 31 = 255. Callers add the minimum length themselves.
constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Distances minus one. The last slot has 16 extra bits, so the greatest distance is 983040 + 1 +
// 65535 = 1048576, exactly 1 MiB.
uint32_t DistBase(unsigned n) {
    static const uint32_t base[48] = {
        0,      1,      2,      3,      4,      6,      8,      12,     16,     24,
        32,     48,     64,     96,     128,    192,    256,    384,    512,    768,
        1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
        32768,  49152,  65536,  98304,  131072, 196608, 262144, 327680, 393216, 458752,
        524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
    return base[n];
}
// Each slot's extra bits fill the gap to the next base: slot 6 has (6 - 2) / 2 = 2 bits for 8 to
// 11, slots 32 and 33 have 15, and the slots from 34 on have 16.
unsigned DistBits(unsigned n) {
    return n < 4 ? 0 : n < 32 ? (n - 2) / 2 : 16 - (n < 34 ? 1 : 0);
}

// Writes a RAR 2.0 stream: tables, literals, matches of every kind, table switches and audio
// blocks, following the output length so that every distance is valid.
class Rar20Writer {
public:
    // Every random choice comes from this generator, so a failing seed can be run again with the
    // same standard library.
    explicit Rar20Writer(uint32_t seed) : rng_(seed) {}

    void LzTables(bool keep) {
        // Literals and lengths: 214 codes of 8 bits, 84 of 9; distances 16 of 5, 32 of 6;
        // repeat lengths 4 of 4, 24 of 5 (all complete codes).
        std::vector<uint8_t> t;
        t.reserve(298);
        for (int i = 0; i < 298; i++)
            t.push_back(i < 214 ? 8 : 9);
        for (int i = 0; i < 48; i++)
            t.push_back(i < 16 ? 5 : 6);
        for (int i = 0; i < 28; i++)
            t.push_back(i < 4 ? 4 : 5);
        // Shuffle which symbols are short, so no code is the symbol itself.
        std::shuffle(t.begin(), t.begin() + 298, rng_);
        std::shuffle(t.begin() + 298, t.begin() + 346, rng_);
        std::shuffle(t.begin() + 346, t.end(), rng_);
        Header(false, keep, 1, t);
        main_ = Canonical({t.begin(), t.begin() + 298});
        dist_ = Canonical({t.begin() + 298, t.begin() + 346});
        rep_ = Canonical({t.begin() + 346, t.end()});
        audio_ = false;
    }

    // Sends one 257-symbol code per channel, one after the other in a single table. Like LzTables,
    // it must follow Switch unless it opens the stream.
    void AudioTables(unsigned channels, bool keep) {
        std::vector<uint8_t> t;
        audioCodes_.clear();
        for (unsigned c = 0; c < channels; c++) {
            std::vector<uint8_t> ch(257, 8);
            // 255 codes of 8 bits and two of 9 make a complete code: 255/256 + 2/512 = 1.
            ch[255] = ch[256] = 9; // the switch symbol (256) is in the code
            std::shuffle(ch.begin(), ch.end(), rng_);
            t.insert(t.end(), ch.begin(), ch.end());
            audioCodes_.push_back(Canonical(ch));
        }
        Header(true, keep, channels, t);
        audio_ = true;
        channels_ = channels;
        // The current channel goes on across audio blocks and is reset only when it no longer
        // exists: channel 3 becomes 0 when two channels follow, channel 1 stays.
        channel_ = channel_ >= channels ? 0 : channel_;
    }

    void Switch() { // to new tables: the caller sends them next
        // The switch symbol is part of the code in use, so in audio mode it must be written with
        // the code of the channel whose turn it is.
        if (audio_)
            Sym(audioCodes_[channel_], 256);
        else
            Sym(main_, 269);
    }

    // Each symbol is a small signed difference sent as a byte, -1 as 255, so it can never be the
    // switch symbol 256. One symbol makes one output byte, and the channels take turns.
    void Audio(size_t n) {
        std::uniform_int_distribution<int> small(-6, 6);
        for (size_t i = 0; i < n; i++) {
            Sym(audioCodes_[channel_], unsigned(small(rng_) & 0xFF));
            channel_ = (channel_ + 1) % channels_;
            produced_++;
        }
    }

    void Lz(size_t symbols) {
        std::uniform_int_distribution<int> pick(0, 99);
        for (size_t i = 0; i < symbols; i++) {
            const int what = pick(rng_);
            // A literal is both the most common pick and what is left when no repeat is.
            if (what < 40 || produced_ < 2)
                Literal(); // NOLINT(bugprone-branch-clone)
            else if (what < 70)
                LongMatch();
            else if (what < 80)
                ShortMatch();
            else if (what < 85 && lastLength_ > 0)
                RepeatLast();
            else if (haveDist_ >= 4)
                RepeatOld();
            else
                Literal();
        }
    }

    // Counts over all members of a solid stream, so the size of one member is the difference
    // between two calls.
    uint64_t Produced() const { return produced_; }
    std::string Finish() { return bits_.Finish(); }
    // The next member of a solid stream: tables and state go on, the bits start afresh.
    void NextMember() { bits_ = BitWriter(); }

private:
    void Header(bool audio, bool keep, unsigned channels, const std::vector<uint8_t> &t) {
        // Order of a table head: audio flag, keep flag, the channel count less one for audio only,
        // 19 level lengths, then the table itself.
        bits_.Put(audio ? 1 : 0, 1);
        bits_.Put(keep ? 1 : 0, 1);
        if (audio)
            bits_.Put(channels - 1, 2);
        // Sixteen codes of 4 bits fill the code space, and in canonical order each value is its
        // own code. That is why the loop below can write values directly. Symbols 16 to 18 get no
        // code, so every length is sent singly.
        for (int i = 0; i < 19; i++) // level code: values 0-15 in 4 bits each
            bits_.Put(i < 16 ? 4 : 0, 4);
        // The decoder starts from zeros when the keep flag is off, so the differences below must
        // too.
        if (!keep)
            old_.assign(old_.size(), 0);
        for (size_t i = 0; i < t.size(); i++) {
            // Lengths go out as differences modulo 16: from 9 to 8 is sent as 15, from 5 to 8 as
            // 3.
            bits_.Put((t[i] - old_[i]) & 0xF, 4);
            // Must follow every table, kept or not, since a later one may build on it. Entries
            // beyond a shorter table keep their older values.
            old_[i] = t[i];
        }
    }

    // The symbol must have a code in this table; one of length 0 would write no bits and put the
    // decoder out of step.
    void Sym(const std::vector<std::pair<uint32_t, unsigned>> &codes, unsigned s) {
        bits_.Put(codes[s].first, codes[s].second);
    }

    void Literal() {
        Sym(main_, unsigned(rng_() % 256));
        produced_++;
    }

    // Follows the state the decoder keeps after each match. Repeats come through here as well, so
    // they too enter the ring of four distances and become the last match.
    void Remember(uint32_t length, uint32_t distance) {
        lastLength_ = length;
        lastDist_ = distance;
        oldDist_[oldPtr_++ & 3] = distance;
        haveDist_++;
        produced_ += length;
    }

    void LongMatch() {
        unsigned dn;
        // Draws until a slot starts within the output so far. Slot 0, distance 1, fits as soon as
        // there is one byte, so the loop ends.
        do
            dn = unsigned(rng_() % 48);
        while (DistBase(dn) + 1 > produced_);
        const unsigned db = DistBits(dn);
        // Limits the extra bits so that the distance never passes the start. With 10 bytes written
        // and slot 6 (base 8, 2 bits), room is min(10 - 8 - 1, 3) = 1, giving distance 9 or 10.
        const uint32_t room =
            uint32_t(std::min<uint64_t>(produced_ - DistBase(dn) - 1, db ? (1u << db) - 1 : 0));
        const uint32_t extra = room ? uint32_t(rng_() % (room + 1)) : 0;
        const uint32_t distance = DistBase(dn) + 1 + extra;
        const unsigned ln = unsigned(rng_() % 28);
        const uint32_t lextra = kLengthBits[ln] ? uint32_t(rng_() % (1u << kLengthBits[ln])) : 0;
        uint32_t length = kLengthBase[ln] + 3 + lextra;
        // The decoder lengthens far matches by itself: one byte from 0x2000, two from 0x40000.
        // Nothing is written for it, but produced_ has to count it, or the size and later
        // distances would be wrong.
        if (distance >= 0x2000)
            length += distance >= 0x40000 ? 2 : 1;
        // The bits must come in this order: length slot, its extra bits, distance slot, its extra
        // bits.
        Sym(main_, 270 + ln);
        bits_.Put(lextra, kLengthBits[ln]);
        Sym(dist_, dn);
        bits_.Put(extra, db);
        Remember(length, distance);
    }

    // The length is always 2, so only the distance is sent. The last slot reaches 192 + 1 + 63 =
    // 256.
    void ShortMatch() {
        static const uint8_t base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
        static const uint8_t bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
        unsigned n;
        do
            n = unsigned(rng_() % 8);
        while (base[n] + 1u > produced_);
        const uint32_t room =
            uint32_t(std::min<uint64_t>(produced_ - base[n] - 1, (1u << bits[n]) - 1));
        const uint32_t extra = uint32_t(rng_() % (room + 1));
        Sym(main_, 261 + n);
        bits_.Put(extra, bits[n]);
        Remember(2, base[n] + 1 + extra);
    }

    void RepeatLast() {
        // One symbol is the whole match. The distance is still valid, because the output only
        // grows.
        Sym(main_, 256);
        Remember(lastLength_, lastDist_);
    }

    void RepeatOld() {
        const unsigned k = 1 + unsigned(rng_() % 4); // 1: the last distance, 4: the oldest
        // oldPtr_ is the next slot to be written, so stepping back k finds the k-th latest. With
        // oldPtr_ at 6, k = 1 gives slot 5 & 3 = 1 and k = 4 gives slot 2, the oldest. It is read
        // before Remember overwrites that slot.
        const uint32_t distance = oldDist_[(oldPtr_ - k) & 3];
        const unsigned ln = unsigned(rng_() % 28);
        const uint32_t lextra = kLengthBits[ln] ? uint32_t(rng_() % (1u << kLengthBits[ln])) : 0;
        // The minimum is 2 here, not 3 as in LongMatch, and the added bytes start earlier: one
        // from 0x101, two from 0x2000, three from 0x40000. Slot 0 at distance 0x2000 gives 0 + 2 +
        // 2 = 4.
        uint32_t length = kLengthBase[ln] + 2 + lextra;
        if (distance >= 0x101)
            length += distance >= 0x40000 ? 3 : distance >= 0x2000 ? 2 : 1;
        Sym(main_, 256 + k);
        Sym(rep_, ln);
        bits_.Put(lextra, kLengthBits[ln]);
        Remember(length, distance);
    }

    std::mt19937 rng_;
    BitWriter bits_;
    std::vector<uint8_t> old_ = std::vector<uint8_t>(size_t{257} * 4, 0);
    std::vector<std::pair<uint32_t, unsigned>> main_, dist_, rep_;
    std::vector<std::vector<std::pair<uint32_t, unsigned>>> audioCodes_;
    bool audio_ = false;
    unsigned channels_ = 1, channel_ = 0;
    uint64_t produced_ = 0;
    uint32_t lastLength_ = 0, lastDist_ = 0;
    uint32_t oldDist_[4] = {};
    unsigned oldPtr_ = 0;
    unsigned haveDist_ = 0;
};

class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "rar4u.XXXXXX").string();
        path_ = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string &n) const { return (path_ / n).string(); }

private:
    fs::path path_;
};

bool HaveUnar() {
    // The second test covers an unar that is installed but does not return 0 for -v.
    return system("unar -v >/dev/null 2>&1") == 0 || system("command -v unar >/dev/null") == 0;
}

// unar's output for `archive` (one file per member), or nullopt when it reports a failure.
std::optional<std::vector<std::string>> Unar(const std::string &archive, const TempDir &dir,
                                             const std::vector<PackedMember> &members) {
    const std::string out = dir / "unar-out";
    const std::string cmd = "unar -q -f -D -o '" + out + "' '" + archive + "' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0)
        return std::nullopt;
    std::vector<std::string> files;
    files.reserve(members.size());
    for (const auto &m : members)
        files.push_back(Slurp(out + "/" + m.name));
    return files;
}

} // namespace

TEST(UnpackOld, FixtureCommentsDecode) {
    // RAR 1.5 and 2.0 compressed comments, in the main head and in file heads.
    struct Comment {
        const char *file;
        size_t at;
        const char *text;
    };
    for (const Comment &c : {Comment{"rar15-comment.rar", 0x14, "RARcomment -----"},
                             Comment{"rar15-comment.rar", 0x5c, "file1comment -----"},
                             Comment{"rar15-comment.rar", 0xab, "file2comment -----"},
                             Comment{"rar202-comment-nopsw.rar", 0x14, "RARcomment"},
                             Comment{"rar202-comment-nopsw.rar", 0x63, "file1comment"},
                             Comment{"rar202-comment-nopsw.rar", 0xac, "file2comment"}}) {
        SCOPED_TRACE(std::string(c.file) + " @" + std::to_string(c.at));
        const std::string a = Slurp(Fixture(c.file));
        // Checks the block type first, so that a wrong offset is not decoded as a comment.
        ASSERT_EQ(uint8_t(a[c.at + 2]), rar4::kCommentBlock);
        EXPECT_EQ(DecodeComment(a, c.at), c.text);
    }
    // The reader finds the same blocks from the heads.
    const std::string a = Slurp(Fixture("rar15-comment.rar"));
    const auto *p = reinterpret_cast<const uint8_t *>(a.data());
    // Head parsers count from the start of the block: 7 marker bytes + 13 = 0x14, the first offset
    // above, and 0x33 + 41 = 0x5c, the second.
    EXPECT_EQ(rar4::ParseMainHead(p + 7, 44).commentOffset, 13u);
    EXPECT_EQ(rar4::ParseFileHead(p + 0x33, 72).commentOffset, 41u);
}

TEST(UnpackOld, Rar20StreamsMatchUnar) {
    if (!HaveUnar())
        GTEST_SKIP() << "unar not installed";
    TempDir dir;
    for (uint32_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rar20Writer w(seed);
        w.LzTables(false);
        // From 35000 symbols for seed 1 to 110000 for seed 6.
        w.Lz(20000 + seed * 15000); // long enough for distances past 64 KiB
        w.Switch();
        // Seeds 1 to 6 give 2, 3, 4, 1, 2 and 3 channels, and the even seeds send their table as
        // changes to the LZ table before it.
        w.AudioTables(1 + seed % 4, seed % 2 == 0);
        w.Audio(3000);
        w.Switch();
        w.LzTables(true); // lengths sent as changes to the previous table
        w.Lz(2000);
        w.Switch();
        w.AudioTables(1 + (seed + 1) % 4, true);
        w.Audio(5000);
        const uint64_t size = w.Produced();
        const std::string packed = w.Finish();
        auto u = rar::MakeUnpacker20(1 << 20);
        const std::string mine = Decode(*u, packed, size, false);
        ASSERT_EQ(mine.size(), size);
        // The CRC comes from our own output, so unar's check already fails if the two decoders
        // disagree.
        const std::vector<PackedMember> members = {{"a.bin", packed, size, Crc(mine)}};
        const std::string path = dir / ("s" + std::to_string(seed) + ".rar");
        std::ofstream(path, std::ios::binary) << Archive(members, false);
        const auto theirs = Unar(path, dir, members);
        ASSERT_TRUE(theirs.has_value()) << "unar refused the stream (or its CRC)";
        // Compared inside EXPECT_TRUE so that a failure does not print the whole binary output.
        EXPECT_TRUE((*theirs)[0] == mine);
        // And through the archive reader, CRC checked.
        const Listing l = ReadAll(path);
        ASSERT_EQ(l.members.size(), 1u);
        EXPECT_EQ(l.members[0].readError, 0) << l.members[0].readErrorText;
        EXPECT_EQ(l.members[0].crc, Crc(mine));
    }
}

TEST(UnpackOld, Rar20SolidMembersMatchUnar) {
    if (!HaveUnar())
        GTEST_SKIP() << "unar not installed";
    TempDir dir;
    Rar20Writer w(99);
    std::vector<PackedMember> members;
    w.LzTables(false);
    uint64_t before = 0;
    // One decoder serves all three members, as each builds on the window and tables left by the
    // one before.
    auto u = rar::MakeUnpacker20(1 << 20);
    for (int i = 0; i < 3; i++) {
        if (i == 1) { // the second member is audio: the table switch opens it
            // Written with the codes of the member before, which still hold at the start of a
            // solid member.
            w.Switch();
            w.AudioTables(2, false);
            w.Audio(4000);
        } else {
            if (i == 2) {
                w.Switch();
                w.LzTables(true);
            }
            w.Lz(6000); // matches reach back into earlier members
        }
        const uint64_t size = w.Produced() - before;
        before = w.Produced();
        const std::string packed = w.Finish();
        w.NextMember();
        // The solid flag is off only for the first member, as in the heads that Archive writes.
        const std::string mine = Decode(*u, packed, size, i > 0);
        members.push_back({"m" + std::to_string(i) + ".bin", packed, size, Crc(mine)});
    }
    const std::string path = dir / "solid.rar";
    std::ofstream(path, std::ios::binary) << Archive(members, true);
    const auto theirs = Unar(path, dir, members);
    ASSERT_TRUE(theirs.has_value()) << "unar refused the solid stream";
    const Listing l = ReadAll(path);
    ASSERT_EQ(l.members.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Crc((*theirs)[i]), members[i].crc);
        EXPECT_EQ(l.members[i].readError, 0) << l.members[i].readErrorText;
        EXPECT_EQ(l.members[i].crc, members[i].crc);
    }
    // Members not read are decoded and dropped: the last still comes out right.
    auto opened = rar::OpenRar4(path, 0);
    kit::Member m;
    // Three calls to Next without a Read between them: the first two members are skipped, yet the
    // third depends on their window and tables.
    ASSERT_TRUE(opened.reader->Next(m));
    ASSERT_TRUE(opened.reader->Next(m));
    ASSERT_TRUE(opened.reader->Next(m));
    std::string last(size_t(*m.size), '\0');
    size_t got = 0, n;
    while ((n = opened.reader->Read(last.data() + got, last.size() - got)) > 0)
        got += n;
    EXPECT_EQ(Crc(last), members[2].crc);
}

TEST(UnpackOld, DamagedStreamsFailCleanly) {
    // A distance before the start, a stream cut short, and a bad table all end in
    // kCorruptArchive, never in bytes made up.
    Rar20Writer w(7);
    w.LzTables(false);
    w.Lz(3000);
    const uint64_t size = w.Produced();
    const std::string packed = w.Finish();
    // No input at all, an end inside the tables (the table head takes 2 + 19 * 4 = 78 of the 80
    // bits), and an end among the matches. The full size is still asked for, so the decoder cannot
    // stop early and look finished.
    for (size_t cut : {size_t(0), size_t(10), packed.size() / 2}) {
        SCOPED_TRACE(cut);
        auto u = rar::MakeUnpacker20(1 << 16);
        try {
            Decode(*u, packed.substr(0, cut), size, false);
            ADD_FAILURE() << "no error";
        } catch (const kit::KitError &e) {
            EXPECT_EQ(e.code(), kit::kCorruptArchive);
        }
    }
    // RAR 1.5: a first match reaching before the start.
    std::string bad(64, '\xff');
    // The ordinary decoder must refuse here, unlike MakeUnpacker15ZeroBeforeStart in the next
    // test, which reads zeros before the start.
    auto u15 = rar::MakeUnpacker15(1 << 16);
    try {
        Decode(*u15, bad, 1000, false);
        ADD_FAILURE() << "no error";
    } catch (const kit::KitError &e) {
        EXPECT_EQ(e.code(), kit::kCorruptArchive);
    }
}

TEST(UnpackOld, Rar15MatchesUnarOnArbitraryStreams) {
    // RAR 1.5 has no tables to write: its model adapts to everything decoded. Arbitrary bits
    // drive every branch of it; reads before the start (which arbitrary bits make) give zeros
    // here as in unar, so whole outputs can be compared.
    if (!HaveUnar())
        GTEST_SKIP() << "unar not installed";
    TempDir dir;
    std::vector<PackedMember> members;
    std::vector<std::string> outputs;
    std::mt19937 rng(15);
    for (int i = 0; i < 60; i++) {
        std::string packed;
        const size_t n = 2000 + rng() % 6000;
        // Some streams biased towards zero bits, which the model codes as short literals.
        const bool sparse = i % 3 == 0;
        // Joining three random values with AND leaves each bit set one time in eight.
        for (size_t k = 0; k < n; k++)
            packed += char(sparse ? (rng() & rng() & rng()) : rng());
        const uint64_t size = n / 2 + rng() % n;
        auto u = rar::old::MakeUnpacker15ZeroBeforeStart(1 << 20);
        std::string mine;
        try {
            mine = Decode(*u, packed, size, false);
        } catch (const kit::KitError &) {
            // The stream is left out of both lists, so members and outputs keep matching indexes.
            continue; // ran out of bits
        }
        members.push_back({"r" + std::to_string(i) + ".bin", packed, size, Crc(mine), 15});
        outputs.push_back(mine);
    }
    // Keeps the test from passing with hardly anything left to compare; the count at the end does
    // the same for members that unar accepts.
    ASSERT_GT(members.size(), 30u);
    const std::string path = dir / "r15.rar";
    std::ofstream(path, std::ios::binary) << Archive(members, false);
    const std::string out = dir / "unar-out";
    // The exit status is not used, because unar is expected to reject some members. Its report is
    // saved and read member by member instead.
    system(
        ("unar -f -D -o '" + out + "' '" + path + "' >'" + (dir / "unar.txt") + "' 2>&1").c_str());
    const std::string report = Slurp(dir / "unar.txt");
    size_t compared = 0;
    for (size_t i = 0; i < members.size(); i++) {
        SCOPED_TRACE(members[i].name);
        // unar drops what it finds damaged by its own rules (arbitrary bits often are).
        const size_t line = report.find("  " + members[i].name + "  ");
        ASSERT_NE(line, std::string::npos);
        if (report.compare(report.find("... ", line), 7, "... OK.") != 0)
            continue;
        compared++;
        const std::string theirs = Slurp(out + "/" + members[i].name);
        ASSERT_EQ(theirs.size(), outputs[i].size());
        // Finds the length of the common start, so a failure shows the offset of the first wrong
        // byte instead of a dump of both outputs.
        size_t at = 0;
        while (at < theirs.size() && theirs[at] == outputs[i][at])
            at++;
        EXPECT_EQ(at, theirs.size()) << "first difference";
    }
    EXPECT_GT(compared, 25u);
}
