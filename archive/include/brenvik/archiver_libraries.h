// The nine archiver libraries and how the wrapper calls them.
#pragma once

#include <cstdint>
#include <string>

namespace brenvik {

enum class Library { Unlha32, Unzip32, zip32j, cab32, tar32, Bga32, UnGCA32, Unarj32j, unrar32 };

struct ArchiverLibrary {
    Library id;
    const char *name;       // as loaded
    const char *mainEntry;  // takes the parent window and a command line
    const char *checkEntry; // nullptr for zip32j
    bool checkTakesMode;    // false for TarGetArchiveType
};

const ArchiverLibrary &LibraryInfo(Library id);

// The presence test: whether the library search finds a file of that name.
bool IsDllFound(const std::wstring &FileName);

// The library's main entry point with an empty output text of size 0.
int32_t CallMain(Library id, int32_t hWnd, const std::wstring &cmdLine);
// The library's check entry point; `mode` is ignored for TarGetArchiveType.
int32_t CallCheck(Library id, const std::wstring &FileName, int32_t mode);

} // namespace brenvik
