// The unmarked names of a ZIP's central directory and of LZH headers, gathered on any bytes:
// no crash, no read outside the file, only names beyond ASCII kept, within the evidence's
// bound, and judged and decoded without fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit_lzh_names.h"
#include "kit_zip_names.h"

namespace {

void Check(const kit::NameEvidence &ev) {
    if (ev.bytes > kit::NameEvidence::kMaxBytes + 0x20000)
        abort();
    for (const std::string &name : ev.names) {
        bool beyondAscii = false;
        for (char c : name)
            beyondAscii = beyondAscii || (c & 0x80) != 0;
        if (!beyondAscii)
            abort();
    }
    const kit::NameCharset charset = kit::JudgeNames(ev);
    for (const std::string &name : ev.names)
        if (auto text = kit::DecodeName(name, charset))
            kit::SplitAtBackslashes(*text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file(reinterpret_cast<const char *>(data), size);
    const kit::ReadAtFn readAt = [&](uint64_t at, size_t n) {
        if (at > file.size())
            abort();
        return file.substr(static_cast<size_t>(at), n);
    };
    Check(kit::ZipNameEvidence(readAt, file.size()));
    bool isLzh = false;
    Check(kit::LzhNameEvidence(readAt, file.size(), &isLzh));
    return 0;
}
