/*
 * Carries out the platform's services on Windows, mostly by handing them to the system's ANSI
 * functions. Wide text is turned into the system code page by ToAnsi, which refuses what it cannot
 * carry. The archiver calls go through Entry, which finds a library along LibrarySearchPath, loads
 * it once and remembers both the module and the entry address until the platform object is
 * destroyed. Failures that the code itself detects are thrown as PlatformError, with the system's
 * own message where there is one.
 */
#include "win32_platform.h"

#include <windows.h>
#undef MessageBox // the platform has a member of that name
#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace brenvik {

namespace {

using MainEntry = int32_t(WINAPI *)(HWND, LPCSTR, LPSTR, DWORD);
using CheckEntry = int32_t(WINAPI *)(LPCSTR, int32_t);
using TypeEntry = int32_t(WINAPI *)(LPCSTR);

// The system's message for an error code, in the code page PlatformError texts use.
std::string ErrorText(DWORD err) {
    // Windows allocates the message, so it is copied into text before LocalFree. When there is no
    // message for the code, n is 0, buffer stays null, which LocalFree accepts, and the result
    // reads like "error 1234". The trailing line break is cut because callers put the text at the
    // end of their own message.
    char *buffer = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<char *>(&buffer), 0, nullptr);
    std::string text = n ? std::string(buffer, n) : "error " + std::to_string(err);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Whether one character survives the code page unchanged.
bool CanRepresent(UINT cp, wchar_t c) {
    // UTF-8 is answered without a call, because WideCharToMultiByte fails for that code page when
    // it is given a used-default pointer. Only a surrogate, taken alone, has no UTF-8 form.
    if (cp == CP_UTF8)
        return c < 0xD800 || c > 0xDFFF;
    char out[8];
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, &c, 1, out, sizeof out, nullptr,
                                &usedDefault);
    return n > 0 && !usedDefault;
}

std::wstring FolderOf(const std::wstring &path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring ModuleFolder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            throw PlatformError("cannot tell where the program lies: " + ErrorText(GetLastError()));
        // A return equal to the buffer size means the path was cut off, so only a smaller n is a
        // whole path. Otherwise the buffer doubles, from 260 to 520 characters and so on, and the
        // call is repeated.
        if (n < path.size())
            return FolderOf(std::wstring(path.data(), n));
        path.resize(path.size() * 2);
    }
}

} // namespace

// Only the part after the program's path is kept: "C:\my tools\x.exe" in quotes, followed by a
// blank and a.zip, leaves a.zip.
Win32Platform::Win32Platform(std::wstring commandLine) : arguments_(ArgumentPart(commandLine)) {}

Win32Platform::~Win32Platform() {
    // Libraries stay loaded until here because entries_ holds addresses inside them, which are
    // dead once the library is freed.
    for (auto &[name, module] : modules_)
        FreeLibrary(static_cast<HMODULE>(module));
}

std::wstring Win32Platform::GetArgumentText() {
    return arguments_;
}
std::wstring Win32Platform::ProgramName() {
    return L"brenvik";
}

std::string Win32Platform::ToAnsi(const std::wstring &text) {
    // The conversion call treats a length of 0 as an error, so an empty text would end up reported
    // as one that cannot be represented.
    if (text.empty())
        return {};
    UINT cp = GetACP();
    // Best-fit mapping would silently turn a name into another one ("ā" -> "a"): refuse it.
    DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    // For UTF-8 the used-default pointer must be null or the call fails. A lone surrogate then
    // shows up as size 0 through WC_ERR_INVALID_CHARS, while other code pages report a lost
    // character through usedDefault.
    BOOL *usedDefaultArg = cp == CP_UTF8 ? nullptr : &usedDefault;
    int len = static_cast<int>(text.size());
    // The first call only measures and the second fills. The length is passed explicitly, so size
    // counts no terminating null and out holds just the text.
    int size =
        WideCharToMultiByte(cp, flags, text.data(), len, nullptr, 0, nullptr, usedDefaultArg);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(cp, flags, text.data(), len, out.data(), size, nullptr, usedDefaultArg);
    // Some systems map a character to a look-alike even when asked not to: only a text that
    // comes back unchanged is carried.
    if (size > 0 && !usedDefault && FromAnsi(out) != text)
        usedDefault = TRUE;
    if (size <= 0 || usedDefault) {
        // The text itself cannot be shown in the code page: ASCII stays, the rest is '?'.
        std::string shown;
        wchar_t bad = 0;
        for (wchar_t c : text) {
            bool ascii = c >= 0x20 && c < 0x7F;
            shown += ascii ? static_cast<char>(c) : '?';
            if (!ascii && bad == 0 && !CanRepresent(cp, c))
                bad = c;
        }
        char code[16];
        snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(bad));
        throw PlatformError("the text \"" + shown + "\" holds the character " + code +
                            ", which the system code page (" + std::to_string(cp) +
                            ") cannot represent");
    }
    return out;
}

