#include "ui.h"

#include <cstdlib>
#include <dlfcn.h>

namespace brenvik {

namespace {

bool IsSet(const char *name) {
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

std::unique_ptr<Ui> LoadGtkUi(const std::string &moduleDir) {
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY"))
        return nullptr;
    // Kept loaded for the rest of the run: GTK cannot be unloaded.
    void *module = dlopen((moduleDir + "/" + kGtkModuleName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return nullptr;
    using Make = Ui *(*)();
    auto make = reinterpret_cast<Make>(dlsym(module, "BrenvikMakeGtkUi"));
    return std::unique_ptr<Ui>(make ? make() : nullptr);
}

} // namespace brenvik
