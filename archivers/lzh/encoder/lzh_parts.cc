#include "lzh_parts.h"

#include "crc16.h"
#include "lzh_writer.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace brenvik::lzh {
namespace {

constexpr uint64_t kWindowBytes = 8192;
size_t ReadFully(int fd, uint8_t *buf, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, buf + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw InputError(errno, std::generic_category(), "reading a file to pack");
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace

std::vector<PartRange> SplitIntoParts(uint64_t file_size) {
    const uint64_t count = std::max<uint64_t>(1, file_size / kPartSize);
    std::vector<PartRange> parts(count);
    for (uint64_t i = 0; i < count; ++i)
        parts[i] = {i * kPartSize, i + 1 < count ? kPartSize : file_size - i * kPartSize};
    return parts;
}

CodedPart CodePart(int fd, PartRange range, bool last, const Lh5Options &options) {
    // The window before the part is coded first (the codes dropped) so that the part starts with
    // cost estimates: without them its first block takes short matches that do not pay, the
    // next block's estimates follow, and a 1 MiB part came out 3 % larger than in one stream.
    // A longer lead measured worse than the window alone.
    const uint64_t lead = std::min(range.offset, kWindowBytes);
    std::vector<uint8_t> input(lead + range.size);
    const size_t got = ReadFully(fd, input.data(), input.size(), range.offset - lead);
    CodedPart part;
    // Matches reach back into these bytes: they must be what the part before read.
    part.before.assign(input.begin(),
                       input.begin() + static_cast<ptrdiff_t>(std::min<size_t>(got, lead)));
    part.short_read = got < input.size();
    if (got < lead) {
        part.size = 0;
        return part;
    }
    part.size = got - lead;
    const uint8_t *data = input.data() + lead;
    part.crc = ComputeCrc16(data, part.size);
    part.end.assign(data + part.size - std::min<uint64_t>(part.size, kWindowBytes),
                    data + part.size);

    part.bytes.reserve(part.size + part.size / 64 + 64);
    Lh5Encoder encoder(
        [&](const uint8_t *p, size_t n) { part.bytes.insert(part.bytes.end(), p, p + n); },
        options);
    encoder.Prime(input.data(), lead);
    encoder.Write(data, part.size);
    part.tail = encoder.FinishPart(&part.tail_bits, last);
    return part;
}

} // namespace brenvik::lzh
