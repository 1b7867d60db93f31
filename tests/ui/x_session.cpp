/*
 * Runs a private X server with client programs on it, and looks at their windows from outside
 * through Xlib. XServer starts Xvfb and learns the display number through a pipe; Child and
 * XServer::Run then start programs with an environment that points to that display. A Child's
 * output is read line by line, and its exit status is collected once, by Wait or Running, and kept
 * in status_. ReadXWindow and SendDeleteRequest open a connection for each call and close it
 * again.
 */
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace brenvik::test {
namespace {

using Clock = std::chrono::steady_clock;

// The environment of a child on `display`: X11 only, one pixel per pixel, no
// accessibility bus to wait for.
std::vector<std::string> ChildEnvironment(const std::string &display) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // Inherited values of the names set below are dropped, as with two entries of one name it
        // is open which one a program sees. WAYLAND_DISPLAY is dropped and not set again.
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "GDK_SCALE" &&
            name != "GDK_DPI_SCALE" && name != "GDK_BACKEND" && name != "NO_AT_BRIDGE")
            env.push_back(entry);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("GDK_BACKEND=x11");
    env.push_back("GDK_SCALE=1");
    env.push_back("GDK_DPI_SCALE=1");
    env.push_back("NO_AT_BRIDGE=1");
    return env;
}

// The pointers lead into `texts`, which must outlive them unchanged. The null at the end marks
// where the array stops.
std::vector<char *> Pointers(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Takes both lists by value, so the writable pointers refer to copies that live until posix_spawnp
// returns. Gives -1 when the program cannot be started.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env,
            posix_spawn_file_actions_t *actions) {
    std::vector<char *> args = Pointers(argv), envp = Pointers(env);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// Polls, since waitpid has no timeout. Returns the exit code, 128 plus the signal number for a
// child ended by a signal (SIGTERM, 15, gives 143), or -1 after a timeout or a waitpid error. The
// pid must not be used afterwards.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 || Clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child so that no zombie stays behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Xft.dpi in the resource database, where GTK looks for it without a settings daemon.
bool SetXftDpi(const std::string &display, int dpi) {
    Display *x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(resources.data()),
                    static_cast<int>(resources.size()));
    // Returns once the server has stored the property, so clients started later find it.
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

} // namespace

