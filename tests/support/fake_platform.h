// A scripted platform: which files exist, what each library answers, which
// choice the picker gets; every call the core makes is written to `log`.
#pragma once

#include <brenvik/platform.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brenvik::fake {

class FakePlatform : public Platform {
public:
    FakePlatform();
    ~FakePlatform() override;

    // Script.
    std::wstring argumentText;
    std::set<std::string> libraryFiles;         // found by SearchPathA, any case
    std::map<std::string, int32_t> checks;      // "Library|file" -> check result
    std::map<std::string, int32_t> results;     // library -> main entry result
    std::set<std::string> folders, files;       // paths with their attributes
    std::map<std::string, uint32_t> attributes; // explicit attribute words
    std::string tempPath = "/tmp/";
    std::map<std::string, std::string> profile; // "file|section|key" -> value
    int pickerChoice = 8;
    std::function<void()> onMain; // runs inside each main-entry call

    // Record.
    std::vector<std::string> log;
    std::map<std::string, std::string> written; // list files as they were written
    std::set<std::string> existing;             // temporary files now on "disk"
    PickerWindow shownPicker;

    std::vector<std::string> Calls(const std::string &prefix) const;

    std::wstring GetArgumentText() override;
    std::wstring ProgramName() override { return L"brenvik"; }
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
    int tempCounter_ = 0;
};

// Narrow UTF-8 for assertions.
std::string Utf8(const std::wstring &text);

// The tests write paths with '/'; on Windows the core takes and gives them with '\\'.
// Sys turns a test path into the system's form, Tst back (both do nothing on Linux).
std::wstring Sys(std::wstring path);
std::wstring Tst(std::wstring path);

} // namespace brenvik::fake
