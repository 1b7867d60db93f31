// What both process entry points do once their platform exists: install it, run Main, turn a
// platform error into its message box, and give the exit status (0 done, 1 an error box was
// shown, 2 the system refused something the run needed).
#pragma once

#include <brenvik/mdl_main.h>
#include <brenvik/platform.h>

namespace brenvik {

// `before` runs first with the platform installed; when it returns true Main is not run (it
// has already told the user why).
template <class ConcretePlatform, class Before>
int RunMain(ConcretePlatform &platform, Before before) {
    SetPlatform(&platform);
    int status = 0;
    try {
        if (!before())
            MdlMain::Main();
        status = platform.ErrorShown() ? 1 : 0;
    } catch (const PlatformError &e) {
        platform.MessageBox(platform.FromAnsi(e.what()), platform.ProgramName(), BoxKind::Error);
        status = 2;
    }
    SetPlatform(nullptr);
    return status;
}

template <class ConcretePlatform> int RunMain(ConcretePlatform &platform) {
    return RunMain(platform, [] { return false; });
}

} // namespace brenvik
