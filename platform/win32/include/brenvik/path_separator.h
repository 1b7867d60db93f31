// The separator of the paths this system gives and takes; the text functions cut
// and join paths at it.
#pragma once

namespace brenvik {

inline constexpr wchar_t kSeparator = L'\\';

} // namespace brenvik