// Invalid bytes do not raise an error here, as no strict flag is passed. ToAnsi uses this for its
// round-trip check, and main.cpp to show the text of a PlatformError.
std::wstring Win32Platform::FromAnsi(const std::string &text) {
    if (text.empty())
        return {};
    int len = static_cast<int>(text.size());
    int size = MultiByteToWideChar(CP_ACP, 0, text.data(), len, nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), len, out.data(), size);
    return out;
}

std::string Win32Platform::LibrarySearchPath() const {
    // The default search would look in the current folder, which for a drop is often a folder
    // of downloaded files: a planted archiver DLL there must never be found, so the folders
    // are named explicitly.
    std::wstring path = ModuleFolder();
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        path += L";" + std::wstring(folder, n);
    n = GetWindowsDirectoryW(folder, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        path += L";" + std::wstring(folder, n);
    DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size > 0) {
        std::wstring env(size, L'\0');
        DWORD got = GetEnvironmentVariableW(L"PATH", env.data(), size);
        // The size asked for counts the terminating null and got does not: for C:\a they are 5 and
        // 4. Without the resize a null would stay inside the last entry.
        env.resize(got);
        // A relative entry (".", "") would bring the current folder back.
        size_t i = 0;
        // The bound includes env.size() so that the last entry, which has no semicolon after it,
        // is handled like the others. For "C:\a;." the first round keeps C:\a, the second drops
        // the dot, and i becomes 7, past the size of 6. Only a drive with a slash or a leading
        // double backslash passes, so "C:tools" and "\tools" are dropped too.
        while (i <= env.size()) {
            size_t j = env.find(L';', i);
            if (j == std::wstring::npos)
                j = env.size();
            std::wstring entry = env.substr(i, j - i);
            if (entry.size() >= 3 &&
                ((entry[1] == L':' && (entry[2] == L'\\' || entry[2] == L'/')) ||
                 (entry[0] == L'\\' && entry[1] == L'\\')))
                path += L";" + entry;
            i = j + 1;
        }
    }
    // The cast is needed because ToAnsi is not const; it changes no member.
    return const_cast<Win32Platform *>(this)->ToAnsi(path);
}

uint32_t Win32Platform::SearchPathA(const char *lpPath, const char *lpFileName,
                                    const char *lpExtension, uint32_t nBufferLength, char *lpBuffer,
                                    char **lpFilePart) {
    // Declared outside the if because lpPath points into it until the system call returns. A null
    // lpPath means the explicit folder list here, not the default search of Windows.
    std::string folders;
    if (lpPath == nullptr) {
        folders = LibrarySearchPath();
        lpPath = folders.c_str();
    }
    return ::SearchPathA(lpPath, lpFileName, lpExtension, nBufferLength, lpBuffer, lpFilePart);
}

// The leading :: picks the Windows function; without it this method, and the others named after
// the function they forward to, would call themselves.
uint32_t Win32Platform::GetTempPathA(uint32_t nBufferLength, char *lpBuffer) {
    return ::GetTempPathA(nBufferLength, lpBuffer);
}

uint32_t Win32Platform::GetTempFileNameA(const char *lpPathName, const char *lpPrefixString,
                                         uint32_t uUnique, char *lpTempFileName) {
    return ::GetTempFileNameA(lpPathName, lpPrefixString, uUnique, lpTempFileName);
}

uint32_t Win32Platform::GetPrivateProfileStringA(const char *lpAppName, const char *lpKeyName,
                                                 const char *lpDefault, char *lpReturnedString,
                                                 uint32_t nSize, const char *lpFileName) {
    return ::GetPrivateProfileStringA(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize,
                                      lpFileName);
}

void Win32Platform::PathRemoveExtensionA(char *pszPath) {
    ::PathRemoveExtensionA(pszPath);
}
void Win32Platform::PathUnquoteSpacesA(char *lpsz) {
    ::PathUnquoteSpacesA(lpsz);
}

