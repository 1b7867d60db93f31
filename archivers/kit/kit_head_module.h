// The one entry point of brenvik-head.so. Its name carries the layout of kit::FileHead: a
// library finds no entry of another layout, and then looks for itself.
#pragma once

namespace kit {
inline constexpr const char *kSharedLookEntry = "brenvik_look_at_file_v1";
}
