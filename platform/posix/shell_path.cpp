#include "posix_functions.h"

#include <cstring>

namespace brenvik::posix {

void PathRemoveExtensionA(char *pszPath) {
    if (!pszPath)
        return;
    // The extension starts at the last dot of the last component; a blank after it
    // means there is none, and a dot that begins the name is no extension.
    char *dot = nullptr;
    char *nameStart = pszPath;
    for (char *p = pszPath; *p; ++p) {
        if (*p == '/') {
            dot = nullptr;
            nameStart = p + 1;
        } else if (*p == ' ') {
            dot = nullptr;
        } else if (*p == '.' && p != nameStart) {
            dot = p;
        }
    }
    if (dot)
        *dot = '\0';
}

void PathUnquoteSpacesA(char *lpsz) {
    if (!lpsz)
        return;
    size_t len = strlen(lpsz);
    if (len >= 2 && lpsz[0] == '"' && lpsz[len - 1] == '"') {
        memmove(lpsz, lpsz + 1, len - 2);
        lpsz[len - 2] = '\0';
    }
}

} // namespace brenvik::posix
