// The process entry point on Windows: the platform, Main and the exit status.
#include "win32_platform.h"

#include <brenvik/mdl_main.h>

#include <windows.h>
#undef MessageBox // the platform has a member of that name

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Libraries' own dependencies and any later load never come from the current folder.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    SetDllDirectoryW(L"");
    try {
        brenvik::Win32Platform platform(GetCommandLineW());
        brenvik::SetPlatform(&platform);
        try {
            brenvik::MdlMain::Main();
        } catch (const brenvik::PlatformError &e) {
            platform.MessageBox(platform.FromAnsi(e.what()), platform.ProgramName(),
                                brenvik::BoxKind::Error);
            brenvik::SetPlatform(nullptr);
            return 2;
        }
        brenvik::SetPlatform(nullptr);
        return platform.ErrorShown() ? 1 : 0;
    } catch (const std::exception &e) {
        MessageBoxA(nullptr, e.what(), "brenvik", MB_OK | MB_ICONSTOP);
        return 2;
    }
}
