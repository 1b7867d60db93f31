// The program's own temporary files (its list file) are removed when SIGINT or
// SIGTERM ends the run, even in the middle of a library call; the process then
// ends as that signal ends it.
#pragma once

#include <csignal>
#include <string>

namespace brenvik::posix {

// Sets the handlers, except for a signal the program was started to ignore.
void RemoveTemporaryFilesOnInterrupt();

// Holds SIGINT and SIGTERM for its lifetime, so that a file is never created or
// deleted without the handler knowing it.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;

private:
    sigset_t saved_;
};

// A temporary file now exists / is gone. Call with interrupts held.
void TemporaryFileMade(const std::string &path);
void TemporaryFileGone(const std::string &path);

} // namespace brenvik::posix
