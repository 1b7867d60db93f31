#include "kit_cmdline.h"

#include <fnmatch.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kit_entry.h"

namespace kit {

bool CommandLine::Has(const std::string &sw) const {
    for (const auto &s : switches)
        if (s == sw)
            return true;
    return false;
}

// Splits like Tokenize and records where each token ends in `text`.
static std::vector<std::string> Split(const std::string &text, std::vector<size_t> *ends) {
    std::vector<std::string> out;
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string tok;
        bool quoted = false;
        while (i < n && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
            if (text[i] == '"') {
                quoted = !quoted;
            } else {
                tok += text[i];
            }
            ++i;
        }
        if (quoted)
            throw KitError(kBadCommand, "unterminated double quote in: " + text);
        out.push_back(tok);
        if (ends != nullptr)
            ends->push_back(i);
    }
    return out;
}

std::vector<std::string> Tokenize(const std::string &text) {
    return Split(text, nullptr);
}

static std::string TrimTrailingBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

CommandLine ParseCommandLine(const char *text) {
    if (text == nullptr)
        throw KitError(kBadCommand, "no command line");
    std::string line = text;
    std::vector<size_t> ends;
    std::vector<std::string> toks = Split(line, &ends);
    CommandLine cmd;
    size_t i = 0;
    // Switches come first (the core's paths are absolute, so they never begin with '-').
    while (i < toks.size() && toks[i].size() > 1 && toks[i][0] == '-')
        cmd.switches.push_back(toks[i++]);
    if (i < toks.size()) {
        cmd.archive = TrimTrailingBlanks(toks[i++]);
        cmd.hasArchive = true;
    }
    if (i < toks.size()) {
        cmd.baseDir = toks[i++];
        cmd.hasBaseDir = true;
        if (!cmd.baseDir.empty() && cmd.baseDir.back() != '/')
            cmd.baseDir += '/';
        // The selection ends the line as the caller gave it, after one separating blank.
        size_t from = ends[i - 1];
        if (from < line.size() && (line[from] == ' ' || line[from] == '\t'))
            ++from;
        cmd.rest = TrimTrailingBlanks(line.substr(from));
    }
    for (; i < toks.size(); ++i)
        cmd.selection.push_back(toks[i]);
    if (cmd.switches.empty() && !cmd.hasArchive)
        throw KitError(kBadCommand, "empty command line");
    return cmd;
}

void RequireSwitches(const CommandLine &cmd, const std::vector<std::string> &known) {
    for (const auto &s : cmd.switches) {
        bool ok = false;
        for (const auto &k : known)
            ok = ok || s == k;
        if (!ok)
            throw KitError(kBadCommand, "unknown switch " + s);
    }
}

std::vector<std::string> ReadListFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw KitError(kBadListFile, "cannot read list file " + path + ": " + ErrnoText(errno));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw KitError(kBadListFile, "cannot read list file " + path);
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
    std::string bare = name;
    while (!bare.empty() && bare.back() == '/')
        bare.pop_back();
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
