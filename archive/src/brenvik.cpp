/*
 * Holds the two settings the other methods read when they run: the profile path and the parent
 * window.
 */
#include <brenvik/brenvik.h>

namespace brenvik {

std::wstring Brenvik::INIFilePath() const {
    return INIFilePath_;
}
void Brenvik::INIFilePath(const std::wstring &tINIFilePath) {
    INIFilePath_ = tINIFilePath;
}
int32_t Brenvik::hWnd() const {
    return hWnd_;
}
void Brenvik::hWnd(const int32_t &thWnd) {
    hWnd_ = thWnd;
}

} // namespace brenvik
