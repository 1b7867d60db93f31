// The stub's window when it is opened from a file manager: the window program carried inside
// the stub (window/window_main.cc), run from memory, and the stub's side of their lines
// (window/window_protocol.h).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::sfx {

// True when a window is wanted: no options, standard input and output are not terminals (a
// file manager's launch), and a display is named (DISPLAY or WAYLAND_DISPLAY).
bool WindowWanted(int argc);

class Window {
public:
    Window() = default;
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // Runs the window program and waits for its first answer. False when it cannot start,
    // finds no GTK or no display: the caller goes on as in a terminal.
    bool Start(const std::string &title);

    // Shows `proposed` with Extract and Cancel; the folder the user extracts into, or nullopt
    // when they cancel or the window goes away.
    std::optional<std::string> Choose(const std::string &proposed);

    // Shows how far extraction has come. Never blocks: a window that is behind misses a step.
    void Progress(uint64_t done, uint64_t total, const std::string &member);

    // Waits up to `ms` for the user's Cancel; true when it came or the window is gone.
    bool CancelAsked(int ms);

    // Shows the end (`kind` ok, failed or cancelled, and `text`) and waits until the user
    // closes the window.
    void End(const char *kind, const std::string &text);

private:
    enum class Got { kLine, kTimeout, kGone };
    Got Receive(std::vector<std::string> *fields, int ms);
    bool Send(const std::vector<std::string> &fields, bool mustArrive);
    void Finish();

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_; // bytes received after the last whole line
    bool gone_ = false;
};

} // namespace brenvik::sfx
