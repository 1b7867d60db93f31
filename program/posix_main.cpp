// The process entry point on Linux: the locale, the platform and its windows, the
// checks a path must pass before the run, Main, and the exit status.
#include "interrupt.h"
#include "posix_functions.h"
#include "posix_platform.h"
#include "run_main.h"

#include <brenvik/mdl_main.h>

#include <ui.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <langinfo.h>
#include <optional>
#include <sys/stat.h>

namespace {

constexpr char kUsage[] =
    "Usage: brenvik PATH...\n"
    "Packs or unpacks the files and folders named, as when they are dropped on its icon.\n"
    "If an archive is among them, every archive is extracted into the folder of the first\n"
    "item; otherwise a window asks for a format and one archive of all of them is built\n"
    "beside the first item, named after it. The items to pack must lie in one folder.\n"
    "\n"
    "Without a display (DISPLAY, WAYLAND_DISPLAY) messages go to standard error and the\n"
    "format is read from standard input: its name (zip, tgz, exe(lzh) ...) or number;\n"
    "end of input cancels.\n"
    "\n"
    "Exit status: 0 done (or cancelled), 1 an error was shown, 2 the system refused\n"
    "something the run needed.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

// The system code page is the locale's charset. A bare C locale can carry no
// file name beyond ASCII, so the program speaks UTF-8 there, as the file system does.
void SetUpLocale() {
    // The code page is the character set (LC_CTYPE); the system's error texts follow
    // LC_MESSAGES. No other category is used (GTK sets them all for its windows), and loading
    // them all costs a dozen file opens at every start where they are files (C.UTF-8).
    if (!setlocale(LC_CTYPE, "") || strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0)
        setlocale(LC_CTYPE, "C.UTF-8");
    setlocale(LC_MESSAGES, "");
}

// `brenvik --help` and `brenvik --version` answer on standard output, unless a file
// of that name is what was dropped.
std::optional<int> AnswerOption(int argc, char **argv) {
    if (argc != 2)
        return std::nullopt;
    struct stat st;
    const bool help = strcmp(argv[1], "--help") == 0;
    const bool version = strcmp(argv[1], "--version") == 0;
    if ((!help && !version) || lstat(argv[1], &st) == 0)
        return std::nullopt;
    std::fputs(help ? kUsage : "brenvik " BRENVIK_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
}

std::unique_ptr<brenvik::Ui> MakeUi() {
    std::unique_ptr<brenvik::Ui> ui =
        brenvik::LoadGtkUi(brenvik::PosixPlatform::ExecutableFolder() + "/../lib/brenvik");
    return ui ? std::move(ui) : brenvik::MakeConsoleUi(std::cin, std::cerr);
}

// The paths as given, before they are joined into the argument text: a path that
// holds the joining quote would be cut into other paths there.
bool RefuseUnsafePaths(brenvik::Platform &platform, int argc, char **argv) {
    std::vector<std::wstring> items;
    for (const std::string &path : brenvik::posix::DropPaths(argc, argv))
        items.push_back(platform.FromAnsi(path));
    return brenvik::MdlMain::ReportUnsafeItems(items);
}

} // namespace

int main(int argc, char **argv) {
    SetUpLocale();
    if (std::optional<int> status = AnswerOption(argc, argv))
        return *status;
    brenvik::posix::RemoveTemporaryFilesOnInterrupt();
    try {
        brenvik::PosixPlatform platform(argc, argv, brenvik::PosixPlatform::ExecutableFolder(),
                                        MakeUi);
        return brenvik::RunMain(platform, [&] { return RefuseUnsafePaths(platform, argc, argv); });
    } catch (const std::exception &e) {
        std::cerr << "brenvik: " << e.what() << '\n';
        return 2;
    }
}
