// The GTK 3 windows behind the Ui interface. GTK must be initialised on a display.
#pragma once

#include <brenvik/platform.h>

namespace brenvik::ui {

// Runs the picker modally; the clicked button's index, or -1 when the window was closed.
int RunGtkPicker(const PickerWindow &window);
// Runs a modal message box with one OK button until the user closes it.
void RunGtkMessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind);

// Twips to pixels at the screen's resolution (96 dpi when GTK does not know it).
int TwipsToPixels(int twips);

} // namespace brenvik::ui
