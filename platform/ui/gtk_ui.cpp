#include "gtk_windows.h"
#include "ui.h"

#include <cstdlib>
#include <gtk/gtk.h>

namespace brenvik {
namespace {

class GtkUi : public Ui {
public:
    void MessageBox(const std::wstring &text, const std::wstring &title, BoxKind kind) override {
        ui::RunGtkMessageBox(text, title, kind);
    }
    int ShowPicker(const PickerWindow &window) override { return ui::RunGtkPicker(window); }
};

bool IsSet(const char *name) {
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

std::unique_ptr<Ui> MakeGtkUi() {
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY"))
        return nullptr;
    // GTK retries the display on every call, so a failed start is never taken for a good one.
    if (!gtk_init_check(nullptr, nullptr) || !gdk_display_get_default())
        return nullptr;
    return std::make_unique<GtkUi>();
}

} // namespace brenvik
