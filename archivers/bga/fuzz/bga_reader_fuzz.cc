// libFuzzer target for the record reader: any bytes as an archive, walked
// both ways (the header walk used by listing and update, and the member
// reader used by extraction), every member's data decoded and its name put through the
// kit's name rules. The reader that decodes ahead on workers must then find the same members,
// the same bytes and damage in the same members as the one that reads one by one.
#include "bga_parallel_reader.h"
#include "bga_reader.h"
#include "kit_entry.h"
#include "tests/fuzz/name_rules.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace brenvik::bga;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = memfd_create("bga-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    (void)CheckFirstRecord(fd);
    try {
        Source src(fd);
        (void)ReadAllRecords(src, "fuzz");
    } catch (const kit::KitError &) {
    }
    // Each member as read: its name, its bytes or that they were damaged; "!" ends a walk
    // that stopped on a header.
    auto walk = [&](kit::MemberReader &reader, bool *complete) {
        std::vector<std::string> seen;
        std::vector<char> buf(64 * 1024);
        // Declared sizes reach 4 GiB: a bound on the bytes decoded per input keeps each
        // run short.
        uint64_t budget = 64u << 20;
        *complete = true;
        try {
            kit::Member m;
            for (int members = 0; members < 10000 && reader.Next(m); ++members) {
                kitfuzz::CheckNameRules(m);
                std::string got = m.name + "|" + m.problemText + "|", bytes;
                try {
                    size_t n;
                    while ((n = reader.Read(buf.data(), buf.size())) > 0) {
                        bytes.append(buf.data(), n);
                        budget -= n < budget ? n : budget;
                        if (budget == 0) {
                            *complete = false;
                            return seen;
                        }
                    }
                    got += bytes;
                } catch (const kit::KitError &) {
                    got += "damaged"; // what came before the damage was found may differ
                }
                seen.push_back(std::move(got));
            }
        } catch (const kit::KitError &) {
            seen.push_back("!");
        }
        return seen;
    };
    bool serialComplete = false, parallelComplete = false;
    std::vector<std::string> serial, parallel;
    try {
        BgaReader reader(fd, "fuzz");
        serial = walk(reader, &serialComplete);
    } catch (const kit::KitError &) {
        serial = {"!"};
    }
    try {
        Source src(fd);
        ParallelBgaReader reader(fd, "fuzz", 0, src.size(), 2);
        parallel = walk(reader, &parallelComplete);
    } catch (const kit::KitError &) {
        parallel = {"!"};
    }
    if (serialComplete && parallelComplete && serial != parallel)
        abort(); // the two readers disagree on these bytes
    close(fd);
    return 0;
}
