// The platform on Windows: the real functions, in their ANSI forms.
#pragma once

#include <brenvik/platform.h>

#include <map>
#include <string>

namespace brenvik {

class Win32Platform : public Platform {
public:
    // commandLine: the whole process command line (GetCommandLineW's text).
    explicit Win32Platform(std::wstring commandLine);
    ~Win32Platform() override;

    // Whether an error box has been shown during the run.
    bool ErrorShown() const { return errorShown_; }

    // The folders libraries are searched in, ';'-separated: the program's own folder, the
    // system folders, then PATH; never the current folder.
    std::string LibrarySearchPath() const;

    std::wstring GetArgumentText() override;
    std::wstring ProgramName() override;
    std::string ToAnsi(const std::wstring &text) override;
    std::wstring FromAnsi(const std::string &text) override;
    uint32_t SearchPathA(const char *lpPath, const char *lpFileName, const char *lpExtension,
                         uint32_t nBufferLength, char *lpBuffer, char **lpFilePart) override;
    uint32_t GetTempPathA(uint32_t nBufferLength, char *lpBuffer) override;
    uint32_t GetTempFileNameA(const char *lpPathName, const char *lpPrefixString, uint32_t uUnique,
                              char *lpTempFileName) override;
    uint32_t GetPrivateProfileStringA(const char *lpAppName, const char *lpKeyName,
                                      const char *lpDefault, char *lpReturnedString, uint32_t nSize,
                                      const char *lpFileName) override;
    void PathRemoveExtensionA(char *pszPath) override;
    void PathUnquoteSpacesA(char *lpsz) override;
    uint32_t GetFileAttributesA(const char *path) override;
    void DeleteFileA(const char *path) override;
    void WriteTextFile(const char *path, const std::string &bytes) override;
    int32_t CallArchiver(const char *library, const char *entry, int32_t hwnd, const char *cmdLine,
                         char *output, uint32_t size) override;
    int32_t CallCheckArchive(const char *library, const char *entry, const char *file,
                             int32_t mode) override;
    int32_t CallGetArchiveType(const char *library, const char *entry, const char *file) override;
    void MessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind) override;
    int ShowPicker(const PickerWindow &window) override;

private:
    void *Entry(const std::string &library, const std::string &entry);

    std::wstring arguments_;
    std::map<std::string, void *> modules_;
    std::map<std::string, void *> entries_;
    bool errorShown_ = false;
};

// What follows the program's own path and the blanks after it, as Windows hands it over.
std::wstring ArgumentPart(const std::wstring &commandLine);

// The Win32 windows.
void Win32MessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind);
int Win32ShowPicker(const PickerWindow &window);

} // namespace brenvik
