#include "fake_platform.h"

#include "posix_functions.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace brenvik::fake {

FakePlatform::FakePlatform() {
    SetPlatform(this);
}
FakePlatform::~FakePlatform() {
    SetPlatform(nullptr);
}

std::string Utf8(const std::wstring &text) {
    return posix::ToAnsi(text);
}

std::vector<std::string> FakePlatform::Calls(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const std::string &line : log)
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

// The tests run in a UTF-8 locale or pure ASCII; the real codec is exact for both.
std::string FakePlatform::ToAnsi(const std::wstring &text) {
    return posix::ToAnsi(text);
}
std::wstring FakePlatform::FromAnsi(const std::string &text) {
    return posix::FromAnsi(text);
}

uint32_t FakePlatform::SearchPathA(const char *lpPath, const char *lpFileName, const char *,
                                   uint32_t nBufferLength, char *lpBuffer, char **) {
    log.push_back(
        std::string("search ") + lpFileName + (lpPath ? " path" : "") + " " +
        std::to_string(nBufferLength) +
        (lpBuffer && std::string(lpBuffer, nBufferLength) == std::string(nBufferLength, '\0')
             ? " zeroed"
             : " dirty"));
    for (const std::string &name : libraryFiles)
        if (strcasecmp(name.c_str(), lpFileName) == 0) {
            std::string path = "/opt/lib/" + name;
            if (path.size() + 1 > nBufferLength)
                return static_cast<uint32_t>(path.size() + 1);
            memcpy(lpBuffer, path.c_str(), path.size() + 1);
            return static_cast<uint32_t>(path.size());
        }
    return 0;
}

uint32_t FakePlatform::GetTempPathA(uint32_t nBufferLength, char *lpBuffer) {
    log.push_back("temppath " + std::to_string(nBufferLength));
    if (tempPath.size() + 1 > nBufferLength)
        return static_cast<uint32_t>(tempPath.size() + 1);
    memcpy(lpBuffer, tempPath.c_str(), tempPath.size() + 1);
    return static_cast<uint32_t>(tempPath.size());
}

uint32_t FakePlatform::GetTempFileNameA(const char *lpPathName, const char *lpPrefixString,
                                        uint32_t uUnique, char *lpTempFileName) {
    log.push_back(std::string("tempname ") + lpPathName + " " + lpPrefixString + " " +
                  std::to_string(uUnique));
    char name[64];
    snprintf(name, sizeof name, "%s%04X.tmp", lpPrefixString, ++tempCounter_);
    std::string path = std::string(lpPathName) + name;
    memcpy(lpTempFileName, path.c_str(), path.size() + 1);
    existing.insert(path);
    return static_cast<uint32_t>(tempCounter_);
}

uint32_t FakePlatform::GetPrivateProfileStringA(const char *lpAppName, const char *lpKeyName,
                                                const char *lpDefault, char *lpReturnedString,
                                                uint32_t nSize, const char *lpFileName) {
    log.push_back(std::string("profile ") + lpAppName + " " + lpKeyName + " " + lpDefault + " " +
                  std::to_string(nSize) + " " + lpFileName);
    std::string value = lpDefault;
    if (auto it = profile.find(std::string(lpFileName) + "|" + lpAppName + "|" + lpKeyName);
        it != profile.end())
        value = it->second;
    size_t n = std::min<size_t>(value.size(), nSize - 1);
    memcpy(lpReturnedString, value.data(), n);
    lpReturnedString[n] = '\0';
    return static_cast<uint32_t>(n);
}

void FakePlatform::PathRemoveExtensionA(char *pszPath) {
    posix::PathRemoveExtensionA(pszPath);
}
void FakePlatform::PathUnquoteSpacesA(char *lpsz) {
    posix::PathUnquoteSpacesA(lpsz);
}

uint32_t FakePlatform::GetFileAttributesA(const char *path) {
    log.push_back(std::string("attributes ") + path);
    if (auto it = attributes.find(path); it != attributes.end())
        return it->second;
    if (folders.count(path))
        return kFileAttributeDirectory;
    if (files.count(path))
        return 32;
    return kInvalidFileAttributes;
}

void FakePlatform::DeleteFileA(const char *path) {
    log.push_back(std::string("delete ") + path);
    if (!existing.erase(path) && !files.erase(path))
        throw PlatformError(std::string("cannot delete the file \"") + path +
                            "\": No such file or directory");
}

void FakePlatform::WriteTextFile(const char *path, const std::string &bytes) {
    log.push_back(std::string("write ") + path);
    if (!existing.count(path))
        throw PlatformError(std::string("cannot create the file \"") + path + "\"");
    written[path] = bytes;
}

int32_t FakePlatform::CallArchiver(const char *library, const char *entry, int32_t hwnd,
                                   const char *cmdLine, char *output, uint32_t size) {
    log.push_back(std::string("main ") + library + "." + entry + " hwnd=" + std::to_string(hwnd) +
                  " out=" + (output && *output == 0 ? "empty" : "?") +
                  " size=" + std::to_string(size) + " [" + cmdLine + "]");
    if (onMain)
        onMain();
    auto it = results.find(library);
    return it == results.end() ? 0 : it->second;
}

int32_t FakePlatform::CallCheckArchive(const char *library, const char *entry, const char *file,
                                       int32_t mode) {
    log.push_back(std::string("check ") + library + "." + entry + " " + file + " " +
                  std::to_string(mode));
    auto it = checks.find(std::string(library) + "|" + file);
    return it == checks.end() ? 0 : it->second;
}

int32_t FakePlatform::CallGetArchiveType(const char *library, const char *entry, const char *file) {
    log.push_back(std::string("check ") + library + "." + entry + " " + file);
    auto it = checks.find(std::string(library) + "|" + file);
    return it == checks.end() ? 0 : it->second;
}

void FakePlatform::MessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind) {
    log.push_back(std::string("box ") + (kind == BoxKind::Error ? "error " : "notice ") +
                  Utf8(title) + ": " + Utf8(text));
}

int FakePlatform::ShowPicker(const PickerWindow &window) {
    shownPicker = window;
    log.push_back("picker " + std::to_string(pickerChoice));
    return pickerChoice;
}

} // namespace brenvik::fake
