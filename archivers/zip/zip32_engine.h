// The ZIP writing engine (ZIP32.so), called by zip32j.so's Zip.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

struct Zip32Job {
    const char *archive;        // final archive path, extension included
    const char *baseDir;        // folder the entries are relative to
    const char *const *entries; // selection entries (from the list file or the folder form)
    size_t entryCount;
    int level;     // deflate level 0-9 (0 = stored)
    int recursive; // -r: a bare folder entry brings everything below it
    char *output;  // messages, as the main entry point's output buffer
    uint32_t outputSize;
};

// Creates the archive, or updates it when it exists: its members stay, same-named ones are
// replaced. Atomic. Returns 0 or a code from archivers/README.md.
int32_t Zip32Pack(const struct Zip32Job *job);
}
