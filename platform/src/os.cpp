/*
 * Holds the one platform pointer, not owned: SetPlatform must precede Os, which throws otherwise.
 */
#include <brenvik/platform.h>

namespace brenvik {

namespace {
Platform *current = nullptr;
}

Platform &Os() {
    if (!current)
        throw PlatformError("no platform has been set up");
    return *current;
}

void SetPlatform(Platform *platform) {
    current = platform;
}

} // namespace brenvik
