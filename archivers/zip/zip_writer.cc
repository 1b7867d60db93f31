/*
 * Writes the parts of a ZIP file through a buffer that can still be corrected after it has gone to
 * disk. For a new member, WriteLocalHeader comes first with blank CRC and sizes, then the caller
 * appends the data, then Complete patches the real values into the header and the central entry.
 * WriteDirectory comes last, turning the collected entries into the central directory and end
 * records and flushing the buffer. Offsets are counted from the first byte appended, so all output
 * has to pass through the one ZipOut.
 */
#include "zip_writer.h"

#include <algorithm>
#include <ctime>

#include "archiver_kit.h"

namespace zipw {

namespace {

constexpr size_t kBuffer = 1 << 20;
constexpr uint16_t kZip64Id = 0x0001;

// MS-DOS date and time (local time, 2-second steps); 1980-01-01 for anything earlier.
void DosTime(time_t t, uint16_t *time, uint16_t *date) {
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
        *time = 0;
        *date = (1 << 5) | 1;
        return;
    }
    // The year has 7 bits counted from 1980, hence the cap at 127 (2107). For 2024-05-17 13:45:30
    // the date is 44 << 9 | 5 << 5 | 17 = 0x58B1 and the time 13 << 11 | 45 << 5 | 15 = 0x6DAF.
    const int year = std::min(tm.tm_year - 80, 127);
    *time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    *date = static_cast<uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

bool HasNonAscii(const std::string &s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c & 0x80) != 0; });
}

} // namespace

// Walks the fields by their 4-byte heads (id, length) and copies those with another id. A length
// running past the end is cut to what is there, and a remainder under 4 bytes is dropped.
std::string WithoutField(const std::string &extra, uint16_t id) {
    std::string out;
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const size_t len = kit::Le16(extra, at + 2);
        const size_t end = std::min(extra.size(), at + 4 + len);
        if (kit::Le16(extra, at) != id)
            out.append(extra, at, end - at);
        at = end;
    }
    return out;
}

ZipOut::ZipOut(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    buffer_.reserve(kBuffer);
}

void ZipOut::WriteAll(const char *data, size_t size) {
    kit::WriteAll(fd_, data, size, path_);
    flushed_ += size;
}

void ZipOut::Append(const char *data, size_t size) {
    // offset_ counts everything appended, flushed_ what has been written out; the buffer holds the
    // difference. A piece of kBuffer or more goes straight out, and keeps its order because any
    // bytes waiting were flushed here first.
    if (buffer_.size() + size > kBuffer)
        Flush();
    offset_ += size;
    if (size >= kBuffer)
        WriteAll(data, size);
    else
        buffer_.append(data, size);
}

void ZipOut::Flush() {
    const std::string pending = std::move(buffer_);
    // A moved-from string has no guaranteed content or capacity, so both are set again.
    buffer_.clear();
    buffer_.reserve(kBuffer);
    WriteAll(pending.data(), pending.size());
}

// Overwrites bytes appended earlier, without moving the offset; the range must already have been
// appended. With 100 bytes flushed, a patch of 12 at 94 writes 6 to the file and puts the other 6
// at the start of the buffer.
void ZipOut::Patch(uint64_t at, const std::string &bytes) {
    // What is on disk already is written there; the rest is still in the buffer.
    size_t done = 0;
    if (at < flushed_) {
        done = static_cast<size_t>(std::min<uint64_t>(bytes.size(), flushed_ - at));
        kit::WriteAllAt(fd_, bytes.data(), done, at, path_);
    }
    if (done < bytes.size())
        buffer_.replace(static_cast<size_t>(at + done - flushed_), bytes.size() - done,
                        bytes.data() + done, bytes.size() - done);
}

// The returned entry still lacks CRC and sizes, and *headerAt is what Complete needs to find the
// header again.
CentralEntry WriteLocalHeader(ZipOut &out, const NewMember &m, uint64_t *headerAt) {
    uint16_t time, date;
    DosTime(m.st.st_mtime, &time, &date);
    const uint16_t flags = HasNonAscii(m.name) ? 0x0800 : 0;
    const uint16_t needed = m.zip64 ? 45 : 20;
    // Extended timestamp (modification, access, change) and the owner, as Unix zip tools read.
    std::string extra;
    Add16(extra, 0x5455);
    // 13 = one byte of flags + three 4-byte times; the owner field's 11 = version, then a length
    // byte and 4-byte id for user and group.
    Add16(extra, 13);
    extra.push_back(7);
    Add32(extra, static_cast<uint32_t>(m.st.st_mtime));
    Add32(extra, static_cast<uint32_t>(m.st.st_atime));
    Add32(extra, static_cast<uint32_t>(m.st.st_ctime));
    Add16(extra, 0x7875);
    Add16(extra, 11);
    extra.push_back(1);
    extra.push_back(4);
    Add32(extra, m.st.st_uid);
    extra.push_back(4);
    Add32(extra, m.st.st_gid);

    std::string h = "PK\3\4";
    Add16(h, needed);
    Add16(h, flags);
    Add16(h, m.method);
    Add16(h, time);
    Add16(h, date);
    Add32(h, 0);
    Add32(h, m.zip64 ? kMax32 : 0);
    Add32(h, m.zip64 ? kMax32 : 0);
    Add16(h, static_cast<uint32_t>(m.name.size()));
    // 20 is the ZIP64 field added below: a 4-byte head and two 8-byte sizes.
    Add16(h, static_cast<uint32_t>(extra.size() + (m.zip64 ? 20 : 0)));
    h += m.name;
    h += extra;
    if (m.zip64) {
        Add16(h, kZip64Id);
        Add16(h, 16);
        Add64(h, 0);
        Add64(h, 0);
    }
    *headerAt = out.offset();
    out.Append(h);

    CentralEntry e;
    e.fixed = "PK\1\2";
    Add16(e.fixed, 0x0314); // Unix, 2.0
    Add16(e.fixed, 20);
    Add16(e.fixed, flags);
    Add16(e.fixed, m.method);
    Add16(e.fixed, time);
    Add16(e.fixed, date);
    e.fixed.append(26, '\0'); // CRC, sizes, lengths, disk, internal attributes
    // The upper half of the external attributes holds the Unix mode: a plain file with 0644 gives
    // 0x81A40000.
    Put32(e.fixed, 38, static_cast<uint32_t>(m.st.st_mode) << 16);
    e.fixed.append(4, '\0');
    e.name = m.name;
    // Kept without the ZIP64 field: Complete uses this length to find that field, and
    // WriteDirectory builds its own.
    e.extra = extra;
    e.offset = *headerAt;
    return e;
}

