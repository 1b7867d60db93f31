/*
 * Builds one archive by composing a command line for the library a mode table names; the
 * self-extracting modes add a second call to the same library. CompArchiver first settles the
 * selection, the base folder and the archive base path, then finds the table row, adds options
 * from the INI file where the row asks for them, and makes the calls. The list file of the members
 * has to outlive both calls and is deleted at the end, whether they succeed or fail.
 */
#include <brenvik/archiver_libraries.h>
#include <brenvik/brenvik.h>
#include <brenvik/platform.h>
#include <brenvik/text_functions.h>

namespace brenvik {

namespace {

// A key in the INI file's "Archive" section and the options used when that key is not there.
struct ProfileKey {
    const char *key;
    const char *fallback;
};

const ProfileKey kLZHComp{"LZHComp", "-jm2"};
const ProfileKey kZIPComp{"ZIPComp", "-6"};
const ProfileKey kCABComp{"CABComp", "-ml19"};

// The self-extracting step: a second call to the same library.
struct SfxStep {
    const wchar_t *command;
    const wchar_t *archiveSuffix; // appended to the archive base path
    bool folderIsBaseDir;         // otherwise the empty folder
    const wchar_t *deleteSuffix;  // the intermediate archive; nullptr keeps it
};

// One format number and how to produce it. Number 8 has no row. A row with an empty suffix hands
// the library the bare base path.
struct CompressionMode {
    int32_t mode;
    Library library;
    const wchar_t *command;
    const ProfileKey *profile; // nullptr: the profile is not read
    const wchar_t *suffix;     // added to the archive base path by us
    const SfxStep *sfx;
};

const SfxStep kSfxLzh{L"s -gw3 ", L".lzh ", true, L".lzh"};
const SfxStep kSfxZip{L"--sfx", L".zip", false, nullptr};
const SfxStep kSfxCab{L"-f", L".cab", true, L".cab"};
const SfxStep kSfxGza{L"s", L".gza", true, L".gza"};
const SfxStep kSfxBza{L"s", L".bza", true, L".bza"};

const CompressionMode kCompressionModes[] = {
    {0, Library::Unlha32, L"u -a1 -r2 -x1 -l1 -jp1 -o2 ", &kLZHComp, L"", nullptr},
    {1, Library::zip32j, L"-r ", &kZIPComp, L"", nullptr},
    {2, Library::cab32, L"-a -r ", &kCABComp, L"", nullptr},
    {3, Library::tar32, L"-c ", nullptr, L".tar", nullptr},
    {4, Library::tar32, L"-c -z ", nullptr, L".tar.bz2", nullptr},
    {5, Library::tar32, L"-c -B ", nullptr, L".tar.gz", nullptr},
    {6, Library::Bga32, L"a -a -r ", nullptr, L".gza", nullptr},
    {7, Library::Bga32, L"a -a -r ", nullptr, L".bza", nullptr},
    {9, Library::Unlha32, L"u -a1 -r2 -x1 -l1 -jp1 -o2 ", &kLZHComp, L"", &kSfxLzh},
    {10, Library::zip32j, L"-r ", &kZIPComp, L"", &kSfxZip},
    {11, Library::cab32, L"-a -r ", &kCABComp, L"", &kSfxCab},
    {12, Library::Bga32, L"a -a -r ", nullptr, L".gza", &kSfxGza},
    {13, Library::Bga32, L"a -a -r ", nullptr, L".bza", &kSfxBza},
};

const CompressionMode *FindMode(int32_t mode) {
    for (const CompressionMode &row : kCompressionModes)
        if (row.mode == mode)
            return &row;
    return nullptr;
}

// An empty INI path gives no options at all, not even the fallback. The whole buffer is converted
// back, so CutAtNull has to drop the NULs behind the value.
std::wstring ProfileOptions(const std::wstring &iniFile, const ProfileKey &key) {
    if (iniFile.empty())
        return {};
    std::string buffer(520, '\0');
    std::string file = Os().ToAnsi(iniFile);
    Os().GetPrivateProfileStringA("Archive", key.key, key.fallback, buffer.data(), 520,
                                  file.c_str());
    return CutAtNull(Os().FromAnsi(buffer));
}

} // namespace

int32_t Brenvik::CompArchiver(std::wstring &BaseDir, std::wstring &FilesName, int32_t &Mode,
                              std::wstring ArcFileName) {
    std::wstring base = std::move(ArcFileName);
    int32_t result = 0;
    std::wstring listFile;
    std::wstring selection;

    size_t firstBreak = FilesName.find(L"\r\n");
    if (firstBreak != std::wstring::npos) {
        listFile = MakeListFile(FilesName);
        selection = L"@" + QuoteIfSpace(listFile);
        if (base.empty()) {
            // A first entry "a.txt" gives the name "a"; "docs\*" gives "docs" once its ending is
            // cut below.
            std::wstring first = RemoveExt(UnquotePath(FilesName.substr(0, firstBreak)));
            // A folder entry ends in "/*": name the archive after the folder. Only that
            // star: a folder or file name may hold one of its own where the system allows it.
            if (first.size() >= 2 && first.back() == L'*' && first[first.size() - 2] == kSeparator)
                first.resize(first.size() - 2);
            base = AddBackslash(BaseDir) + first;
        }
    } else {
        // For the folder "C:\data\docs" the selection becomes "docs\*" and BaseDir "C:\data\". The
        // selection must be taken first, because the next statement overwrites BaseDir.
        selection = QuoteIfSpace(AddBackslash(GetFilePart(BaseDir)) + L"*");
        BaseDir = AddBackslash(GetParentPart(BaseDir));
        if (base.empty())
            base = FilesName;
    }

    // For a mode without a row no library is called and the result stays 0.
    if (const CompressionMode *row = FindMode(Mode)) {
        std::wstring options = row->profile ? ProfileOptions(INIFilePath(), *row->profile) : L"";
        result =
            CallMain(row->library, hWnd(),
                     MakeCmdLine(row->command + options, base + row->suffix, BaseDir, selection));
        if (row->sfx && result == 0) {
            const SfxStep &sfx = *row->sfx;
            // When the step does not use BaseDir, MakeCmdLine turns the empty folder into a lone
            // separator.
            result = CallMain(row->library, hWnd(),
                              MakeCmdLine(sfx.command, base + sfx.archiveSuffix,
                                          sfx.folderIsBaseDir ? BaseDir : L"", L""));
            // The intermediate archive is deleted only once the second call has succeeded; after a
            // failure it stays.
            if (result == 0 && sfx.deleteSuffix)
                Os().DeleteFileA(Os().ToAnsi(base + sfx.deleteSuffix).c_str());
        }
    }

    if (result != 0)
        ShowErrorBox(result);
    if (!listFile.empty())
        Os().DeleteFileA(Os().ToAnsi(listFile).c_str());
    return result;
}

} // namespace brenvik
