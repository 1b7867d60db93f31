#include "kit_cmdline.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>

#include "kit_atomic.h"
#include "kit_entry.h"
#include "kit_io.h"

namespace kit {

bool CommandLine::Has(const std::string &sw) const {
    for (const auto &s : switches)
        if (s == sw)
            return true;
    return false;
}

namespace {

// One blank-separated token: its text without quotes, where it ends in the line, and how it
// was quoted (the path rules below need to know).
struct Token {
    std::string text;
    size_t end = 0;
    size_t quotes = 0;         // double quotes in the token
    bool wholeQuoted = false;  // `"..."`: the token opens and closes with its only two quotes
    bool prefixQuoted = false; // `@"..."`: a list reference whose path is quoted
};

std::vector<Token> Split(const std::string &text) {
    std::vector<Token> out;
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        Token tok;
        const size_t begin = i;
        bool quoted = false;
        while (i < n && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
            if (text[i] == '"') {
                quoted = !quoted;
                ++tok.quotes;
            } else {
                tok.text += text[i];
            }
            ++i;
        }
        if (quoted)
            throw KitError(kBadCommand, "unterminated double quote in: " + text);
        tok.end = i;
        tok.wholeQuoted = tok.quotes == 2 && text[begin] == '"' && text[i - 1] == '"';
        tok.prefixQuoted = tok.quotes == 2 && text[begin] == '@' && i - begin > 1 &&
                           text[begin + 1] == '"' && text[i - 1] == '"';
        out.push_back(std::move(tok));
    }
    return out;
}

// A path the line names (archive, base folder, list file) must say one thing only: no double
// quote inside it, no control character, no component that ends in a blank. On Windows none of
// these can be a file name, so the core never escapes them; here they could re-split the line or
// name another folder than the one meant, and the library refuses rather than guess.
void CheckPath(const Token &tok, const std::string &path, bool quotedAsWhole, const char *what) {
    auto refuse = [&](const std::string &why) {
        throw KitError(kBadCommand, std::string(what) + " " + path + ": " + why);
    };
    if (tok.quotes != 0 && !quotedAsWhole)
        refuse("a double quote inside the path");
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F)
            refuse("a control character in the path");
    if (path.find(" /") != std::string::npos)
        refuse("a folder name ending in a blank");
    if (!path.empty() && path.back() == ' ')
        refuse("a name ending in a blank");
}

} // namespace

static std::string TrimTrailingBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

CommandLine ParseCommandLine(const char *text) {
    if (text == nullptr)
        throw KitError(kBadCommand, "no command line");
    std::string line = text;
    std::vector<Token> toks = Split(line);
    CommandLine cmd;
    size_t i = 0;
    // Switches come first (the core's paths are absolute, so they never begin with '-').
    while (i < toks.size() && toks[i].text.size() > 1 && toks[i].text[0] == '-')
        cmd.switches.push_back(toks[i++].text);
    if (i < toks.size()) {
        const Token &t = toks[i++];
        cmd.archive = t.text;
        // The self-extracting LZH step names "<base>.lzh " with the blank inside the quotes;
        // Windows drops a trailing blank from a file name, so do we, once.
        if (t.wholeQuoted && !cmd.archive.empty() && cmd.archive.back() == ' ')
            cmd.archive.pop_back();
        CheckPath(t, cmd.archive, t.wholeQuoted, "archive");
        cmd.hasArchive = true;
    }
    if (i < toks.size()) {
        const Token &t = toks[i++];
        cmd.baseDir = t.text;
        cmd.hasBaseDir = true;
        if (!cmd.baseDir.empty() && cmd.baseDir.back() != '/')
            cmd.baseDir += '/';
        CheckPath(t, cmd.baseDir.substr(0, cmd.baseDir.size() - 1), t.wholeQuoted, "base folder");
        // The selection ends the line as the caller gave it, after one separating blank.
        size_t from = t.end;
        if (from < line.size() && (line[from] == ' ' || line[from] == '\t'))
            ++from;
        cmd.rest = TrimTrailingBlanks(line.substr(from));
    }
    for (; i < toks.size(); ++i) {
        if (toks[i].text.size() > 1 && toks[i].text[0] == '@')
            CheckPath(toks[i], toks[i].text.substr(1), toks[i].prefixQuoted, "list file");
        cmd.selection.push_back(toks[i].text);
    }
    if (cmd.switches.empty() && !cmd.hasArchive)
        throw KitError(kBadCommand, "empty command line");
    return cmd;
}

std::vector<std::string> ReadListFile(const std::string &path) {
    auto fail = [&](const std::string &why) {
        throw KitError(kBadListFile, "cannot read list file " + path + ": " + why);
    };
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0)
        fail(ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        fail("not a file");
    std::string data;
    if (!ReadAll(fd.get(), &data))
        fail(ErrnoText(errno));
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        std::string line = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? data.size() : nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.front() == '"') {
            if (line.size() < 2 || line.back() != '"' || line.find('"', 1) != line.size() - 1)
                throw KitError(kBadListFile,
                               "badly quoted entry in list file " + path + ": " + line);
            line = line.substr(1, line.size() - 2);
        } else if (line.find('"') != std::string::npos) {
            throw KitError(kBadListFile, "badly quoted entry in list file " + path + ": " + line);
        }
        if (line.empty())
            continue;
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> ExtractionPatterns(const CommandLine &cmd) {
    if (cmd.rest.empty())
        return {};
    if (cmd.rest[0] == '@' || cmd.selection.size() <= 1)
        return ExpandSelection(cmd.selection);
    return {cmd.rest}; // an unquoted name with blanks is one pattern
}

std::vector<std::string> ExpandSelection(const std::vector<std::string> &selection) {
    std::vector<std::string> out;
    for (const auto &s : selection) {
        if (!s.empty() && s[0] == '@') {
            if (s.size() == 1)
                throw KitError(kBadListFile, "'@' without a list file name");
            for (auto &e : ReadListFile(s.substr(1)))
                out.push_back(std::move(e));
        } else {
            out.push_back(s);
        }
    }
    return out;
}

MemberFilter::MemberFilter(std::vector<std::string> patterns, bool ignoreCase)
    : patterns_(std::move(patterns)), ignoreCase_(ignoreCase) {
    all_ = patterns_.empty();
    for (const auto &p : patterns_)
        all_ = all_ || p == "*";
}

bool MemberFilter::Selects(const std::string &name) const {
    if (all_)
        return true;
    const std::string bare = StripTrailingSlashes(name);
    for (const auto &p : patterns_) {
        if (fnmatch(p.c_str(), bare.c_str(), ignoreCase_ ? FNM_CASEFOLD : 0) == 0)
            return true;
        if (p.size() > 2 && p.compare(p.size() - 2, 2, "/*") == 0 &&
            bare == p.substr(0, p.size() - 2))
            return true;
    }
    return false;
}

} // namespace kit
