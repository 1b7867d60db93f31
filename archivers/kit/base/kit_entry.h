// Entry-point glue: the C calling form, error type, messages, locale.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "kit_codes.h"

// Marks a C entry point exported from a library (the build hides everything else).
#define BRENVIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace kit {

// The one exception type inside the libraries; RunEntry turns it into its code.
class KitError : public std::runtime_error {
public:
    KitError(int32_t code, const std::string &what) : std::runtime_error(what), code_(code) {}
    int32_t code() const { return code_; }

private:
    int32_t code_;
};

// Collects what a call has to tell: problems are printed on standard error at once
// ("<library>: <text>") and the first non-zero code noted is kept for the call's result.
class Reporter {
public:
    explicit Reporter(std::string library) : library_(std::move(library)) {}
    // Prints "<library>: <text>" on stderr and remembers `code` (0 = information only).
    void Note(int32_t code, const std::string &text);
    // Keeps lines another library printed already (an engine this one hands its work to) for
    // the caller's output buffer, without printing them again.
    void Keep(const std::string &printedLines) { messages_ += printedLines; }
    // The text a command makes for its caller, as `l` its listing: not printed, and put in the
    // output buffer ahead of the messages (which follow it, so a problem is never hidden).
    void Output(const std::string &text) { output_ += text; }
    // Result of the call: the first serious code noted, else 0.
    int32_t Result() const { return result_; }
    const std::string &Messages() const { return messages_; }
    const std::string &OutputText() const { return output_; }

private:
    std::string library_;
    std::string output_;
    std::string messages_;
    int32_t result_ = 0;
};

// Runs a main entry point body. Sets a UTF-8 locale for this thread only (uselocale),
// catches every exception (KitError -> its code, anything else -> kInternal), copies the
// Reporter's output text and then its messages into `output` when size > 0 (cut to size - 1
// bytes and a NUL), and returns the result: the body's own return value if non-zero, else the
// Reporter's result.
// With `watch`, the body runs on a worker thread while this one shows its progress, Cancel and
// a failure's reason (WatchJob, kit_progress.h); a library that only hands its line to an
// engine leaves that to the engine.
int32_t RunEntry(const char *library, char *output, uint32_t size,
                 const std::function<int32_t(Reporter &)> &body, bool watch = true) noexcept;

// Same for check entry points: returns the body's value, or 0 (not an archive) on any exception.
// Prints nothing.
int32_t RunCheck(const std::function<int32_t()> &body) noexcept;

// Makes this thread use a UTF-8 locale (C.UTF-8) until destroyed; restores the previous one.
// RunEntry and RunCheck already hold one.
class Utf8LocaleScope {
public:
    Utf8LocaleScope();
    ~Utf8LocaleScope();
    Utf8LocaleScope(const Utf8LocaleScope &) = delete;
    Utf8LocaleScope &operator=(const Utf8LocaleScope &) = delete;

private:
    void *locale_ = nullptr;
    void *previous_ = nullptr;
};

// `text` with control characters, C1 controls and bytes that are not UTF-8 shown as \xNN:
// what Reporter::Note prints and keeps.
std::string EscapeForTerminal(const std::string &text);

// "strerror" text for errno.
std::string ErrnoText(int err);

} // namespace kit
