#include "win32_platform.h"

namespace brenvik {

// The program's path ends at its closing quote when it starts with one (a quoted path may
// hold blanks), else at the first blank or tab; the blanks after it are not arguments.
std::wstring ArgumentPart(const std::wstring &commandLine) {
    size_t i = 0;
    if (!commandLine.empty() && commandLine[0] == L'"') {
        size_t close = commandLine.find(L'"', 1);
        i = close == std::wstring::npos ? commandLine.size() : close + 1;
    }
    while (i < commandLine.size() && commandLine[i] != L' ' && commandLine[i] != L'\t')
        ++i;
    while (i < commandLine.size() && (commandLine[i] == L' ' || commandLine[i] == L'\t'))
        ++i;
    return commandLine.substr(i);
}

} // namespace brenvik
