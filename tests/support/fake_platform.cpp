/*
 * Answers the platform calls from in-memory tables that a test fills in, and records the searches,
 * file operations, archiver calls, boxes and picker showings as text lines in log, in call order.
 * Temporary files follow one path through shared state: GetTempFileNameA adds the name to
 * existing, WriteTextFile accepts only names found there, and DeleteFileA takes them out. The text
 * conversions and the two Path helpers are not scripted and run real code. On Windows, paths are
 * turned to '/' before they are logged or looked up, so tables and expected lines are written with
 * '/' throughout.
 */
#include "fake_platform.h"

#ifdef _WIN32
#include <brenvik/utf8.h>
#include <shlwapi.h>
#include <windows.h>
#undef MessageBox
#else
#include "posix_functions.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace brenvik::fake {

namespace {

// The scripts and expectations name paths with '/'. On Windows the core takes and gives them
// with its own separator: they are turned at this boundary, so one set of tests checks both.
std::string Out(std::string text) {
#ifdef _WIN32
    std::replace(text.begin(), text.end(), '\\', '/');
#endif
    return text;
}
std::string In(std::string text) {
#ifdef _WIN32
    std::replace(text.begin(), text.end(), '/', '\\');
#endif
    return text;
}

#ifdef _WIN32
// The tests speak UTF-8, whatever the Windows code page.
std::string EncodeUtf8(const std::wstring &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A surrogate pair becomes one code point, and ++i consumes its second half: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        utf8::Append(out, c);
    }
    return out;
}
std::wstring DecodeUtf8(const std::string &bytes) {
    std::wstring out;
    for (size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        // The step is at least one byte, so a Decode result of 0 cannot stall the loop.
        i += std::max<size_t>(1, utf8::Decode(bytes, i, c));
        // wchar_t holds 16 bits on Windows, so higher code points are split in two: 0x1F600 less
        // 0x10000 is 0xF600, whose upper bits 0x3D give D83D and whose low ten bits 0x200 give
        // DE00.
        if (c >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}
#endif

// A box's text: its separators turned, but not the escapes (\\n, \\xHH) that show control
// characters.
std::string BoxOut(std::string text) {
#ifdef _WIN32
    // A backslash is kept only before n, r, t or x: a\b becomes a/b, while \x0A stays as it is.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\\' && (i + 1 >= text.size() || !strchr("nrtx", text[i + 1])))
            text[i] = '/';
#endif
    return text;
}

} // namespace

// Sys turns a path from the tests' form to the system's and Tst turns it back; they are the wide
// counterparts of In and Out, and change nothing outside Windows.
std::wstring Sys(std::wstring path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), L'/', L'\\');
#endif
    return path;
}
std::wstring Tst(std::wstring path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), L'\\', L'/');
#endif
    return path;
}

std::wstring FakePlatform::GetArgumentText() {
    return Sys(argumentText);
}

// The fake is installed as the platform for as long as it lives. The destructor installs null
// rather than whatever was there before, so the lifetimes of two fakes must not overlap.
FakePlatform::FakePlatform() {
    SetPlatform(this);
}
FakePlatform::~FakePlatform() {
    SetPlatform(nullptr);
}

std::string Utf8(const std::wstring &text) {
#ifdef _WIN32
    return EncodeUtf8(text);
#else
    return posix::ToAnsi(text);
#endif
}

// Matches the start of each line, so "check " returns the lines of both CallCheckArchive and
// CallGetArchiveType, and an empty prefix returns the whole log.
std::vector<std::string> FakePlatform::Calls(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const std::string &line : log)
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

// The tests run in a UTF-8 locale or pure ASCII; the real codec is exact for both.
std::string FakePlatform::ToAnsi(const std::wstring &text) {
    return Utf8(text);
}
std::wstring FakePlatform::FromAnsi(const std::string &text) {
#ifdef _WIN32
    return DecodeUtf8(text);
#else
    return posix::FromAnsi(text);
#endif
}

uint32_t FakePlatform::SearchPathA(const char *lpPath, const char *lpFileName, const char *,
                                   uint32_t nBufferLength, char *lpBuffer, char **) {
    // The whole buffer is compared with zeros before anything is written to it, so lpBuffer must
    // be null or really hold nBufferLength bytes. A null buffer is logged as dirty.
    log.push_back(
        std::string("search ") + lpFileName + (lpPath ? " path" : "") + " " +
        std::to_string(nBufferLength) +
        (lpBuffer && std::string(lpBuffer, nBufferLength) == std::string(nBufferLength, '\0')
             ? " zeroed"
             : " dirty"));
    // Case is ignored in the match, but the path returned carries the spelling in libraryFiles,
    // not the one asked for. A name not listed gives 0.
    for (const std::string &name : libraryFiles)
        if (strcasecmp(name.c_str(), lpFileName) == 0) {
            std::string path = In("/opt/lib/" + name);
            if (path.size() + 1 > nBufferLength)
                return static_cast<uint32_t>(path.size() + 1);
            memcpy(lpBuffer, path.c_str(), path.size() + 1);
            return static_cast<uint32_t>(path.size());
        }
    return 0;
}

uint32_t FakePlatform::GetTempPathA(uint32_t nBufferLength, char *lpBuffer) {
    log.push_back("temppath " + std::to_string(nBufferLength));
    std::string path = In(tempPath);
    // The two results count differently: the size needed includes the terminator, the length
    // copied does not. For "/tmp/", a buffer of 5 gives 6 and stays untouched, while a buffer of 6
    // is filled and gives 5.
    if (path.size() + 1 > nBufferLength)
        return static_cast<uint32_t>(path.size() + 1);
    memcpy(lpBuffer, path.c_str(), path.size() + 1);
    return static_cast<uint32_t>(path.size());
}

