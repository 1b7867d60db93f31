// A private Xvfb server for one test, and the child processes run against it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace brenvik::test {

// The first executable of that name along PATH, empty when there is none.
std::string FindInPath(const std::string &name);

class XServer {
public:
    // Starts Xvfb on a display number it picks itself (-displayfd), with
    // Xft.dpi set to `dpi`; Display() is empty when it could not be started.
    explicit XServer(int dpi);
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    const std::string &Display() const { return display_; }
    // Runs a command with this display and waits for it; its exit status.
    int Run(const std::vector<std::string> &argv) const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A child process on the display whose standard output is read line by line.
class Child {
public:
    Child(const XServer &server, const std::vector<std::string> &argv);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The next line of output, nullopt at end of output or after the timeout.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Waits for the exit; its status, or -1 after the timeout (the child is killed).
    int Wait(std::chrono::milliseconds timeout);
    bool Running();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// The X server's view of a top-level window, as a window manager would read it.
struct XWindowFacts {
    int width = 0, height = 0;
    std::string netWmName;
    std::vector<std::string> windowType, state;
    bool fixedSize = false;
    long motif[5] = {};
    bool hasMotif = false;
};

// Reads the facts of a top-level window; all empty when the display cannot be opened.
XWindowFacts ReadXWindow(const std::string &display, unsigned long xid);
// What a window manager sends when the user closes a window from its title bar.
bool SendDeleteRequest(const std::string &display, unsigned long xid);

} // namespace brenvik::test
