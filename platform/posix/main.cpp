// The process entry point: the platform, the windows, Main and the exit status.
#include "posix_platform.h"

#include <brenvik/mdl_main.h>

#include <ui.h>

#include <clocale>
#include <cstring>
#include <iostream>
#include <langinfo.h>

namespace {

// The system code page is the locale's charset. A bare C locale can carry no
// file name beyond ASCII, so the program speaks UTF-8 there, as the file system does.
void SetUpLocale() {
    if (!setlocale(LC_ALL, "") || strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0)
        setlocale(LC_ALL, "C.UTF-8");
}

} // namespace

int main(int argc, char **argv) {
    SetUpLocale();
    try {
        auto makeUi = [] {
            std::unique_ptr<brenvik::Ui> ui = brenvik::MakeGtkUi();
            return ui ? std::move(ui) : brenvik::MakeConsoleUi(std::cin, std::cerr);
        };
        brenvik::PosixPlatform platform(argc, argv, brenvik::PosixPlatform::ExecutableFolder(),
                                        makeUi);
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
        std::cerr << "brenvik: " << e.what() << '\n';
        return 2;
    }
}
