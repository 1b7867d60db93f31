// Cabinets read and written byte by byte, for the tests.
#include "craft.h"

#include <stdexcept>

#include "kit_le.h"
#include "layout.h"

namespace cabtest {

// Walks the file records one after another. A record has 16 bytes of fixed fields and a name of
// any length ended by a zero byte, so the start of the next one is known only when that byte is
// found.
std::vector<RawMember> RawMembers(const std::string &cabinet) {
    std::string b = ReadFile(cabinet);
    auto u16 = [&](size_t at) { return static_cast<std::uint16_t>(kit::Le16(b, at)); };
    auto u32 = [&](size_t at) { return kit::Le32(b, at); };
    if (b.compare(0, 4, "MSCF") != 0)
        throw std::runtime_error("not a cabinet");
    size_t at = u32(brenvik::cab::header::kFilesOffset);
    unsigned files = u16(brenvik::cab::header::kFileCount);
    std::vector<RawMember> out;
    for (unsigned i = 0; i < files; ++i) {
        RawMember m;
        m.size = u32(at);
        // The date is at offset 10 and the time at 12. For the stamp CraftCabinet writes, 0x5022
        // and 0x6000, this gives 0x50226000.
        m.date_time = std::uint32_t(u16(at + 10)) << 16 | u16(at + 12);
        m.attributes = u16(at + brenvik::cab::file_record::kAttributes);
        const size_t name = at + brenvik::cab::file_record::kName;
        size_t end = b.find('\0', name);
        m.name = b.substr(name, end - name);
        out.push_back(m);
        at = end + 1;
    }
    return out;
}

namespace {

// Low byte first; bits above the lowest 16 are dropped.
void Put16(std::string &b, unsigned v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// LZX bits go most significant first into 16-bit little-endian words.
struct LzxBits {
    std::string out;
    std::uint32_t acc = 0;
    int n = 0;
    void Put(std::uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++n == 16)
                Put16(out, acc), acc = 0, n = 0;
        }
    }
    // Fills the current word with zero bits and adds nothing on a word boundary, since n is 0
    // there.
    void Align() {
        if (n)
            Put(0, 16 - n);
    }
};

// Stored data is cut every 32768 bytes, and empty data gives no block at all. LZX always gives
// exactly one block.
std::vector<std::string> DataBlocks(const std::string &all, CraftMethod method) {
    std::vector<std::string> blocks;
    if (method == CraftMethod::Stored) {
        for (size_t at = 0; at < all.size(); at += 32768)
            blocks.push_back(all.substr(at, 32768));
        return blocks;
    }
    if (all.size() > 32768)
        throw std::runtime_error("crafted LZX holds at most 32 KiB");
    LzxBits bits;
    bits.Put(0, 1); // no E8 translation
    bits.Put(3, 3); // an uncompressed block
    // For 20028 bytes (0x4E3C), the 1 + 3 + 24 bits and 4 of padding make the words 0x3004 and
    // 0xE3C0, written as 04 30 C0 E3.
    bits.Put(static_cast<std::uint32_t>(all.size()), 24);
    bits.Align(); // the header ends inside a word: the rest of it is padding
    std::string b = bits.out;
    for (int i = 0; i < 3; ++i)
        Put32(b, 1); // R0, R1, R2
    b += all;
    if (all.size() & 1)
        b += '\0';
    blocks.push_back(b);
    return blocks;
}

} // namespace

std::string CraftCabinet(const std::vector<CraftMember> &members, CraftMethod method) {
    std::string all;
    std::string files;
    for (const auto &m : members) {
        // Only the size field takes the declared value. Offsets come from the real data, so a
        // member that lies about its size does not shift the ones after it.
        std::uint32_t declared = m.declared_size < 0 ? static_cast<std::uint32_t>(m.data.size())
                                                     : static_cast<std::uint32_t>(m.declared_size);
        Put32(files, declared);
        Put32(files, static_cast<std::uint32_t>(all.size()));
        Put16(files, 0);                                   // folder 0
        Put16(files, ((2020 - 1980) << 9) | (1 << 5) | 2); // 2020-01-02
        Put16(files, 12 << 11);                            // 12:00:00
        Put16(files, m.attributes);
        files += m.raw_name;
        files += '\0';
        all += m.data;
    }
    std::vector<std::string> blocks = DataBlocks(all, method);
    std::string data;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // An LZX block is longer than what it unpacks to: 4 bytes of block header, 12 for R0 to R2
        // and perhaps a pad byte. 20028 bytes become 20044 coded ones, so the plain size must come
        // from `all`.
        size_t plain = method == CraftMethod::Stored ? blocks[i].size() : all.size();
        Put32(data, 0); // no checksum
        Put16(data, static_cast<unsigned>(blocks[i].size()));
        Put16(data, static_cast<unsigned>(plain));
        data += blocks[i];
    }
    // 36 bytes of cabinet header and 8 for the single folder record. The fields written below must
    // add up to these 44, or both offsets point to the wrong place.
    const std::uint32_t files_at = 36 + 8;
    const std::uint32_t data_at = files_at + static_cast<std::uint32_t>(files.size());
    std::string b = "MSCF";
    Put32(b, 0);
    Put32(b, data_at + static_cast<std::uint32_t>(data.size()));
    Put32(b, 0);
    Put32(b, files_at);
    Put32(b, 0);
    b += '\x03';
    b += '\x01';
    Put16(b, 1); // folders
    Put16(b, static_cast<unsigned>(members.size()));
    Put16(b, 0); // flags
    Put16(b, 0); // set id
    Put16(b, 0); // cabinet number
    Put32(b, data_at);
    Put16(b, static_cast<unsigned>(blocks.size()));
    Put16(b, method == CraftMethod::Stored ? 0 : (3 | (15 << 8))); // LZX, 32 KiB window
    return b + files + data;
}

} // namespace cabtest
