/*
 * Turns a record header into little-endian bytes and back, and converts the DOS times it carries.
 * Body feeds both EncodeHeader and ComputeChecksum, so the written sum and a recomputed one cover
 * the same bytes. On reading, DecodeFixedHeader returns the name lengths, and the caller must set
 * both names before ComputeChecksum gives a sum comparable with the stored one.
 */
#include "bga_record.h"

#include "kit_le.h"

#include <cstring>
#include <ctime>

namespace brenvik::bga {
namespace {

void Put16(std::string &out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void Put32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The header without its checksum field.
std::string Body(const RecordHeader &h) {
    std::string out;
    out.reserve(h.Size());
    // The count of 4 takes in the NUL that ends the BZ2 tag; appended as a C string it would be 3
    // bytes and shift every later field.
    out.append(MethodTag(h.method), 4);
    Put32(out, h.compressedSize);
    Put32(out, h.originalSize);
    Put16(out, h.dosDate);
    Put16(out, h.dosTime);
    out += static_cast<char>(h.attributes);
    out += static_cast<char>(h.headerType);
    Put16(out, h.compressed);
    Put16(out, static_cast<uint16_t>(h.folder.size()));
    Put16(out, static_cast<uint16_t>(h.file.size()));
    out += h.folder;
    out += h.file;
    return out;
}

} // namespace

const char *MethodTag(Method m) {
    return m == Method::kGzip ? "GZIP" : "BZ2\0";
}

bool ParseMethodTag(const unsigned char *p, Method *m) {
    if (std::memcmp(p, "GZIP", 4) == 0) {
        *m = Method::kGzip;
        return true;
    }
    if (std::memcmp(p, "BZ2\0", 4) == 0) {
        *m = Method::kBzip2;
        return true;
    }
    return false;
}

uint32_t ByteSum(const unsigned char *p, size_t n, uint32_t start) {
    uint32_t sum = start;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

uint32_t ComputeChecksum(const RecordHeader &h) {
    const std::string body = Body(h);
    return ByteSum(reinterpret_cast<const unsigned char *>(body.data()), body.size());
}

std::string EncodeHeader(const RecordHeader &h) {
    const std::string body = Body(h);
    std::string out;
    out.reserve(body.size() + 4);
    Put32(out, ByteSum(reinterpret_cast<const unsigned char *>(body.data()), body.size()));
    return out + body;
}

bool DecodeFixedHeader(const unsigned char *p, RecordHeader *h, uint16_t *folderLen,
                       uint16_t *fileLen) {
    // The tag is tested first, so an unknown one leaves *h and both lengths untouched.
    if (!ParseMethodTag(p + 4, &h->method))
        return false;
    h->checksum = kit::Le32(p);
    h->compressedSize = kit::Le32(p + 8);
    h->originalSize = kit::Le32(p + 12);
    h->dosDate = static_cast<uint16_t>(kit::Le16(p + 16));
    h->dosTime = static_cast<uint16_t>(kit::Le16(p + 18));
    h->attributes = p[20];
    h->headerType = p[21];
    h->compressed = static_cast<uint16_t>(kit::Le16(p + 22));
    *folderLen = static_cast<uint16_t>(kit::Le16(p + 24));
    *fileLen = static_cast<uint16_t>(kit::Le16(p + 26));
    return true;
}

// 15 March 2024, 13:45:30 gives date (44 << 9) | (3 << 5) | 15 = 0x586F and time (13 << 11) | (45
// << 5) | 15 = 0x6DAF. Seconds are halved to fit 5 bits, so odd ones round down.
void ToDosTime(int64_t t, uint16_t *date, uint16_t *time) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr || tm.tm_year < 80) {
        // DOS time starts in 1980: earlier files get its first day.
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    // Seven bits hold the years since 1980, so later times get the last moment of 2107, 23:59:58
    // on 31 December.
    if (tm.tm_year > 207) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

bool FromDosTime(uint16_t date, uint16_t time, int64_t *t) {
    const int day = date & 0x1F, month = (date >> 5) & 0x0F, year = (date >> 9) + 1980;
    const int sec = (time & 0x1F) * 2, min = (time >> 5) & 0x3F, hour = time >> 11;
    if (day < 1 || month < 1 || month > 12 || hour > 23 || min > 59 || sec > 59)
        return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // -1 lets mktime work out whether daylight time applies; 0 would claim standard time and shift
    // summer times.
    tm.tm_isdst = -1;
    const std::time_t r = mktime(&tm);
    // No real result is -1 here, since the dates start in 1980.
    if (r == static_cast<std::time_t>(-1))
        return false;
    *t = r;
    return true;
}

} // namespace brenvik::bga