uint32_t Win32Platform::GetFileAttributesA(const char *path) {
    return ::GetFileAttributesA(path);
}

void Win32Platform::DeleteFileA(const char *path) {
    if (!::DeleteFileA(path))
        throw PlatformError("cannot delete \"" + std::string(path) +
                            "\": " + ErrorText(GetLastError()));
}

void Win32Platform::WriteTextFile(const char *path, const std::string &bytes) {
    // An existing file is emptied first, and the share mode of 0 keeps others from opening it
    // until it is closed. Bytes go out as given, with no line-end conversion.
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw PlatformError("cannot open \"" + std::string(path) +
                            "\": " + ErrorText(GetLastError()));
    DWORD written = 0;
    bool ok = bytes.empty() ||
              (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size());
    // Saved before CloseHandle, which may overwrite the last error. A failed close is reported
    // only when the write itself went well, so the first failure is the one shown.
    DWORD err = GetLastError();
    if (!CloseHandle(file) && ok) {
        ok = false;
        err = GetLastError();
    }
    if (!ok)
        throw PlatformError("cannot write \"" + std::string(path) + "\": " + ErrorText(err));
}

void *Win32Platform::Entry(const std::string &library, const std::string &entry) {
    // The line break keeps pairs apart that would otherwise join to the same key, such as "AB"
    // with "C" and "A" with "BC".
    std::string key = library + '\n' + entry;
    if (auto it = entries_.find(key); it != entries_.end())
        return it->second;
    // A reference into the map, so the assignment below stores the handle. When the search or the
    // load throws, the slot stays null and a later call tries again.
    void *&module = modules_[library];
    if (!module) {
        // Found the way the presence test finds it, then loaded by that full path, so that
        // the library's own dependencies resolve from its folder and never from the current one.
        char found[MAX_PATH * 4];
        std::string name = library + ".DLL";
        uint32_t n = SearchPathA(nullptr, name.c_str(), nullptr, sizeof found, found, nullptr);
        // SearchPathA returns 0 when nothing is found and the size it needs when the buffer is too
        // small; in both cases found holds no usable path.
        if (n == 0 || n >= sizeof found)
            throw PlatformError("cannot load the archiver library " + library + ": " + name +
                                " is not in the program's folder, the system folders or PATH");
        HMODULE handle = LoadLibraryExA(
            found, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (!handle)
            throw PlatformError("cannot load the archiver library " + library + " (" + found +
                                "): " + ErrorText(GetLastError()));
        module = handle;
    }
    FARPROC address = GetProcAddress(static_cast<HMODULE>(module), entry.c_str());
    if (!address)
        throw PlatformError("the archiver library " + library + " has no entry point " + entry);
    void *result = reinterpret_cast<void *>(address);
    // Reached only with a valid address, so a missing entry point is looked up again on the next
    // call while its library stays loaded.
    entries_[key] = result;
    return result;
}

int32_t Win32Platform::CallArchiver(const char *library, const char *entry, int32_t hwnd,
                                    const char *cmdLine, char *output, uint32_t size) {
    // GetProcAddress checks neither parameters nor calling convention, so MainEntry must match the
    // library's export exactly. The same holds for the two casts below.
    auto fn = reinterpret_cast<MainEntry>(Entry(library, entry));
    return fn(reinterpret_cast<HWND>(static_cast<intptr_t>(hwnd)), cmdLine, output, size);
}

int32_t Win32Platform::CallCheckArchive(const char *library, const char *entry, const char *file,
                                        int32_t mode) {
    auto fn = reinterpret_cast<CheckEntry>(Entry(library, entry));
    return fn(file, mode);
}

int32_t Win32Platform::CallGetArchiveType(const char *library, const char *entry,
                                          const char *file) {
    auto fn = reinterpret_cast<TypeEntry>(Entry(library, entry));
    return fn(file);
}

void Win32Platform::MessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind) {
    // Noted before the box opens; main.cpp asks ErrorShown() after Main returns and ends with
    // status 1 instead of 0.
    if (kind == BoxKind::Error)
        errorShown_ = true;
    Win32MessageBox(text, title, kind);
}

int Win32Platform::ShowPicker(const PickerWindow &window) {
    return Win32ShowPicker(window);
}

} // namespace brenvik
