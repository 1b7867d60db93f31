// The process entry point on Windows: the platform, Main and the exit status.
#include "run_main.h"
#include "win32_platform.h"

#include <windows.h>
#undef MessageBox // the platform has a member of that name

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Libraries' own dependencies and any later load never come from the current folder.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    SetDllDirectoryW(L"");
    try {
        brenvik::Win32Platform platform(GetCommandLineW());
        return brenvik::RunMain(platform);
    } catch (const std::exception &e) {
        MessageBoxA(nullptr, e.what(), "brenvik", MB_OK | MB_ICONSTOP);
        return 2;
    }
}
