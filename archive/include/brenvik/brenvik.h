// Brenvik: the one object through which a client drives the archiver libraries.
#pragma once

#include <cstdint>
#include <string>

namespace brenvik {

class Brenvik {
public:
    std::wstring INIFilePath() const;
    void INIFilePath(const std::wstring &tINIFilePath);
    int32_t hWnd() const;
    void hWnd(const int32_t &thWnd);

    // Unpacks ArcFile into BaseDir, limited to the members SelectFileName names.
    int32_t MeltArchiver(std::wstring &ArcFile, std::wstring &BaseDir,
                         const std::wstring &SelectFileName = L"*");
    // Builds one archive in the format Mode names; the folder form replaces BaseDir.
    int32_t CompArchiver(std::wstring &BaseDir, std::wstring &FilesName, int32_t &Mode,
                         std::wstring ArcFileName = std::wstring());
    // The archive type code of the file, 0 when no present library takes it.
    int32_t ArcCheck(std::wstring &FileName);

private:
    friend struct BrenvikInternals; // the tests reach the work files through it

    static std::wstring MakeListFile(std::wstring &FilesName);
    static std::wstring GetTempName();
    static std::wstring GetTempDir();
    int32_t ProbeArchive(std::wstring &FileName);

    std::wstring INIFilePath_;
    int32_t hWnd_ = 0;
};

// The error box for a library's failure code.
void ShowErrorBox(int32_t code);
// "失敗しました。Error Code:0x" and the code in upper-case hexadecimal.
std::wstring ErrorBoxText(int32_t code);

} // namespace brenvik