std::string FindInPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        // The last directory has no colon after it. With end at the size, start becomes size + 1
        // and the loop stops.
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Throws nothing on failure: display_ just stays empty, and that is what callers test.
XServer::XServer(int dpi) {
    std::string xvfb = FindInPath("Xvfb");
    if (xvfb.empty())
        return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's own descriptors close on exec, but the copy made by dup2 does not, so Xvfb gets
    // the write end as descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    // -displayfd lets Xvfb pick a free display and write its number to descriptor 3. -noreset
    // matters because SetXftDpi disconnects before the first program connects: a reset when the
    // last client leaves would drop the Xft.dpi property.
    pid_ = Spawn({xvfb, "-displayfd", "3", "-screen", "0", "800x600x24", "-dpi",
                  std::to_string(dpi), "-nolisten", "tcp", "-noreset"},
                 env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // With the write end still open here, an Xvfb that died would not show as end of file below.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Collects digits up to the newline, waiting at most 10 seconds for each byte.
    while (pid_ > 0 && poll(&p, 1, 10000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    // The display is published only after a connection to it has worked.
    if (!number.empty() && SetXftDpi(":" + number, dpi))
        display_ = ":" + number;
}

XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Allows 5 seconds for an orderly exit; after that WaitFor kills the server.
        WaitFor(pid_, std::chrono::seconds(5));
    }
}

// Runs a program to its end, for at most 10 seconds, and discards its output. Returns WaitFor's
// result, or -1 when it did not start.
int XServer::Run(const std::vector<std::string> &argv) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = Spawn(argv, ChildEnvironment(display_), &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid < 0 ? -1 : WaitFor(pid, std::chrono::seconds(10));
}

Child::Child(const XServer &server, const std::vector<std::string> &argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes to the pipe; standard error is still the test's own.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_ = Spawn(argv, ChildEnvironment(server.Display()), &actions);
    posix_spawn_file_actions_destroy(&actions);
    // Leaves the child as the holder of the write end, so ReadLine sees end of file once it exits.
    close(fds[1]);
    out_ = fds[0];
}

Child::~Child() {
    // A child not yet reaped, for instance after a failed check, is killed almost at once because
    // the timeout is 0.
    if (!status_ && pid_ > 0)
        WaitFor(pid_, std::chrono::milliseconds(0));
    if (out_ >= 0)
        close(out_);
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds timeout) {
    // Fixed once, so output that trickles in without a newline does not extend the wait.
    auto deadline = Clock::now() + timeout;
    for (;;) {
        size_t newline = buffer_.find('\n');
        // One read may bring several lines. The others stay in buffer_ and are returned by later
        // calls without touching the pipe. A last line without a newline is not returned.
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{out_, POLLIN, 0};
        if (out_ < 0 || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char chunk[4096];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, n);
    }
}

int Child::Wait(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so the status is stored and later calls return it. After a
    // timeout the child is dead and -1 is stored.
    if (!status_ && pid_ > 0)
        status_ = WaitFor(pid_, timeout);
    return status_.value_or(-1);
}

bool Child::Running() {
    if (status_ || pid_ <= 0)
        return false;
    int status = 0;
    // waitpid gives 0 while the child runs. Once it has ended, this call reaps it, so the status
    // has to be kept for Wait and the destructor.
    if (waitpid(pid_, &status, WNOHANG) != pid_)
        return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

namespace {

std::vector<std::string> AtomList(Display *x, Window w, const char *property) {
    std::vector<std::string> names;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(x, w, XInternAtom(x, property, False), 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        // Xlib delivers 32-bit property items as an array of long, also where long has 64 bits, so
        // indexing it as Atom fits.
        for (unsigned long i = 0; i < count; ++i) {
            char *name = XGetAtomName(x, reinterpret_cast<Atom *>(data)[i]);
            names.push_back(name);
            XFree(name);
        }
        XFree(data);
    }
    return names;
}

} // namespace

XWindowFacts ReadXWindow(const std::string &display, unsigned long xid) {
    XWindowFacts facts;
    Display *x = XOpenDisplay(display.c_str());
    if (!x)
        return facts;
    Window root;
    int wx, wy;
    unsigned int w, h, border, depth;
    if (XGetGeometry(x, xid, &root, &wx, &wy, &w, &h, &border, &depth)) {
        facts.width = static_cast<int>(w);
        facts.height = static_cast<int>(h);
    }
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    // The length is in 32-bit units, so up to 1024 bytes of the title are read.
    if (XGetWindowProperty(x, xid, XInternAtom(x, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(x, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        facts.netWmName.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    // The pointer freed above must not be left here, because whatever data holds is freed again
    // further down.
    data = nullptr;
    Atom motif = XInternAtom(x, "_MOTIF_WM_HINTS", False);
    if (XGetWindowProperty(x, xid, motif, 0, 5, False, motif, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 5) {
        facts.hasMotif = true;
        for (int i = 0; i < 5; ++i)
            facts.motif[i] = reinterpret_cast<long *>(data)[i];
    }
    if (data)
        XFree(data);
    facts.windowType = AtomList(x, xid, "_NET_WM_WINDOW_TYPE");
    facts.state = AtomList(x, xid, "_NET_WM_STATE");
    XSizeHints hints{};
    long supplied = 0;
    // Fixed means that the minimum and maximum size are both set and equal the current size, so
    // the geometry must have been read before.
    if (XGetWMNormalHints(x, xid, &hints, &supplied))
        facts.fixedSize = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                          hints.min_width == facts.width && hints.max_width == facts.width &&
                          hints.min_height == facts.height && hints.max_height == facts.height;
    XCloseDisplay(x);
    return facts;
}

// Sends the message a window manager sends when its close button is pressed. True means it was
// sent, not that the window has closed; the program decides that.
bool SendDeleteRequest(const std::string &display, unsigned long xid) {
    Display *x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(x, xid, False, NoEventMask, &event);
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

} // namespace brenvik::test
