/*
 * Carries out the core's platform calls on Linux, mostly by handing them to the free functions in
 * the posix namespace. Archiver calls go through entry points looked up by name, and boxes and
 * pickers go to one shared Ui. Making and deleting temporary files also updates the interrupt
 * handler's slots, with signals held meanwhile. An error box leaves a flag that main turns into
 * the exit status.
 */
#include "posix_platform.h"

#include "interrupt.h"
#include "posix_functions.h"

#include <ui.h>

#include <climits>
#include <unistd.h>

namespace brenvik {

using MainEntry = int32_t (*)(int32_t, const char *, char *, uint32_t);
using CheckEntry = int32_t (*)(const char *, int32_t);
using TypeEntry = int32_t (*)(const char *);

PosixPlatform::PosixPlatform(int argc, char **argv, const std::string &exeDir, UiFactory makeUi)
    : arguments_(posix::JoinArguments(argc, argv)), exeDir_(exeDir), libraries_(exeDir),
      makeUi_(std::move(makeUi)) {}

// Here makeUi_ stays empty, so ui must not be null: TheUi would otherwise call an empty
// std::function, which throws.
PosixPlatform::PosixPlatform(int argc, char **argv, const std::string &exeDir,
                             std::unique_ptr<Ui> ui)
    : arguments_(posix::JoinArguments(argc, argv)), exeDir_(exeDir), libraries_(exeDir),
      ui_(std::move(ui)) {}

Ui &PosixPlatform::TheUi() {
    if (!ui_)
        ui_ = makeUi_();
    return *ui_;
}

// Defaulted here rather than in the header, where Ui is only declared: unique_ptr needs the
// complete type to delete it.
PosixPlatform::~PosixPlatform() = default;

std::string PosixPlatform::ExecutableFolder() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw PlatformError("cannot tell where the program lies: /proc/self/exe is unreadable");
    std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

std::wstring PosixPlatform::GetArgumentText() {
    return arguments_;
}
std::wstring PosixPlatform::ProgramName() {
    return L"brenvik";
}
std::string PosixPlatform::ToAnsi(const std::wstring &text) {
    return posix::ToAnsi(text);
}
std::wstring PosixPlatform::FromAnsi(const std::string &text) {
    return posix::FromAnsi(text);
}

uint32_t PosixPlatform::SearchPathA(const char *lpPath, const char *lpFileName,
                                    const char *lpExtension, uint32_t nBufferLength, char *lpBuffer,
                                    char **lpFilePart) {
    // A null lpPath searches the program folders from exeDir_. If "/usr/bin/a.so" (13 characters)
    // is found, a buffer of 13 gets nothing and 14 is returned; a buffer of 14 is filled and 13 is
    // returned.
    return posix::SearchPathA(exeDir_, lpPath, lpFileName, lpExtension, nBufferLength, lpBuffer,
                              lpFilePart);
}

uint32_t PosixPlatform::GetTempPathA(uint32_t nBufferLength, char *lpBuffer) {
    return posix::GetTempPathA(nBufferLength, lpBuffer);
}

uint32_t PosixPlatform::GetTempFileNameA(const char *lpPathName, const char *lpPrefixString,
                                         uint32_t uUnique, char *lpTempFileName) {
    // Held until return, so a signal arriving between the file's creation and its recording waits,
    // and the handler then finds the path in its slot.
    posix::InterruptsHeld held;
    uint32_t n = posix::GetTempFileNameA(lpPathName, lpPrefixString, uUnique, lpTempFileName);
    if (n != 0 && uUnique == 0) // a file was made
        posix::TemporaryFileMade(lpTempFileName);
    return n;
}

uint32_t PosixPlatform::GetPrivateProfileStringA(const char *lpAppName, const char *lpKeyName,
                                                 const char *lpDefault, char *lpReturnedString,
                                                 uint32_t nSize, const char *lpFileName) {
    return posix::GetPrivateProfileStringA(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize,
                                           lpFileName);
}

// "/a.b/c.tar.gz" becomes "/a.b/c.tar", while "/a.b/.rc" stays as it is.
void PosixPlatform::PathRemoveExtensionA(char *pszPath) {
    posix::PathRemoveExtensionA(pszPath);
}
void PosixPlatform::PathUnquoteSpacesA(char *lpsz) {
    posix::PathUnquoteSpacesA(lpsz);
}
uint32_t PosixPlatform::GetFileAttributesA(const char *path) {
    return posix::GetFileAttributesA(path);
}
void PosixPlatform::DeleteFileA(const char *path) {
    posix::InterruptsHeld held;
    posix::DeleteFileA(path);
    // Slots are matched by exact text, so path must be spelled as GetTempFileNameA gave it; a path
    // in no slot changes nothing.
    posix::TemporaryFileGone(path);
}
void PosixPlatform::WriteTextFile(const char *path, const std::string &bytes) {
    posix::WriteTextFile(path, bytes);
}

int32_t PosixPlatform::CallArchiver(const char *library, const char *entry, int32_t hwnd,
                                    const char *cmdLine, char *output, uint32_t size) {
    // Entry throws PlatformError before anything is called if the library cannot be had. The cast
    // is unchecked: the entry's real signature must match MainEntry.
    auto fn = reinterpret_cast<MainEntry>(libraries_.Entry(library, entry));
    return fn(hwnd, cmdLine, output, size);
}

int32_t PosixPlatform::CallCheckArchive(const char *library, const char *entry, const char *file,
                                        int32_t mode) {
    auto fn = reinterpret_cast<CheckEntry>(libraries_.Entry(library, entry));
    return fn(file, mode);
}

int32_t PosixPlatform::CallGetArchiveType(const char *library, const char *entry,
                                          const char *file) {
    auto fn = reinterpret_cast<TypeEntry>(libraries_.Entry(library, entry));
    return fn(file);
}

void PosixPlatform::MessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind) {
    // Set before the box is shown and never cleared, so later boxes of other kinds leave the exit
    // status at 1.
    if (kind == BoxKind::Error)
        errorShown_ = true;
    TheUi().MessageBox(text, title, kind);
}

int PosixPlatform::ShowPicker(const PickerWindow &window) {
    return TheUi().ShowPicker(window);
}

} // namespace brenvik
