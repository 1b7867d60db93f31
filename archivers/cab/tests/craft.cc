// Cabinets read and written byte by byte, for the tests.
#include "craft.h"

#include <stdexcept>

#include "cab_layout.h"
#include "kit_le.h"

namespace cabtest {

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
        m.offset = u32(at + 4);
        m.folder = u16(at + 8);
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

std::vector<RawFolder> RawFolders(const std::string &cabinet) {
    std::string b = ReadFile(cabinet);
    if (b.compare(0, 4, "MSCF") != 0)
        throw std::runtime_error("not a cabinet");
    std::vector<RawFolder> out;
    const unsigned folders = kit::Le16(b, brenvik::cab::header::kFolderCount);
    for (unsigned i = 0; i < folders; ++i) {
        const size_t at = brenvik::cab::header::kSize + size_t{8} * i; // no reserved areas
        out.push_back({kit::Le32(b, at), static_cast<std::uint16_t>(kit::Le16(b, at + 4)),
                       static_cast<std::uint16_t>(kit::Le16(b, at + 6))});
    }
    return out;
}

namespace {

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
    void Align() {
        if (n)
            Put(0, 16 - n);
    }
};

// Quantum codes every symbol with an adaptive arithmetic coder on 16-bit bounds, bits most
// significant first. Each model starts with every symbol at frequency 1 and adds 8 to the one
// coded; below a total of 3800 it is never rescaled, which holds for up to 400 literals. A
// literal is a selector symbol (0 to 3: which quarter of the byte values) and then the byte
// in that quarter's model.
class QuantumLiteralCoder {
public:
    std::string Code(const std::string &data) {
        if (data.size() > 400)
            throw std::runtime_error("crafted Quantum holds at most 400 bytes");
        std::vector<unsigned> selector(7, 1);
        std::vector<std::vector<unsigned>> literal(4, std::vector<unsigned>(64, 1));
        for (unsigned char c : data) {
            Symbol(selector, c >> 6);
            Symbol(literal[c >> 6], c & 63);
        }
        // Two more bits place the value inside the last interval whatever follows.
        ++pending_;
        Bit((low_ & 0x4000) ? 1 : 0);
        for (int i = 0; i < 16; ++i)
            Bit(0);
        while (bits_ != 0)
            Bit(0);
        return out_;
    }

private:
    // The symbol at `index` of a model kept as frequencies in coding order.
    void Symbol(std::vector<unsigned> &freq, unsigned index) {
        unsigned total = 0, below = 0; // `below`: the symbols after it, which take the low end
        for (size_t i = 0; i < freq.size(); ++i) {
            total += freq[i];
            if (i > index)
                below += freq[i];
        }
        const std::uint32_t range = std::uint32_t(high_ - low_) + 1;
        const std::uint32_t hi = below + freq[index];
        high_ = static_cast<std::uint16_t>(low_ + (hi * range) / total - 1);
        low_ = static_cast<std::uint16_t>(low_ + (below * range) / total);
        for (;;) {
            if ((low_ & 0x8000) == (high_ & 0x8000)) {
                Bit(low_ >> 15);
            } else if ((low_ & 0x4000) && !(high_ & 0x4000)) {
                ++pending_; // the bounds straddle the middle closely: decided later
                low_ &= 0x3FFF;
                high_ |= 0x4000;
            } else {
                break;
            }
            low_ = static_cast<std::uint16_t>(low_ << 1);
            high_ = static_cast<std::uint16_t>((high_ << 1) | 1);
        }
        freq[index] += 8;
    }
    void Bit(unsigned b) {
        Put(b);
        for (; pending_ > 0; --pending_)
            Put(b ^ 1);
    }
    void Put(unsigned b) {
        acc_ = static_cast<unsigned char>((acc_ << 1) | b);
        if (++bits_ == 8) {
            out_ += static_cast<char>(acc_);
            acc_ = 0;
            bits_ = 0;
        }
    }
    std::uint16_t low_ = 0, high_ = 0xFFFF;
    unsigned pending_ = 0;
    unsigned char acc_ = 0;
    int bits_ = 0;
    std::string out_;
};

std::vector<std::string> DataBlocks(const std::string &all, CraftMethod method) {
    std::vector<std::string> blocks;
    if (method == CraftMethod::Stored) {
        for (size_t at = 0; at < all.size(); at += 32768)
            blocks.push_back(all.substr(at, 32768));
        return blocks;
    }
    if (method == CraftMethod::QuantumLiterals) {
        blocks.push_back(QuantumLiteralCoder().Code(all));
        return blocks;
    }
    if (all.size() > 32768)
        throw std::runtime_error("crafted LZX holds at most 32 KiB");
    LzxBits bits;
    bits.Put(0, 1); // no E8 translation
    bits.Put(3, 3); // an uncompressed block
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

std::uint32_t BlockChecksum(const std::string &data, unsigned uncompressed) {
    auto sum = [](const unsigned char *p, size_t n, std::uint32_t seed) {
        std::uint32_t x = seed;
        size_t i = 0;
        for (; i + 4 <= n; i += 4)
            x ^= std::uint32_t(p[i]) | std::uint32_t(p[i + 1]) << 8 |
                 std::uint32_t(p[i + 2]) << 16 | std::uint32_t(p[i + 3]) << 24;
        std::uint32_t tail = 0;
        switch (n - i) { // the last one to three bytes, first byte highest
        case 3:
            tail |= std::uint32_t(p[i++]) << 16;
            [[fallthrough]];
        case 2:
            tail |= std::uint32_t(p[i++]) << 8;
            [[fallthrough]];
        case 1:
            tail |= std::uint32_t(p[i++]);
        }
        return x ^ tail;
    };
    std::string sizes;
    Put16(sizes, static_cast<unsigned>(data.size()));
    Put16(sizes, uncompressed);
    const std::uint32_t seed =
        sum(reinterpret_cast<const unsigned char *>(data.data()), data.size(), 0);
    return sum(reinterpret_cast<const unsigned char *>(sizes.data()), 4, seed);
}

CraftedSet CraftSet(const std::vector<CraftMember> &members, size_t parts, size_t block,
                    size_t part_bytes, const std::vector<std::string> &stored_names) {
    // The members' data as one stream; cabinet k holds its bytes [k * part_bytes, ...).
    std::string all;
    struct Span {
        size_t start, end, part; // the part it starts in
    };
    std::vector<Span> spans;
    for (const auto &m : members) {
        const size_t part = std::min(all.size() / part_bytes, parts - 1);
        spans.push_back({all.size(), all.size() + m.data.size(), part});
        all += m.data;
    }
    if (all.size() > parts * part_bytes || all.size() <= (parts - 1) * part_bytes ||
        block > part_bytes)
        throw std::runtime_error("the data do not fill exactly that many parts");
    // Members that start in the same cabinet share a folder, which may run on into the next
    // ones; a cabinet's folder continued from before holds the continued member only.
    struct Folder {
        size_t start, end;
        std::vector<size_t> members;
    };
    std::vector<Folder> folders;
    for (size_t i = 0; i < members.size(); ++i) {
        if (folders.empty() || spans[folders.back().members[0]].part != spans[i].part)
            folders.push_back({spans[i].start, spans[i].start, {}});
        folders.back().members.push_back(i);
        folders.back().end = spans[i].end;
    }
    // libmspack (and so cabextract) takes the block where a folder crosses into the next
    // cabinet to be split.
    for (const Folder &f : folders)
        for (size_t k = 1; k < parts; ++k)
            if (f.start < k * part_bytes && f.end > k * part_bytes &&
                (k * part_bytes - f.start) % block == 0)
                throw std::runtime_error("a cabinet ends at a block's end");
    CraftedSet set;
    for (size_t k = 0; k < parts; ++k) {
        const size_t from = k * part_bytes, to = std::min(all.size(), from + part_bytes);
        const bool prev = k > 0, next = k + 1 < parts;
        std::string files, folder_records, data;
        std::vector<std::pair<size_t, unsigned>> records; // where each folder's blocks begin
        unsigned listed = 0;
        for (const Folder &f : folders) {
            const size_t own = spans[f.members[0]].part;
            const bool continued = own < k;
            if (own > k || (continued && f.end <= from))
                continue;
            // Its data blocks here: split where the cabinet ends, the first piece's plain size
            // 0 (the block goes on in the next cabinet).
            std::string blocks;
            unsigned count = 0;
            for (size_t b = f.start; b < f.end; b += block) {
                const size_t e = std::min(f.end, b + block);
                const size_t lo = std::max(b, from), hi = std::min(e, to);
                if (lo >= hi)
                    continue;
                const std::string piece = all.substr(lo, hi - lo);
                const unsigned plain = hi == e ? static_cast<unsigned>(e - b) : 0;
                Put32(blocks, BlockChecksum(piece, plain));
                Put16(blocks, static_cast<unsigned>(piece.size()));
                Put16(blocks, plain);
                blocks += piece;
                ++count;
            }
            records.push_back({data.size(), count});
            data += blocks;
            const unsigned index = static_cast<unsigned>(records.size() - 1);
            for (size_t i : f.members) {
                const auto [start, end, part] = spans[i];
                if (continued && !(start < from && end > from))
                    continue;
                const bool before = start<from, after = end> to;
                Put32(files, static_cast<std::uint32_t>(members[i].data.size()));
                Put32(files, static_cast<std::uint32_t>(start - f.start));
                Put16(files, before && after ? 0xFFFF : before ? 0xFFFD : after ? 0xFFFE : index);
                Put16(files, ((2021 - 1980) << 9) | (3 << 5) | 4);
                Put16(files, (10 << 11) | (20 << 5));
                Put16(files, members[i].attributes);
                files += members[i].raw_name;
                files += '\0';
                ++listed;
            }
        }
        std::string names;
        if (prev)
            names += stored_names[k - 1] + '\0' + "disk " + std::to_string(k) + '\0';
        if (next)
            names += stored_names[k + 1] + '\0' + "disk " + std::to_string(k + 2) + '\0';
        const std::uint32_t folder_at = 36 + static_cast<std::uint32_t>(names.size());
        const std::uint32_t files_at = folder_at + 8 * static_cast<std::uint32_t>(records.size());
        const std::uint32_t data_at = files_at + static_cast<std::uint32_t>(files.size());
        for (const auto &[at, count] : records) {
            Put32(folder_records, data_at + static_cast<std::uint32_t>(at));
            Put16(folder_records, count);
            Put16(folder_records, 0); // stored
        }
        std::string b = "MSCF";
        Put32(b, 0);
        Put32(b, data_at + static_cast<std::uint32_t>(data.size()));
        Put32(b, 0);
        Put32(b, files_at);
        Put32(b, 0);
        b += '\x03';
        b += '\x01';
        Put16(b, static_cast<unsigned>(records.size()));
        Put16(b, listed);
        Put16(b, (prev ? 1 : 0) | (next ? 2 : 0));
        Put16(b, 0x4242);                   // set id
        Put16(b, static_cast<unsigned>(k)); // cabinet number
        set.parts.push_back(b + names + folder_records + files + data);
    }
    return set;
}

std::string CraftCabinet(const std::vector<CraftMember> &members, CraftMethod method,
                         unsigned window_bits) {
    std::string all;
    std::string files;
    for (const auto &m : members) {
        std::uint32_t declared = m.declared_size < 0 ? static_cast<std::uint32_t>(m.data.size())
                                                     : static_cast<std::uint32_t>(m.declared_size);
        Put32(files, declared);
        Put32(files, static_cast<std::uint32_t>(m.offset < 0 ? all.size() : m.offset));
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
        size_t plain = method == CraftMethod::Stored ? blocks[i].size() : all.size();
        // Quantum blocks carry a checksum; the others none.
        Put32(data, method == CraftMethod::QuantumLiterals
                        ? BlockChecksum(blocks[i], static_cast<unsigned>(plain))
                        : 0);
        Put16(data, static_cast<unsigned>(blocks[i].size()));
        Put16(data, static_cast<unsigned>(plain));
        data += blocks[i];
    }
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
    switch (method) {
    case CraftMethod::Stored:
        Put16(b, 0);
        break;
    case CraftMethod::LzxUncompressed:
        Put16(b, 3 | ((window_bits ? window_bits : 15) << 8));
        break;
    case CraftMethod::QuantumLiterals:
        Put16(b, 2 | ((window_bits ? window_bits : 16) << 8));
        break;
    }
    return b + files + data;
}

} // namespace cabtest
