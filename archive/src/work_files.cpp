/*
 * Creates the temporary list file that carries a selection of several entries to a library.
 * MakeListFile gets a fresh name from GetTempName, which builds it in the folder from GetTempDir,
 * and leaves deleting the file to its caller.
 */
#include <brenvik/brenvik.h>
#include <brenvik/platform.h>
#include <brenvik/text_functions.h>

namespace brenvik {

std::wstring Brenvik::GetTempDir() {
    std::string buffer(256, '\0');
    Os().GetTempPathA(256, buffer.data());
    std::wstring dir = CutAtNull(Os().FromAnsi(buffer));
    // Windows would fall back to the root of the drive; a user's file list does not
    // belong there.
    if (dir.empty())
        throw PlatformError("cannot tell the temporary folder: the system gave none that fits "
                            "in 255 characters (see TMPDIR)");
    return dir;
}

std::wstring Brenvik::GetTempName() {
    std::string buffer(512, '\0');
    std::string folder = Os().ToAnsi(AddBackslash(GetTempDir()));
    // The number 0 makes Windows pick an unused name and create the file. If the buffer stays
    // untouched, the name comes out empty and MakeListFile throws.
    Os().GetTempFileNameA(folder.c_str(), "0", 0, buffer.data());
    return CutAtNull(Os().FromAnsi(buffer));
}

std::wstring Brenvik::MakeListFile(std::wstring &FilesName) {
    std::wstring path = GetTempName();
    if (path.empty())
        throw PlatformError("cannot create a list file in the temporary folder " +
                            Os().ToAnsi(GetTempDir()));
    Os().WriteTextFile(Os().ToAnsi(path).c_str(), Os().ToAnsi(FilesName) + "\r\n");
    return path;
}

} // namespace brenvik