void Complete(ZipOut &out, uint64_t headerAt, bool zip64, CentralEntry &entry, uint32_t crc,
              uint64_t compressed, uint64_t size) {
    std::string fields;
    Add32(fields, crc);
    if (!zip64) {
        Add32(fields, static_cast<uint32_t>(compressed));
        Add32(fields, static_cast<uint32_t>(size));
    }
    // The CRC is at byte 14, followed by the compressed and full sizes. For a ZIP64 member only
    // the CRC is patched here, so the size fields keep their kMax32 marks; the ZIP64 field takes
    // the full size first.
    out.Patch(headerAt + 14, fields);
    if (zip64) {
        std::string sizes;
        Add64(sizes, size);
        Add64(sizes, compressed);
        // The ZIP64 field is the last of the local header: 30 + name + other extras + 4.
        out.Patch(headerAt + 30 + entry.name.size() + entry.extra.size() + 4, sizes);
    }
    Put32(entry.fixed, 16, crc);
    entry.compressed = compressed;
    entry.size = size;
}

void WriteDirectory(ZipOut &out, const std::vector<CentralEntry> &entries,
                    const std::string &comment) {
    const uint64_t start = out.offset();
    for (const CentralEntry &e : entries) {
        std::string rec = e.fixed;
        std::string z64;
        // A value equal to kMax32 also goes into the ZIP64 field, since in the 32-bit field it
        // would be read as the mark. The order size, compressed, offset is fixed by the format.
        if (e.size >= kMax32)
            Add64(z64, e.size);
        if (e.compressed >= kMax32)
            Add64(z64, e.compressed);
        if (e.offset >= kMax32)
            Add64(z64, e.offset);
        Put32(rec, 20, static_cast<uint32_t>(std::min<uint64_t>(e.compressed, kMax32)));
        Put32(rec, 24, static_cast<uint32_t>(std::min<uint64_t>(e.size, kMax32)));
        Put32(rec, 42, static_cast<uint32_t>(std::min<uint64_t>(e.offset, kMax32)));
        // A copied member may bring a ZIP64 field with its old offset; it is dropped and rebuilt
        // only if a value needs it now.
        std::string extra = WithoutField(e.extra, kZip64Id);
        if (!z64.empty()) {
            std::string field;
            Add16(field, kZip64Id);
            Add16(field, static_cast<uint32_t>(z64.size()));
            extra = field + z64 + extra;
            // Raises the version needed to 45 for ZIP64, but leaves a higher one from a copied
            // member alone.
            Put16(rec, 6, std::max<uint32_t>(kit::Le16(rec, 6), 45));
        }
        Put16(rec, 28, static_cast<uint32_t>(e.name.size()));
        Put16(rec, 30, static_cast<uint32_t>(extra.size()));
        Put16(rec, 32, static_cast<uint32_t>(e.comment.size()));
        Put16(rec, 34, 0);
        out.Append(rec);
        out.Append(e.name);
        out.Append(extra);
        out.Append(e.comment);
    }
    const uint64_t size = out.offset() - start, count = entries.size();
    std::string end;
    if (count >= 0xFFFF || size >= kMax32 || start >= kMax32) {
        const uint64_t at = out.offset();
        end = "PK\6\6";
        // The record's length without its first 12 bytes (signature and this field): 56 - 12 = 44.
        Add64(end, 44);
        Add16(end, 0x032D);
        Add16(end, 45);
        Add32(end, 0);
        Add32(end, 0);
        Add64(end, count);
        Add64(end, count);
        Add64(end, size);
        Add64(end, start);
        end += "PK\6\7";
        Add32(end, 0);
        // The locator points to the record just built, whose place was noted before anything was
        // added to `end`.
        Add64(end, at);
        Add32(end, 1);
    }
    end += "PK\5\6";
    Add32(end, 0);
    Add16(end, static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFF)));
    Add16(end, static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFF)));
    Add32(end, static_cast<uint32_t>(std::min<uint64_t>(size, kMax32)));
    Add32(end, static_cast<uint32_t>(std::min<uint64_t>(start, kMax32)));
    Add16(end, static_cast<uint32_t>(comment.size()));
    end += comment;
    out.Append(end);
    // Without this the last bytes, end record included, could stay in the buffer.
    out.Flush();
}

} // namespace zipw
