/*
 * Keeps one table row per library and turns a library id plus wide-character text into a call by
 * name through the platform layer. CallMain and CallCheck look the row up with LibraryInfo,
 * convert the text to ANSI and pass the row's names on. IsDllFound only searches for a file and
 * does not consult the table.
 */
#include <brenvik/archiver_libraries.h>

#include <brenvik/platform.h>

#include <iterator>

namespace brenvik {

namespace {

constexpr ArchiverLibrary kLibraries[] = {
    {Library::Unlha32, "Unlha32", "Unlha", "UnlhaCheckArchive", true},
    {Library::Unzip32, "Unzip32", "UnZip", "UnZipCheckArchive", true},
    {Library::zip32j, "zip32j", "Zip", nullptr, false},
    {Library::cab32, "cab32", "Cab", "CabCheckArchive", true},
    {Library::tar32, "tar32", "Tar", "TarGetArchiveType", false},
    {Library::Bga32, "Bga32", "Bga", "BgaCheckArchive", true},
    {Library::UnGCA32, "UnGCA32", "UnGCA", "UnGCACheckArchive", true},
    {Library::Unarj32j, "Unarj32j", "Unarj", "UnarjCheckArchive", true},
    {Library::unrar32, "unrar32", "Unrar", "UnrarCheckArchive", true},
};

// LibraryInfo finds a row by its enumerator's value.
constexpr bool RowsInEnumOrder() {
    for (size_t i = 0; i < std::size(kLibraries); ++i)
        if (static_cast<size_t>(kLibraries[i].id) != i)
            return false;
    return true;
}
static_assert(RowsInEnumOrder(), "kLibraries must list the libraries in the order of Library");

constexpr uint32_t kSearchBuffer = 261;

} // namespace

// Indexes the table with no range check, so `id` must be one of the enumerators.
const ArchiverLibrary &LibraryInfo(Library id) {
    return kLibraries[static_cast<int>(id)];
}

bool IsDllFound(const std::wstring &FileName) {
    std::string buffer(kSearchBuffer, '\0');
    char *filePart = nullptr;
    std::string name = Os().ToAnsi(FileName);
    // A path too long for the buffer still gives a nonzero length, so the file counts as found.
    return Os().SearchPathA(nullptr, name.c_str(), nullptr, kSearchBuffer, buffer.data(),
                            &filePart) != 0;
}

int32_t CallMain(Library id, int32_t hWnd, const std::wstring &cmdLine) {
    const ArchiverLibrary &lib = LibraryInfo(id);
    std::string line = Os().ToAnsi(cmdLine);
    char output[1] = {'\0'};
    return Os().CallArchiver(lib.name, lib.mainEntry, hWnd, line.c_str(), output, 0);
}

// `id` must not be zip32j: its row has no check entry to call. The tar32 entry takes no mode and
// therefore needs the other call.
int32_t CallCheck(Library id, const std::wstring &FileName, int32_t mode) {
    const ArchiverLibrary &lib = LibraryInfo(id);
    std::string file = Os().ToAnsi(FileName);
    if (!lib.checkTakesMode)
        return Os().CallGetArchiveType(lib.name, lib.checkEntry, file.c_str());
    return Os().CallCheckArchive(lib.name, lib.checkEntry, file.c_str(), mode);
}

} // namespace brenvik
