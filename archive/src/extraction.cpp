/*
 * Unpacks an archive by taking its type code from ArcCheck and sending the matching row's command
 * to that row's library. The codes must agree with those in the detection tables, so a code added
 * there needs a row here. A nonzero library result is both shown in the error box and returned.
 */
#include <brenvik/archiver_libraries.h>
#include <brenvik/brenvik.h>
#include <brenvik/text_functions.h>

namespace brenvik {

namespace {

struct ExtractionRow {
    int32_t code;
    Library library;
    const wchar_t *command;
    const wchar_t *commandForSelection; // GCA only: when SelectFileName is not "*"
};

const ExtractionRow kExtractionModes[] = {
    {1, Library::Unlha32, L"e -a1 -x1 -l1 -jp1 -m1 -c0", nullptr},
    {2, Library::Unzip32, L"-x -i ", nullptr},
    {3, Library::cab32, L"-x ", nullptr},
    {4, Library::UnGCA32, L"e -yx1 -sx1 ", L"ex -xx1 -yx1 -sx1 "},
    {5, Library::unrar32, L"-x ", nullptr},
    {9, Library::Unarj32j, L"x -a+ -hp+ -!@", nullptr},
    {6, Library::tar32, L"-x ", nullptr},
    {7, Library::Bga32, L"x -a -r ", nullptr},
};

} // namespace

int32_t Brenvik::MeltArchiver(std::wstring &ArcFile, std::wstring &BaseDir,
                              const std::wstring &SelectFileName) {
    int32_t code = ArcCheck(ArcFile);
    for (const ExtractionRow &row : kExtractionModes) {
        if (row.code != code)
            continue;
        const wchar_t *command = row.command;
        if (row.commandForSelection && SelectFileName != L"*")
            command = row.commandForSelection;
        std::wstring line = MakeCmdLine(command, ArcFile, AddBackslash(BaseDir), SelectFileName);
        int32_t result = CallMain(row.library, hWnd(), line);
        if (result != 0)
            ShowErrorBox(result);
        return result;
    }
    // No row has code 0, so a file no library accepted ends here with no call and no error box,
    // and the caller gets the same 0 as after a success.
    return 0;
}

} // namespace brenvik
