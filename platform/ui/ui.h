// The windows the program shows: message boxes and the format picker. The GTK
// form is used when a display can be opened, the console form otherwise.
#pragma once

#include <brenvik/platform.h>

#include <iosfwd>
#include <memory>
#include <string>

namespace brenvik {

class Ui {
public:
    virtual ~Ui() = default;
    virtual void MessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind) = 0;
    // The clicked button's index, or -1 when the window was closed (or input ended).
    virtual int ShowPicker(const PickerWindow &window) = 0;
};

// One line on `err` per box, "<title>: <text>"; the picker lists the enabled
// buttons and reads a caption (any case) or an index from `in`.
std::unique_ptr<Ui> MakeConsoleUi(std::istream &in, std::ostream &err);

// GTK 3 windows, or nullptr when neither DISPLAY nor WAYLAND_DISPLAY is set or GTK
// cannot open the display.
// Lives in the GTK module (brenvik_gtk_ui), never in the program itself.
std::unique_ptr<Ui> MakeGtkUi();

// The GTK form from `moduleDir`/brenvik-gtk.so, loaded only when DISPLAY or WAYLAND_DISPLAY is
// set; nullptr when neither is, when the module cannot be loaded or GTK cannot open the display.
inline constexpr const char *kGtkModuleName = "brenvik-gtk.so";
std::unique_ptr<Ui> LoadGtkUi(const std::string &moduleDir);

} // namespace brenvik
