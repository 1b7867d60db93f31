// Starts the program on a drop and times it: to its exit, to the console picker's
// prompt on its error stream, or to the mapping of its picker window on the X
// display (which it then closes, as a user cancelling would). One line of figures
// on standard output, in milliseconds from just before the process is created.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Until { Exit, Prompt, Window };

// `text` is the prompt to find or the window title to match, as `until` decides, and stays empty
// for Exit. `input` becomes the program's standard input; the default gives end of file at once.
struct Options {
    std::string program, items, input = "/dev/null", text;
    Until until = Until::Exit;
    int runs = 5;
    double timeoutSeconds = 120;
};

// Milliseconds since the child's start; `shown` stays 0 when only the exit is timed.
struct Run {
    double shown = 0, exited = 0;
};

// Throwing rather than exiting lets the unwinding destroy a live Child, which kills the program,
// before main prints the message and returns 1.
[[noreturn]] void Fail(const std::string &why) {
    throw std::runtime_error(why);
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each line becomes one argument of the program, blanks included; empty lines are dropped so that
// they pass no empty arguments.
std::vector<std::string> ReadLines(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        Fail("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The window's title as GTK sets it (UTF-8), else its plain name.
std::string WindowTitle(Display *display, Window window) {
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (auto [property, type] : {std::pair{netName, utf8}, std::pair{XA_WM_NAME, XA_STRING}}) {
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        // The length counts 32-bit units, so up to 4096 bytes are read. A property of another type
        // yields no items, which leaves the title empty and moves on to the next pair.
        if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual, &format,
                               &count, &after, &data) == Success &&
            data) {
            std::string title(reinterpret_cast<char *>(data), count);
            XFree(data);
            if (!title.empty())
                return title;
        }
    }
    return {};
}

// Asks the window to close by the WM_DELETE_WINDOW message, so the program ends by its own path
// and Wait can still demand status 0. The flush matters: afterwards RunOnce waits on the child
// alone, and an unsent request would stay in Xlib's buffer.
void CloseWindow(Display *display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

class Child {
public:
    Child(const Options &options, const std::vector<std::string> &items) {
        int pipeFds[2];
        // Both pipe ends close at exec, but dup2 clears that flag on its copy, so descriptor 2
        // stays open in the program. The parent closes its own write end after the fork; while it
        // held one, read would never report the end of the stream.
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            Fail("pipe: " + std::string(strerror(errno)));
        std::vector<char *> argv{const_cast<char *>(options.program.c_str())};
        for (const std::string &item : items)
            argv.push_back(const_cast<char *>(item.c_str()));
        argv.push_back(nullptr);
        // Taken before fork but after the argument array is built, so process creation counts and
        // the preparation does not.
        start_ = Clock::now();
        pid_ = fork();
        if (pid_ < 0)
            Fail("fork: " + std::string(strerror(errno)));
        if (pid_ == 0) {
            int input = open(options.input.c_str(), O_RDONLY);
            int devNull = open("/dev/null", O_WRONLY);
            // The child leaves by _exit, since a throw here would carry on in a copy of the
            // parent. When only the exit is awaited, Wait reports the code as a raw status: a
            // failed exec, 127, reads 32512 (127 * 256).
            if (input < 0 || devNull < 0)
                _exit(126);
            dup2(input, 0);
            dup2(devNull, 1);
            dup2(pipeFds[1], 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        err_ = pipeFds[0];
    }
    ~Child() {
        // `status_` is still -1 when an error left RunOnce before Wait reaped the process. Once
        // reaped, the pid must not be signalled, as it may belong to another process by then.
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(err_);
    }

    Clock::time_point Start() const { return start_; }
    int ErrorFd() const { return err_; }
    const std::string &ErrorText() const { return errText_; }

    // Reads what the program wrote to its error stream; false at its end.
    bool ReadError() {
        char buffer[4096];
        ssize_t n = read(err_, buffer, sizeof buffer);
        if (n > 0) {
            errText_.append(buffer, static_cast<size_t>(n));
            return true;
        }
        return n < 0 && errno == EINTR;
    }

    // Waits for the exit; the exit status must be 0.
    void Wait() {
        // Draining to the end first keeps a program that writes a lot from blocking on a full pipe
        // while waitpid waits for it.
        while (ReadError()) {
        }
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Stored before the check, so the destructor leaves the reaped process alone even when
        // Fail throws.
        status_ = status;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            Fail("the program ended with status " + std::to_string(status) + "; it said: " +
                 errText_.substr(errText_.size() > 2000 ? errText_.size() - 2000 : 0));
    }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    int status_ = -1;
    Clock::time_point start_;
    std::string errText_;
};

// display: watched for the picker window, or nullptr.
Run RunOnce(const Options &options, const std::vector<std::string> &items, Display *display) {
    Run run;
    {
        Child child(options, items);
        bool shown = options.until == Until::Exit;
        const double timeout = options.timeoutSeconds * 1000;
        while (!shown) {
            if (Since(child.Start()) > timeout)
                Fail("nothing shown within " + std::to_string(options.timeoutSeconds) + " s");
            std::vector<pollfd> fds{{child.ErrorFd(), POLLIN, 0}};
            if (display)
                fds.push_back({ConnectionNumber(display), POLLIN, 0});
            // Events Xlib has already queued would not make its socket readable, so poll is
            // skipped when there are some; `revents` then stays 0 and the error stream waits for a
            // later turn. The 100 ms cap brings the loop back to the timeout check.
            if (!display || !XPending(display))
                poll(fds.data(), fds.size(), 100);
            // Read in window mode too, which keeps the pipe from filling. POLLHUP with no data
            // left is the end of the stream, where ReadError returns false.
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                if (!child.ReadError())
                    Fail("the program ended before showing the picker; it said: " +
                         child.ErrorText());
                // The whole text so far is searched, so a prompt split over two reads is still
                // found.
                if (options.until == Until::Prompt &&
                    child.ErrorText().find(options.text) != std::string::npos) {
                    run.shown = Since(child.Start());
                    shown = true;
                }
            }
            while (display && !shown && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MapNotify &&
                    WindowTitle(display, event.xmap.window) == options.text) {
                    run.shown = Since(child.Start());
                    shown = true;
                    CloseWindow(display, event.xmap.window);
                }
            }
        }
        child.Wait();
        run.exited = Since(child.Start());
    }
    return run;
}

// Median, then minimum. With an even count the median is the upper middle: 4 values give index 2,
// the third smallest. `ms` must not be empty, which Parse ensures by asking for at least one run.
std::string Figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f", ms[ms.size() / 2], ms.front());
    return text;
}

Options Parse(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the following argument by advancing the loop's `i`, so the loop does not read it
        // as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(arg + " wants a value");
            return argv[++i];
        };
        if (arg == "--program")
            options.program = value();
        else if (arg == "--items")
            options.items = value();
        else if (arg == "--stdin")
            options.input = value();
        else if (arg == "--runs")
            options.runs = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--timeout")
            options.timeoutSeconds = std::atof(value().c_str());
        else if (arg == "--until-exit")
            options.until = Until::Exit;
        else if (arg == "--until-prompt")
            options.until = Until::Prompt, options.text = value();
        else if (arg == "--until-window")
            options.until = Until::Window, options.text = value();
        else
            Fail("unknown argument " + arg);
    }
    if (options.program.empty() || options.items.empty())
        Fail("usage: bench_drop_timer --program PATH --items FILE [--stdin FILE] [--runs N]\n"
             "       [--until-exit | --until-prompt TEXT | --until-window TITLE] [--timeout S]");
    return options;
}

} // namespace

int main(int argc, char **argv) {
    try {
        Options options = Parse(argc, argv);
        std::vector<std::string> items = ReadLines(options.items);
        Display *display = nullptr;
        if (options.until == Until::Window) {
            display = XOpenDisplay(nullptr);
            if (!display)
                Fail("cannot open the X display (DISPLAY=" +
                     std::string(getenv("DISPLAY") ? getenv("DISPLAY") : "") + ")");
            // From here on the root window reports the mapping of its children. XSync makes sure
            // the server has the request before the first program starts, or a quick window could
            // be missed.
            XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
            XSync(display, False);
        }
        RunOnce(options, items, display); // warm-up: the program and libraries in the page cache
        std::vector<double> shown, exited;
        for (int i = 0; i < options.runs; ++i) {
            Run run = RunOnce(options, items, display);
            shown.push_back(run.shown);
            exited.push_back(run.exited);
        }
        // median and minimum of each: the event watched for (0 when timing the exit), the exit
        std::printf("%s %s\n", Figures(shown).c_str(), Figures(exited).c_str());
        if (display)
            XCloseDisplay(display);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_drop_timer: %s\n", e.what());
        return 1;
    }
    return 0;
}
