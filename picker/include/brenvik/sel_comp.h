// SelComp: the modal dialog in which the user picks the output format.
#pragma once

#include <brenvik/platform.h>

#include <array>
#include <cstdint>

namespace brenvik {

// The clicked button's index: the compression mode. 0 at start, never reset.
extern int32_t SelectedMode;

inline constexpr int16_t kCancelButton = 8;

class SelComp {
public:
    // Loads the dialog, shows it modally and returns once it has closed; the
    // choice is then in SelectedMode. Closing the window counts as cancel.
    static void Show();

    // Applies the availability rules to the buttons.
    void Form_Load();
    // Records the button's index and closes the dialog.
    void Command1_Click(int16_t Index);

    const PickerWindow &Window() const { return window_; }
    bool Enabled(int16_t Index) const { return window_.buttons.at(Index).enabled; }

    SelComp();

private:
    PickerWindow window_;
};

} // namespace brenvik
