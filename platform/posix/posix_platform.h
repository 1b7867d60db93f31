// The platform on Linux.
#pragma once

#include "libraries.h"

#include <brenvik/platform.h>

#include <functional>
#include <memory>

namespace brenvik {

class Ui;

class PosixPlatform : public Platform {
public:
    using UiFactory = std::function<std::unique_ptr<Ui>()>;

    // exeDir: the folder the libraries are searched from (the running program's).
    // The windows are made at the first box or picker: a run that shows none never
    // pays for opening the display.
    PosixPlatform(int argc, char **argv, const std::string &exeDir, UiFactory makeUi);
    PosixPlatform(int argc, char **argv, const std::string &exeDir, std::unique_ptr<Ui> ui);
    ~PosixPlatform() override;

    // The folder of the running executable.
    static std::string ExecutableFolder();

    // Whether an error box has been shown during the run.
    bool ErrorShown() const { return errorShown_; }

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
    std::wstring arguments_;
    std::string exeDir_;
    posix::Libraries libraries_;
    Ui &TheUi();

    UiFactory makeUi_;
    std::unique_ptr<Ui> ui_;
    bool errorShown_ = false;
};

} // namespace brenvik
