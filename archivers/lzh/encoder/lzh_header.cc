#include "lzh_header.h"

#include "crc16.h"

#include "kit_atomic.h"
#include "kit_charset.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brenvik::lzh {
namespace {

// Code page 932 when the text goes there and comes back unchanged (some
// characters, such as U+301C, map to 932 but return as another one).
bool ToShiftJis(const std::string &utf8, std::string &sjis) {
    std::optional<std::string> there = kit::Convert(utf8, "UTF-8", "CP932");
    if (!there || kit::ToUtf8(*there, "CP932") != utf8)
        return false;
    sjis = std::move(*there);
    return true;
}

void Put16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void Put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    Put16(v, at, x & 0xFFFF);
    Put16(v, at + 2, x >> 16);
}

} // namespace

EncodedName EncodeMemberName(const std::string &utf8_path, bool is_dir,
                             const std::string &link_target) {
    const std::string path = kit::StripTrailingSlashes(utf8_path);

    EncodedName out;
    std::string head, target;
    if (!ToShiftJis(path, head) || !ToShiftJis(link_target, target)) {
        head = path;
        target = link_target;
        out.codepage = kCodepageUtf8;
    }
    // '/' is one byte in both code pages, and neither has the byte 0xFF,
    // so the split is made on the written bytes.
    if (is_dir) {
        out.dir = head;
    } else {
        const size_t slash = head.rfind('/');
        if (slash == std::string::npos) {
            out.name = head;
        } else {
            out.dir = head.substr(0, slash);
            out.name = head.substr(slash + 1);
        }
        if (!link_target.empty())
            out.name += "|" + target; // the target keeps its slashes
    }
    if (!out.dir.empty()) {
        for (char &c : out.dir)
            if (c == '/')
                c = '\xFF';
        out.dir += '\xFF';
    }
    return out;
}

void SetMethod(MemberHeader &header, const char *method) {
    std::memcpy(header.method, method, 5);
}

std::vector<uint8_t> BuildLevel2Header(const MemberHeader &h) {
    struct Ext {
        uint8_t type;
        std::string data;
    };
    std::vector<Ext> exts;
    exts.push_back({0x00, std::string(2, '\0')}); // header CRC, filled in below
    exts.push_back({0x01, h.name.name});
    if (!h.name.dir.empty())
        exts.push_back({0x02, h.name.dir});
    std::string cp(4, '\0');
    for (int i = 0; i < 4; ++i)
        cp[i] = static_cast<char>(h.name.codepage >> (8 * i));
    exts.push_back({0x46, cp});
    exts.push_back({0x50, std::string{static_cast<char>(h.unix_mode & 0xFF),
                                      static_cast<char>(h.unix_mode >> 8)}});

    size_t total = 26;
    for (const Ext &e : exts)
        total += 1 + e.data.size() + 2;
    // A size whose low byte is 0 would read as the end of the archive.
    const bool pad = (total & 0xFF) == 0;
    if (pad)
        ++total;
    if (total > 0xFFFF)
        throw std::length_error("member name too long for an LZH header");

    std::vector<uint8_t> v(total, 0);
    Put16(v, 0, static_cast<uint32_t>(total));
    std::memcpy(&v[2], h.method, 5);
    Put32(v, 7, h.packed_size);
    Put32(v, 11, h.original_size);
    Put32(v, 15, h.mtime);
    v[19] = 0x20;
    v[20] = 2;
    Put16(v, 21, h.data_crc);
    v[23] = 'U';
    size_t at = 24;
    size_t crc_at = 0;
    for (const Ext &e : exts) {
        Put16(v, at, static_cast<uint32_t>(1 + e.data.size() + 2)); // "next size" field
        at += 2;
        v[at++] = e.type;
        if (e.type == 0x00)
            crc_at = at;
        std::memcpy(&v[at], e.data.data(), e.data.size());
        at += e.data.size();
    }
    Put16(v, at, 0);
    Put16(v, crc_at, ComputeCrc16(v.data(), v.size()));
    return v;
}

} // namespace brenvik::lzh
