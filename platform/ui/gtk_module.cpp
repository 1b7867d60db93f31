// The entry point of lib/brenvik/brenvik-gtk.so, which the program loads with dlopen.
#include "ui.h"

extern "C" __attribute__((visibility("default"))) brenvik::Ui *BrenvikMakeGtkUi() {
    return brenvik::MakeGtkUi().release();
}
