#include "stub_window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "kit_progress.h"
#include "window/window_protocol.h"

// The window program's bytes, linked into the stub (stub_window_blob.cc).
extern "C" const unsigned char sfx_window_program[], sfx_window_program_end[];

extern char **environ;

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U // Linux 6.3: asks for an executable memfd where the default is not
#endif

namespace brenvik::sfx {

namespace {

using Clock = std::chrono::steady_clock;

// GTK and a display take a moment to open on a loaded machine; a window program that has not
// answered by then is taken as stuck.
constexpr int kStartMs = 30000;
// Progress lines stay below PIPE_BUF, so a write without blocking is whole or not at all.
constexpr size_t kMaxMember = 1024;

bool Named(const char *variable) {
    const char *v = std::getenv(variable);
    return v != nullptr && *v != '\0';
}

bool WriteWhole(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// `name` cut to at most `max` bytes, never inside a UTF-8 sequence.
std::string Shortened(const std::string &name, size_t max) {
    if (name.size() <= max)
        return name;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end) + "…";
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

bool WindowWanted(int argc) {
    return argc <= 1 && !isatty(STDIN_FILENO) && !isatty(STDOUT_FILENO) &&
           (Named("DISPLAY") || Named("WAYLAND_DISPLAY"));
}

Window::~Window() {
    Finish();
}

void Window::Finish() {
    if (to_ >= 0)
        close(to_);
    if (from_ >= 0)
        close(from_);
    to_ = from_ = -1;
    gone_ = true;
    // Its input closed, the window program ends unless it shows the end and awaits Close.
    if (pid_ > 0) {
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

bool Window::Start(const std::string &title) {
    int program = memfd_create("sfx-window", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (program < 0 && errno == EINVAL)
        program = memfd_create("sfx-window", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (program < 0)
        return false;
    const size_t size = static_cast<size_t>(sfx_window_program_end - sfx_window_program);
    int toWindow[2] = {-1, -1}, fromWindow[2] = {-1, -1};
    bool ok = WriteWhole(program, sfx_window_program, size) &&
              fcntl(program, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) == 0 &&
              pipe2(toWindow, O_CLOEXEC) == 0 && pipe2(fromWindow, O_CLOEXEC) == 0;
    if (ok) {
        // A window program that dies must not take the stub with it on its next write.
        std::signal(SIGPIPE, SIG_IGN);
        pid_ = fork();
        if (pid_ == 0) {
            // Its ends of the pipes on descriptors 3 and 4; they and the program are moved out
            // of the way first, as any of them may be 3 or 4 already. dup2 leaves the new
            // ones open across exec.
            int self = fcntl(program, F_DUPFD_CLOEXEC, 10);
            int in = fcntl(toWindow[0], F_DUPFD_CLOEXEC, 10);
            int out = fcntl(fromWindow[1], F_DUPFD_CLOEXEC, 10);
            if (self < 0 || in < 0 || out < 0 || dup2(in, 3) != 3 || dup2(out, 4) != 4)
                _exit(127);
            char name[] = "sfx-window";
            char *argv[] = {name, nullptr};
            fexecve(self, argv, environ);
            _exit(127);
        }
        ok = pid_ > 0;
    }
    close(program);
    for (int fd : {toWindow[0], fromWindow[1]})
        if (fd >= 0)
            close(fd);
    to_ = toWindow[1];
    from_ = fromWindow[0];
    if (!ok) {
        Finish();
        return false;
    }
    fcntl(to_, F_SETFL, O_NONBLOCK);

    std::vector<std::string> answer;
    if (Receive(&answer, kStartMs) != Got::kLine || answer[0] != "ready" ||
        !Send({"title", title}, true)) {
        if (pid_ > 0)
            kill(pid_, SIGKILL);
        Finish();
        return false;
    }
    return true;
}

std::optional<std::string> Window::Choose(const std::string &proposed) {
    if (!Send({"choose", proposed}, true))
        return std::nullopt;
    for (std::vector<std::string> f;;) {
        if (Receive(&f, -1) != Got::kLine)
            return std::nullopt;
        if (f[0] == "extract" && f.size() == 2 && !f[1].empty())
            return f[1];
        if (f[0] == "cancel")
            return std::nullopt;
    }
}

void Window::Progress(uint64_t done, uint64_t total, const std::string &member) {
    Send({"progress", std::to_string(done), std::to_string(total),
          kit::ProgressBytesText(done, total), Shortened(member, kMaxMember)},
         false);
}

bool Window::CancelAsked(int ms) {
    std::vector<std::string> f;
    for (;;) {
        Got got = Receive(&f, ms);
        if (got == Got::kGone)
            return true;
        if (got == Got::kTimeout)
            return false;
        if (f[0] == "cancel")
            return true;
        ms = 0; // anything else is read past without waiting again
    }
}

void Window::End(const char *kind, const std::string &text) {
    if (Send({"end", kind, text}, true)) {
        // The window stays until the user closes it; its program then ends.
        std::vector<std::string> f;
        while (Receive(&f, -1) == Got::kLine) {
        }
    }
    Finish();
}

Window::Got Window::Receive(std::vector<std::string> *fields, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            char *f[window::kMaxFields];
            const int n = window::SplitLine(line.data(), line.size(), f);
            if (n < 1)
                continue; // a malformed line is dropped, not obeyed
            fields->assign(f, f + n);
            return Got::kLine;
        }
        if (gone_ || from_ < 0 || pending_.size() >= window::kMaxLine)
            return Got::kGone;
        struct pollfd p = {from_, POLLIN, 0};
        const int r = poll(&p, 1, ms < 0 ? -1 : RemainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            return Got::kTimeout;
        char buf[4096];
        ssize_t k = r < 0 ? -1 : read(from_, buf, sizeof buf);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            gone_ = true;
            return Got::kGone;
        }
        pending_.append(buf, static_cast<size_t>(k));
    }
}

bool Window::Send(const std::vector<std::string> &fields, bool mustArrive) {
    if (gone_ || to_ < 0)
        return false;
    std::string line;
    for (const std::string &f : fields) {
        if (&f != &fields.front())
            line += '\t';
        const size_t at = line.size();
        line.resize(at + window::EscapedSize(f.data(), f.size()));
        window::Escape(f.data(), f.size(), line.data() + at);
    }
    line += '\n';
    if (!mustArrive) {
        // Whole or not at all (a line below PIPE_BUF); a full pipe drops this step.
        ssize_t k = write(to_, line.data(), line.size());
        if (k < 0 && errno == EPIPE)
            gone_ = true;
        return k == static_cast<ssize_t>(line.size());
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
    for (size_t at = 0; at < line.size();) {
        ssize_t k = write(to_, line.data() + at, line.size() - at);
        if (k > 0) {
            at += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        struct pollfd p = {to_, POLLOUT, 0};
        if (k < 0 && errno == EAGAIN && poll(&p, 1, RemainingMs(deadline)) > 0 &&
            !(p.revents & (POLLERR | POLLHUP)))
            continue;
        gone_ = true;
        return false;
    }
    return true;
}

} // namespace brenvik::sfx
