/*
 * Builds GZA/BZA records by hand, calls the loaded library and runs a separate Python decoder, so
 * that tests can compare what was packed with what each side reads. DeflateRecord and Bzip2Record
 * fill a RawRecord with compressed data and its true sizes; a test may then falsify fields before
 * EncodeRecord turns the record into bytes. Bga32 objects share one library, loaded when the first
 * of them is made.
 */
#include "bga_test_util.h"

#include <bzlib.h>
#include <zlib.h>

namespace brenvik::bga::testing {

namespace {
void Put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
} // namespace

// The checksum is the plain sum of the header bytes after it, names included and data left out. It
// is taken over the lengths and sizes as written, so a falsified field still gets a matching sum
// unless setChecksum is on. The fixed part is 28 bytes: 4 of checksum and 24 of fields.
std::string EncodeRecord(const RawRecord &r) {
    std::string body = r.method.substr(0, 4);
    body.resize(4, '\0');
    Put32(body, r.compressedSize);
    Put32(body, r.originalSize);
    Put16(body, r.date);
    Put16(body, r.time);
    body += static_cast<char>(r.attributes);
    body += static_cast<char>(r.headerType);
    Put16(body, r.compressed);
    Put16(body, r.folderLength >= 0 ? static_cast<uint32_t>(r.folderLength)
                                    : static_cast<uint32_t>(r.folder.size()));
    Put16(body, r.fileLength >= 0 ? static_cast<uint32_t>(r.fileLength)
                                  : static_cast<uint32_t>(r.file.size()));
    body += r.folder + r.file;
    uint32_t sum = 0;
    // Unsigned, because name bytes above 0x7F would be subtracted where char is signed.
    for (unsigned char c : body)
        sum += c;
    std::string out;
    Put32(out, r.setChecksum ? r.checksum : sum);
    return out + body + r.data;
}

RawRecord DeflateRecord(const std::string &folder, const std::string &file,
                        const std::string &content, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so that a single deflate call with Z_FINISH can end the stream.
    std::string out(deflateBound(&z, content.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    RawRecord r;
    r.folder = folder;
    r.file = file;
    r.data = out;
    r.compressedSize = static_cast<uint32_t>(out.size());
    r.originalSize = static_cast<uint32_t>(content.size());
    return r;
}

RawRecord Bzip2Record(const std::string &folder, const std::string &file,
                      const std::string &content) {
    // libbzip2 asks for 1% more than the input plus 600 bytes. n goes in as this room and comes
    // back as the length used.
    std::string out(content.size() + content.size() / 100 + 600, '\0');
    unsigned int n = static_cast<unsigned int>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char *>(content.data()),
                             static_cast<unsigned int>(content.size()), 9, 0, 0);
    out.resize(n);
    RawRecord r;
    r.method = std::string("BZ2\0", 4);
    r.folder = folder;
    r.file = file;
    r.data = out;
    r.compressedSize = n;
    r.originalSize = static_cast<uint32_t>(content.size());
    return r;
}

Bga32::Bga32()
    : lib_([]() -> const archtest::Library & {
          static const archtest::Library lib("Bga32.so");
          return lib;
      }()) {
    // Both entry points or none: a library without them fails here, not in the middle of a test.
    lib_.Symbol<archtest::Library::Main>("Bga");
    lib_.Symbol<archtest::Library::Check>("BgaCheckArchive");
}

int32_t Bga32::Run(const std::string &cmdline, std::string *output) {
    std::vector<char> buf(1 << 16, '\0');
    const int32_t r = lib_.Symbol<archtest::Library::Main>("Bga")(
        0, cmdline.c_str(), buf.data(), static_cast<uint32_t>(buf.size()));
    // Stops at the first zero byte; a buffer left untouched gives an empty string.
    if (output)
        *output = buf.data();
    return r;
}

int32_t Bga32::Check(const std::string &file) {
    return lib_.CheckArchive("BgaCheckArchive", file);
}

int Verify(const std::string &archive, std::string *lines, const std::string &out) {
    return RunTool("python3 " + Quote(BGA_VERIFY) + " " + Quote(archive) +
                       (out.empty() ? "" : " " + Quote(out)),
                   lines);
}

} // namespace brenvik::bga::testing
