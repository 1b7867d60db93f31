// The operating system behind the few calls the core makes. Functions that stand
// for a Windows API keep its name and meaning; each says which in one line.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace brenvik {

// Raised by the platform when the system refuses what the run needs (a library
// that cannot be loaded, a file that cannot be written or deleted, a text that
// the system code page cannot carry). It ends the run; the entry point reports it.
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr uint32_t kFileAttributeDirectory = 16;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

enum class BoxKind {
    Notice, // OK button alone, no icon
    Error,  // OK button alone, the error (stop) icon
};

// One push button of a modal picker window; geometry in twips (1/1440 inch).
struct PickerButton {
    std::wstring caption;
    int left = 0, top = 0, width = 0, height = 0;
    bool enabled = true;
};

struct PickerWindow {
    std::wstring caption;
    int clientWidth = 0, clientHeight = 0; // twips
    std::array<PickerButton, 14> buttons;
};

class Platform {
public:
    virtual ~Platform() = default;

    // The argument part of the process command line, paths quoted as a drop passes them.
    virtual std::wstring GetArgumentText() = 0;
    // The program's own name, the title of its notices.
    virtual std::wstring ProgramName() = 0;

    // Conversion to and from the system code page; ToAnsi throws PlatformError when
    // the text holds a character the code page cannot represent.
    virtual std::string ToAnsi(const std::wstring &text) = 0;
    virtual std::wstring FromAnsi(const std::string &text) = 0;

    // SearchPathA: finds a file along the library search; returns the path length
    // (or the size needed when lpBuffer is too small), 0 when not found.
    virtual uint32_t SearchPathA(const char *lpPath, const char *lpFileName,
                                 const char *lpExtension, uint32_t nBufferLength, char *lpBuffer,
                                 char **lpFilePart) = 0;
    // GetTempPathA: the temporary folder with a trailing separator; the length
    // copied, or the size needed (buffer untouched) when it does not fit.
    virtual uint32_t GetTempPathA(uint32_t nBufferLength, char *lpBuffer) = 0;
    // GetTempFileNameA: with uUnique 0, creates a new empty file <path><prefix>XXXX.tmp
    // that did not exist; returns the number used, 0 on failure (buffer untouched).
    virtual uint32_t GetTempFileNameA(const char *lpPathName, const char *lpPrefixString,
                                      uint32_t uUnique, char *lpTempFileName) = 0;
    // GetPrivateProfileStringA: one value of an INI file, the default when the file,
    // section or key is missing; returns the characters copied.
    virtual uint32_t GetPrivateProfileStringA(const char *lpAppName, const char *lpKeyName,
                                              const char *lpDefault, char *lpReturnedString,
                                              uint32_t nSize, const char *lpFileName) = 0;
    // PathRemoveExtensionA: writes a NUL over the dot that starts the last extension.
    virtual void PathRemoveExtensionA(char *pszPath) = 0;
    // PathUnquoteSpacesA: removes one pair of quotes enclosing the whole text.
    virtual void PathUnquoteSpacesA(char *lpsz) = 0;

    // GetFileAttributesA: the attribute word, kInvalidFileAttributes when unreadable.
    virtual uint32_t GetFileAttributesA(const char *path) = 0;
    // Kill: deletes a file; throws PlatformError when it is missing or cannot be removed.
    virtual void DeleteFileA(const char *path) = 0;
    // Open For Output / Print: replaces the file's content with these bytes; throws
    // PlatformError when the file cannot be opened, written or closed.
    virtual void WriteTextFile(const char *path, const std::string &bytes) = 0;

    // The archiver calling form. The library is loaded by its name (as in
    // "Unlha32") at its first call and stays loaded; a library or entry point that
    // cannot be loaded throws PlatformError.
    virtual int32_t CallArchiver(const char *library, const char *entry, int32_t hwnd,
                                 const char *cmdLine, char *output, uint32_t size) = 0;
    virtual int32_t CallCheckArchive(const char *library, const char *entry, const char *file,
                                     int32_t mode) = 0;
    virtual int32_t CallGetArchiveType(const char *library, const char *entry,
                                       const char *file) = 0;

    // A modal message box; returns when the user has closed it.
    virtual void MessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind) = 0;
    // The modal picker: the index of the clicked button, or -1 when the window was
    // closed without one.
    virtual int ShowPicker(const PickerWindow &window) = 0;
};

// The platform the core talks to; set once by the entry point or a test.
Platform &Os();
void SetPlatform(Platform *platform);

} // namespace brenvik
