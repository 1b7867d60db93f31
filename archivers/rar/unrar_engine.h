// The RAR reading engine (Unrar.so), called by unrar32.so.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {
// Extracts the members matching `patterns` (none or "*" = all) into baseDir.
// Returns 0 or a code from archivers/README.md; messages go to stderr and `output`.
int32_t UnrarEngineExtract(const char *archive, const char *baseDir, const char *const *patterns,
                           size_t patternCount, char *output, uint32_t outputSize);
// 1 when `archive` holds a RAR marker (any version, any volume of a set, or behind a
// self-extracting stub), else 0.
int32_t UnrarEngineCheck(const char *archive);
}
