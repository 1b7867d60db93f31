// The Linux forms of the Windows functions the core calls, as free functions so
// that each can be tested on its own. Each keeps its Windows meaning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenvik::posix {

// The system code page: the locale's charset. Bytes that do not decode travel as
// U+DC80..U+DCFF and encode back to the same byte, so no path is ever changed.
std::string ToAnsi(const std::wstring &text);
std::wstring FromAnsi(const std::string &text);

// Library search: exeDir, then exeDir/../lib/brenvik; case-insensitive; "X.DLL"
// finds "X.so". Returns the full path found, or the empty text.
std::string FindLibraryFile(const std::string &exeDir, const std::string &fileName);
uint32_t SearchPathA(const std::string &exeDir, const char *lpPath, const char *lpFileName,
                     const char *lpExtension, uint32_t nBufferLength, char *lpBuffer,
                     char **lpFilePart);

uint32_t GetTempPathA(uint32_t nBufferLength, char *lpBuffer);
uint32_t GetTempFileNameA(const char *lpPathName, const char *lpPrefixString, uint32_t uUnique,
                          char *lpTempFileName);

uint32_t GetPrivateProfileStringA(const char *lpAppName, const char *lpKeyName,
                                  const char *lpDefault, char *lpReturnedString, uint32_t nSize,
                                  const char *lpFileName);

void PathRemoveExtensionA(char *pszPath);
void PathUnquoteSpacesA(char *lpsz);

uint32_t GetFileAttributesA(const char *path);
void DeleteFileA(const char *path);
void WriteTextFile(const char *path, const std::string &bytes);

// The dropped paths, each made a full path without a trailing separator.
std::vector<std::string> DropPaths(int argc, char **argv);
// The drop's argument text: each path in double quotes, one blank between, each made a
// full path without a trailing separator as a drop gives them.
std::wstring JoinArguments(int argc, char **argv);

} // namespace brenvik::posix
