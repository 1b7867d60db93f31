/*
 * Collects member names from an LZH archive's headers as evidence, without unpacking data, and
 * tells whether the archive looks made on a DOS or Windows host. LzhNameEvidence steps from header
 * to header by the sizes they state, handles header levels 0 to 3, and lets ReadExtensions fill in
 * names kept in extended headers. Damage ends the walk quietly: what was gathered before it is
 * still returned.
 */
#include "kit_lzh_names.h"

#include <cstring>

#include "kit_le.h"

namespace kit {

namespace {

// Host ids that count towards windowsHost; any other id counts against it.
bool FromDos(char os) {
    return os == 'M' || os == 'w' || os == 'W' || os == '2';
}

// A member header's name parts and markers.
struct HeaderNames {
    std::string file, folder;
    bool marked = false;
};

// Extended headers from `at` to `end` (each: size, id, data; the size counts all three, in
// 2 bytes, or 4 in level 3); `next` is the size of the first. False when one is damaged.
bool ReadExtensions(const ReadAtFn &readAt, uint64_t at, uint64_t end, uint64_t next, int sizeBytes,
                    HeaderNames *h) {
    while (next != 0) {
        // A size has to cover at least the id and the next size field, so `at` moves forward each
        // round and the loop ends. Comparing with end - at avoids overflow and relies on at <=
        // end.
        if (next < 1 + static_cast<uint64_t>(sizeBytes) || next > end - at)
            return false;
        // A name is at most what a level-2 header can hold; longer fields are skipped unread.
        const uint64_t want = std::min<uint64_t>(next, 0x10000 + 8);
        const std::string ext = readAt(at, static_cast<size_t>(want));
        if (ext.size() != want)
            return false;
        const unsigned id = static_cast<unsigned char>(ext[0]);
        // `at` points at the id, and the last sizeBytes bytes hold the next header's size. With
        // next = 8 and 2-byte sizes: 1 byte of id, 5 of data, 2 of next size.
        const std::string data = ext.substr(1, static_cast<size_t>(want - 1 - sizeBytes));
        if (id == 0x01)
            h->file = data;
        else if (id == 0x02)
            h->folder = data;
        else if (id == 0x44 || id == 0x46)
            h->marked = true;
        // Just the front of an oversized header was read, so the next size is fetched from its
        // real end. A name that long is treated as damage.
        if (want != next) {
            if (id == 0x01 || id == 0x02)
                return false;
            const std::string tail = readAt(at + next - sizeBytes, sizeBytes);
            if (tail.size() != static_cast<size_t>(sizeBytes))
                return false;
            at += next;
            next = LeN(tail, 0, sizeBytes);
        } else {
            at += next;
            next = LeN(ext, static_cast<size_t>(want) - sizeBytes, sizeBytes);
        }
    }
    return true;
}

} // namespace

NameEvidence LzhNameEvidence(const ReadAtFn &readAt, uint64_t size, bool *isLzh) {
    NameEvidence ev;
    *isLzh = false;
    size_t dos = 0, others = 0;
    uint64_t at = 0;
    while (at < size && !ev.Full()) {
        // 28 bytes reach the end of level 3's length field at 24; levels 0 and 1 need just the
        // first 22, so a shorter read is not yet an error.
        const std::string b = readAt(at, 28);
        if (b.empty() || b[0] == 0)
            break; // the end mark
        if (b.size() < 22 || std::memcmp(b.data() + 2, "-l", 2) != 0 || b[6] != '-')
            break;
        const uint64_t packed = Le32(b, 7);
        const unsigned level = static_cast<unsigned char>(b[20]);
        HeaderNames h;
        uint64_t memberSize;
        char os = 'M';
        if (level == 0 || level == 1) {
            // The first byte leaves out itself and the byte after it, hence the 2.
            const uint64_t headerLen = 2 + static_cast<unsigned char>(b[0]);
            const size_t nameLen = static_cast<unsigned char>(b[21]);
            const std::string head = readAt(at, static_cast<size_t>(headerLen));
            if (head.size() != headerLen || 22 + nameLen + 2 > headerLen)
                break;
            h.file = head.substr(22, nameLen);
            memberSize = headerLen + packed;
            if (level == 1) {
                // Two bytes, the host id and a 2-byte next size follow the name. With a 10-byte
                // name, the id is at 34 and the size at 35, so the header needs at least 37 bytes.
                if (22 + nameLen + 5 > headerLen)
                    break;
                os = head[22 + nameLen + 2];
                // Level 1's extended headers follow the base header; its skip size counts them.
                if (!ReadExtensions(readAt, at + headerLen, std::min(size, at + memberSize),
                                    Le16(head, headerLen - 2), 2, &h))
                    break;
            }
        } else if (level == 2 || level == 3) {
            if (b.size() < 28)
                break;
            os = b[23];
            const int sizeBytes = level == 2 ? 2 : 4;
            const uint64_t headerLen = level == 2 ? Le16(b, 0) : Le32(b, 24);
            // Offset of the first extended header's id; its size field lies just before it, at 24
            // in level 2 and at 28 in level 3.
            const uint64_t first = level == 2 ? 26 : 32;
            if (headerLen < first || headerLen > size - at)
                break;
            const std::string nextField = readAt(at + first - sizeBytes, sizeBytes);
            if (nextField.size() != static_cast<size_t>(sizeBytes) ||
                !ReadExtensions(readAt, at + first, at + headerLen, LeN(nextField, 0, sizeBytes),
                                sizeBytes, &h))
                break;
            // Here headerLen already includes the extended headers, whereas in level 1 `packed`
            // does.
            memberSize = headerLen + packed;
        } else {
            break;
        }
        *isLzh = true;
        if (!h.marked) {
            // Folder parts are separated by byte 0xFF, so "a", 0xFF, "b" with file "c" becomes
            // a\b\c.
            std::string name = h.folder;
            for (char &c : name)
                if (c == '\xFF')
                    c = '\\';
            if (!name.empty() && name.back() != '\\')
                name += '\\';
            const size_t before = ev.names.size();
            ev.Add(name + h.file);
            // The host is counted only if Add made the list grow. Level 0 headers have no host id
            // read and count as DOS.
            if (ev.names.size() != before)
                ++(level == 0 || FromDos(os) ? dos : others);
        }
        // Keeps `at` within the file. A last member whose data is cut off has already given its
        // name by now.
        if (memberSize == 0 || memberSize > size - at)
            break;
        at += memberSize;
    }
    // One name from another host is enough to make this false, and so is having no names at all.
    ev.windowsHost = dos > 0 && others == 0;
    return ev;
}

} // namespace kit
