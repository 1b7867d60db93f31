// The directory of an archive an update writes over, on any bytes: no crash, every member
// found lies in the file, and carrying them into a new archive stays within it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "archiver_kit.h"
#include "zip_old.h"
#include "zip_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int in = memfd_create("old", MFD_CLOEXEC), out = memfd_create("new", MFD_CLOEXEC);
    if (in < 0 || out < 0 || write(in, data, size) != static_cast<ssize_t>(size))
        abort();
    try {
        const zipw::OldArchive old = zipw::ReadOldArchive(in, size, "old.zip");
        zipw::ZipOut zip(out, "new.zip");
        std::vector<zipw::CentralEntry> entries;
        for (const zipw::OldMember &m : old.members) {
            if (m.localAt + m.headerLen + m.dataLen > size)
                abort();
            entries.push_back(zipw::CopyOldMember(in, m, zip, "old.zip"));
        }
        zipw::WriteDirectory(zip, entries, old.comment);
    } catch (const kit::KitError &) {
    }
    close(in);
    close(out);
    return 0;
}
