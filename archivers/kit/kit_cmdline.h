// Parsing of the command lines the core composes:
//   <switches...> <archive> <base folder>/ <selection...>
// e.g.  -x -i  "/home/u/my a.zip" /home/u/ *     or     -r -6 /w/a /w/ @"/tmp/my dir/0A1B.tmp"
#pragma once
#include <string>
#include <vector>

namespace kit {

struct CommandLine {
    std::vector<std::string>
        switches;        // leading tokens that begin with '-', in order ("-x", "-6", "--sfx")
    std::string archive; // archive path, unquoted; trailing blanks removed (as Windows does)
    std::string baseDir; // base folder, unquoted, always ending in '/' ("" stays "")
    std::vector<std::string>
        selection; // remaining tokens, unquoted ("*", "@/tmp/0A.tmp", "docs/*")
    bool hasArchive = false;
    bool hasBaseDir = false;
    // The text after the base folder and one blank, as given (quotes kept), trailing blanks
    // removed: the extraction selection, which the core never quotes ("a b.txt" is one name).
    std::string rest;

    bool Has(const std::string &sw) const;
};

// Parses a whole command line. Throws KitError(kBadCommand) when it is empty or badly quoted,
// or when a path in it could be read two ways. Switches are validated by the descriptor's
// dispatch (kit_descriptor.h).
CommandLine ParseCommandLine(const char *text);

// Reads an @list file: lines end in CR LF (a bare LF is accepted too), an entry with a blank is
// in double quotes, empty lines are skipped. Throws KitError(kBadListFile) when the file cannot
// be read or a line is badly quoted.
std::vector<std::string> ReadListFile(const std::string &path);

// Expands selection tokens: "@file" becomes the entries of that list file, others stay.
std::vector<std::string> ExpandSelection(const std::vector<std::string> &selection);

// The member patterns of an extraction line: none (= all) when nothing follows the base folder;
// the list file's entries for "@list"; the one (unquoted) token; else the whole rest of the line
// as one pattern, since the core passes a selection with blanks unquoted.
std::vector<std::string> ExtractionPatterns(const CommandLine &cmd);

// Member selection for extraction: empty selection or "*" selects all. Patterns use '*' and '?'
// ('*' also matches '/'), compared with the whole member name; a pattern "dir/*" also selects
// "dir".
class MemberFilter {
public:
    explicit MemberFilter(std::vector<std::string> patterns, bool ignoreCase = false);
    bool Selects(const std::string &name) const;
    bool All() const { return all_; }

private:
    std::vector<std::string> patterns_;
    bool all_ = false;
    bool ignoreCase_ = false;
};

} // namespace kit
