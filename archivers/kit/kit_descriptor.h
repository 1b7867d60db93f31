// A library declared as one table: its name, entry points, commands (word or switch ->
// accepted switches -> handler), formats and archive ending. The kit parses a line, validates it
// against the table and calls the handler, so a library's main file is its descriptor plus its
// handlers.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit_cmdline.h"
#include "kit_entry.h"
#include "kit_extract.h"
#include "kit_probe.h"

namespace kit {

struct Descriptor;
struct Command;

// What a handler is given.
struct Call {
    const Descriptor &library;
    const Command &command; // the table row that picked the handler
    const CommandLine &cmd;
    Reporter &rep;

    // The archive a creation makes: the line's archive with the library's ending appended
    // unless it already ends in it (any case). The core names `<base><ending>` in later steps
    // whatever dots the base holds ("report.v2", the folder "my.docs"), so a dot is no ending.
    std::string ArchiveToMake() const;
};

// Returns a code of the shared table (0: the Reporter's result); throws KitError when fatal.
using Handler = int32_t (*)(const Call &);
// Answers a check entry point for `file` (never null here): 1 (or a type) when it is an
// archive of this library's kind, else 0.
using CheckHandler = int32_t (*)(const Descriptor &, const std::string &file, int32_t mode);

struct Command {
    // What picks this command: the line's first word for libraries with command words ("e"),
    // else a switch ("-x"); "" is the command of a line that names none.
    const char *word;
    std::vector<std::string> switches; // accepted with it; any other -> kBadCommand
    Handler handler;                   // nullptr: understood, not done -> kUnsupportedCommand
    // How the line should look (in the kBadCommand message when the archive or the folder is
    // missing), or, without a handler, why the command is not done.
    const char *usage;
    // Switches understood but not done with this command -> kUnsupportedCommand with the text.
    std::vector<std::pair<std::string, std::string>> refused = {};
};

struct Descriptor {
    const char *name;       // the library's file name without ".so": the prefix of its messages
    const char *mainEntry;  // its main entry point, defined with BRENVIK_MAIN_ENTRY
    const char *checkEntry; // its check entry point, nullptr when it has none
    bool commandWords;      // lines open with a command word ("e -a1 ..."), else with switches
    std::vector<Command> commands; // in the order they are tried
    EnableFormats formats;         // the formats and filters it reads (extraction, checks)
    const char *ending;            // the ending of the archives it makes; nullptr: kept as named
    CheckHandler check = nullptr;  // nullptr: ProbeArchive with `formats`
    // Hands every job to an engine library, whose own call shows its progress and reason.
    bool forwards = false;
};

// The main entry point: parses, validates and dispatches under RunEntry (thread-local UTF-8
// locale, every exception turned into its code, messages copied into `output`).
int32_t RunCommandLine(const Descriptor &library, const char *cmdline, char *output,
                       uint32_t size) noexcept;

// The check entry point: 0 for a null file or on any exception.
int32_t RunArchiveCheck(const Descriptor &library, const char *file, int32_t mode) noexcept;

// The extraction request of a line: its archive, base folder and selection, the library's
// formats. Handlers set what their format adds (ignoreCase, rawName) and call ExtractArchive.
ExtractRequest ExtractionRequest(const Call &call);

// The handler of a plain extraction command: ExtractArchive(ExtractionRequest(call)).
int32_t ExtractHandler(const Call &call);

} // namespace kit

// Defines the exported C entry points named in a descriptor.
#define BRENVIK_MAIN_ENTRY(Name, descriptor)                                                       \
    BRENVIK_EXPORT int32_t Name(int32_t, const char *cmdline, char *output, uint32_t size) {       \
        return kit::RunCommandLine(descriptor, cmdline, output, size);                             \
    }
#define BRENVIK_CHECK_ENTRY(Name, descriptor)                                                      \
    BRENVIK_EXPORT int32_t Name(const char *file, int32_t mode) {                                  \
        return kit::RunArchiveCheck(descriptor, file, mode);                                       \
    }