uint32_t FakePlatform::GetTempFileNameA(const char *lpPathName, const char *lpPrefixString,
                                        uint32_t uUnique, char *lpTempFileName) {
    log.push_back("tempname " + Out(lpPathName) + " " + lpPrefixString + " " +
                  std::to_string(uUnique));
    // The counter makes each name in a run predictable: prefix "ab" gives ab0001.tmp, then
    // ab0002.tmp. The folder and name are joined as they are, so lpPathName must end in a
    // separator. uUnique is only logged.
    char name[64];
    snprintf(name, sizeof name, "%s%04X.tmp", lpPrefixString, ++tempCounter_);
    std::string path = std::string(lpPathName) + name;
    memcpy(lpTempFileName, path.c_str(), path.size() + 1);
    existing.insert(Out(path));
    return static_cast<uint32_t>(tempCounter_);
}

uint32_t FakePlatform::GetPrivateProfileStringA(const char *lpAppName, const char *lpKeyName,
                                                const char *lpDefault, char *lpReturnedString,
                                                uint32_t nSize, const char *lpFileName) {
    log.push_back(std::string("profile ") + lpAppName + " " + lpKeyName + " " + lpDefault + " " +
                  std::to_string(nSize) + " " + Out(lpFileName));
    // Entries are keyed "file|section|key", with '/' in the file path; lpDefault serves when there
    // is none. A value too long is cut to leave room for the terminator: "hello" with nSize 4
    // returns "hel" and 3.
    std::string value = lpDefault;
    if (auto it = profile.find(Out(lpFileName) + "|" + lpAppName + "|" + lpKeyName);
        it != profile.end())
        value = it->second;
    size_t n = std::min<size_t>(value.size(), nSize - 1);
    memcpy(lpReturnedString, value.data(), n);
    lpReturnedString[n] = '\0';
    return static_cast<uint32_t>(n);
}

void FakePlatform::PathRemoveExtensionA(char *pszPath) {
#ifdef _WIN32
    ::PathRemoveExtensionA(pszPath);
#else
    posix::PathRemoveExtensionA(pszPath);
#endif
}
void FakePlatform::PathUnquoteSpacesA(char *lpsz) {
#ifdef _WIN32
    ::PathUnquoteSpacesA(lpsz);
#else
    posix::PathUnquoteSpacesA(lpsz);
#endif
}

uint32_t FakePlatform::GetFileAttributesA(const char *systemPath) {
    std::string path = Out(systemPath);
    log.push_back("attributes " + path);
    // An entry in attributes overrides the folders and files sets. The set existing is not
    // consulted, so a name made by GetTempFileNameA counts as absent here unless a test also lists
    // it.
    if (auto it = attributes.find(path); it != attributes.end())
        return it->second;
    if (folders.count(path))
        return kFileAttributeDirectory;
    if (files.count(path))
        return 32;
    return kInvalidFileAttributes;
}

void FakePlatform::DeleteFileA(const char *systemPath) {
    std::string path = Out(systemPath);
    log.push_back("delete " + path);
    // The || stops at the first set that held the path, so a path in both needs two deletions. The
    // text in written stays, so a test can still read a list file after its deletion.
    if (!existing.erase(path) && !files.erase(path))
        throw PlatformError(std::string("cannot delete the file \"") + path +
                            "\": No such file or directory");
}

void FakePlatform::WriteTextFile(const char *systemPath, const std::string &bytes) {
    std::string path = Out(systemPath);
    log.push_back("write " + path);
    // The file must already have been made, as by GetTempFileNameA; writing never creates one.
    if (!existing.count(path))
        throw PlatformError(std::string("cannot create the file \"") + path + "\"");
    written[path] = Out(bytes);
}

int32_t FakePlatform::CallArchiver(const char *library, const char *entry, int32_t hwnd,
                                   const char *cmdLine, char *output, uint32_t size) {
    log.push_back(std::string("main ") + library + "." + entry + " hwnd=" + std::to_string(hwnd) +
                  " out=" + (output && *output == 0 ? "empty" : "?") +
                  " size=" + std::to_string(size) + " [" + Out(cmdLine) + "]");
    // The hook runs after the call is logged and before the result is looked up, so it can inspect
    // the files as the library would find them, or still change results.
    if (onMain)
        onMain();
    auto it = results.find(library);
    return it == results.end() ? 0 : it->second;
}

int32_t FakePlatform::CallCheckArchive(const char *library, const char *entry, const char *file,
                                       int32_t mode) {
    log.push_back(std::string("check ") + library + "." + entry + " " + Out(file) + " " +
                  std::to_string(mode));
    // The mode and entry are logged but are not part of the key "library|file", so one entry in
    // checks answers both this call and CallGetArchiveType. Without an entry the answer is 0.
    auto it = checks.find(std::string(library) + "|" + Out(file));
    return it == checks.end() ? 0 : it->second;
}

int32_t FakePlatform::CallGetArchiveType(const char *library, const char *entry, const char *file) {
    log.push_back(std::string("check ") + library + "." + entry + " " + Out(file));
    auto it = checks.find(std::string(library) + "|" + Out(file));
    return it == checks.end() ? 0 : it->second;
}

void FakePlatform::MessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind) {
    log.push_back(std::string("box ") + (kind == BoxKind::Error ? "error " : "notice ") +
                  Utf8(title) + ": " + BoxOut(Utf8(text)));
}

// The scripted choice is returned without checking that its button is enabled in the window.
int FakePlatform::ShowPicker(const PickerWindow &window) {
    shownPicker = window;
    log.push_back("picker " + std::to_string(pickerChoice));
    return pickerChoice;
}

} // namespace brenvik::fake
