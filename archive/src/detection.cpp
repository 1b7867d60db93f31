/*
 * Finds the type code of a file by asking libraries whether they accept it. ArcCheck lets the last
 * three characters of the name pick one library; if that gives no answer, ProbeArchive asks the
 * present libraries in a fixed order and the first to accept wins. A library whose files are not
 * found is skipped silently. The codes are the ones MeltArchiver uses to choose its extract
 * command.
 */
#include <brenvik/archiver_libraries.h>
#include <brenvik/brenvik.h>

#include <initializer_list>

namespace brenvik {

namespace {

// Which check results count as acceptance. With OneOrTwo, another nonzero value is a final
// refusal.
enum class Accept { NonZero, OneOrTwo };

struct ExtensionRow {
    std::initializer_list<const wchar_t *> endings; // upper-case, three characters
    std::initializer_list<const wchar_t *> presence;
    Library library;
    int32_t mode;
    Accept accept;
    int32_t code;
};

// The name ending picks one library and asks it alone.
const ExtensionRow kExtensionTable[] = {
    {{L"LZH"}, {L"Unlha32.DLL"}, Library::Unlha32, 1, Accept::NonZero, 1},
    {{L"ZIP"}, {L"Unzip32.DLL"}, Library::Unzip32, 1, Accept::NonZero, 2},
    {{L"CAB"}, {L"Cab32.DLL"}, Library::cab32, 1, Accept::NonZero, 3},
    {{L"GCA"}, {L"UnGCA32.DLL"}, Library::UnGCA32, 16, Accept::NonZero, 4},
    {{L"RAR"}, {L"unrar32.DLL", L"Unrar.DLL"}, Library::unrar32, 1, Accept::NonZero, 5},
    {{L".GZ", L"TAR", L"BZ2"}, {L"tar32.DLL"}, Library::tar32, 0, Accept::NonZero, 6},
    {{L"GZA", L"BZA"}, {L"Bga32.DLL"}, Library::Bga32, 1, Accept::OneOrTwo, 7},
    {{L"ARJ"}, {L"Unarj32j.DLL"}, Library::Unarj32j, 1, Accept::NonZero, 9},
};

struct ProbeStep {
    std::initializer_list<const wchar_t *> presence;
    Library library;
    int32_t mode;
    int32_t code;
};

// Then every present library in this order.
const ProbeStep kProbeOrder[] = {
    {{L"Unlha32.DLL"}, Library::Unlha32, 1, 1},
    {{L"Unzip32.DLL"}, Library::Unzip32, 1, 2},
    {{L"Cab32.DLL"}, Library::cab32, 1, 3},
    {{L"UnGCA32.DLL"}, Library::UnGCA32, 24, 4},
    {{L"unrar32.DLL", L"unrar.DLL"}, Library::unrar32, 1, 5},
    {{L"tar32.DLL"}, Library::tar32, 0, 6},
    {{L"Bga32.DLL"}, Library::Bga32, 1, 7},
    {{L"Unarj32j.DLL"}, Library::Unarj32j, 1, 9},
};

// Every file must be found, each searched only after the one before it.
bool AllFound(std::initializer_list<const wchar_t *> files) {
    for (const wchar_t *file : files)
        if (!IsDllFound(file))
            return false;
    return true;
}

} // namespace

int32_t Brenvik::ArcCheck(std::wstring &FileName) {
    // "backup.tar.gz" gives ".GZ" after folding, while "a.tgz" gives "TGZ", which has no row and
    // goes straight to the probe. A name of three characters or fewer is compared whole.
    std::wstring ending = FileName.size() > 3 ? FileName.substr(FileName.size() - 3) : FileName;
    // The endings are ASCII: folding by the locale would make "zip" "ZİP" in Turkish.
    for (wchar_t &c : ending)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    for (const ExtensionRow &row : kExtensionTable) {
        bool matches = false;
        for (const wchar_t *e : row.endings)
            matches = matches || ending == e;
        if (!matches)
            continue;
        if (AllFound(row.presence)) {
            int32_t result = CallCheck(row.library, FileName, row.mode);
            // For GZA and BZA a result of 3, say, ends the search with 0, whereas a result of 0
            // still goes on to the probe.
            if (row.accept == Accept::OneOrTwo) {
                if (result == 1 || result == 2)
                    return row.code;
                if (result != 0)
                    return 0;
            } else if (result != 0) {
                return row.code;
            }
        }
        // No ending stands in two rows, so later rows cannot match. The probe may ask this same
        // library again.
        break;
    }
    return ProbeArchive(FileName);
}

// The presence test must come first in the condition, so that a library that was not found is not
// called. Here any nonzero result is acceptance, for Bga32 too.
int32_t Brenvik::ProbeArchive(std::wstring &FileName) {
    for (const ProbeStep &step : kProbeOrder)
        if (AllFound(step.presence) && CallCheck(step.library, FileName, step.mode) != 0)
            return step.code;
    return 0;
}

} // namespace brenvik
