// The command-line parser and the member selection on any text: no crash, and what it accepts
// keeps its promises (a base folder ends in '/', paths hold no control character or quote).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit_cmdline.h"
#include "kit_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos || text.find('@') != std::string::npos)
        return 0; // a C string, and no list files to read
    try {
        kit::CommandLine cmd = kit::ParseCommandLine(text.c_str());
        if (cmd.hasBaseDir && !cmd.baseDir.empty() && cmd.baseDir.back() != '/')
            abort();
        for (const std::string *p : {&cmd.archive, &cmd.baseDir})
            for (unsigned char c : *p)
                if (c < 0x20 || c == 0x7F || c == '"')
                    abort();
        kit::MemberFilter filter(kit::ExtractionPatterns(cmd));
        filter.Selects("a/b c.txt");
    } catch (const kit::KitError &) {
    }
    return 0;
}
