#include "kit_password.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "kit_progress.h"
#include "kit_signal.h"

namespace kit {

namespace {

constexpr size_t kPage = 4096;

} // namespace

SecretText::SecretText() {
    void *p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw KitError(kInternal, "out of memory");
    // Locking may be refused by a small RLIMIT_MEMLOCK; the page is then still kept out of
    // core dumps and wiped.
    mlock(p, kPage);
    madvise(p, kPage, MADV_DONTDUMP);
    madvise(p, kPage, MADV_WIPEONFORK);
    data_ = static_cast<char *>(p);
}

SecretText::~SecretText() {
    explicit_bzero(data_, kPage);
    munlock(data_, kPage);
    munmap(data_, kPage);
}

void SecretText::Resize(size_t n) {
    size_ = n > kMax ? kMax : n;
    explicit_bzero(data_ + size_, kPage - size_);
}

void SecretText::Assign(const char *text, size_t n) {
    n = n > kMax ? kMax : n;
    std::memmove(data_, text, n);
    Resize(n);
}

void SecretText::Wipe() {
    explicit_bzero(data_, kPage);
    size_ = 0;
}

namespace {

// The terminal's settings while echo is off, for the stop signals' handler: it puts them back
// before the process ends (or the program's own handler runs).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kStopCount = sizeof kStopSignals / sizeof kStopSignals[0];
int gTty = -1;
struct termios gSaved, gQuiet;
struct sigaction gPrevious[kStopCount];
std::mutex gPromptMutex; // one prompt at a time in the process

void OnStopWhilePrompting(int sig, siginfo_t *info, void *context) {
    int saved = errno;
    tcsetattr(gTty, TCSANOW, &gSaved);
    for (size_t i = 0; i < kStopCount; ++i) {
        if (kStopSignals[i] != sig)
            continue;
        if (!RunPreviousHandler(gPrevious[i], sig, info, context))
            RaiseWithDefaultAction(sig);
    }
    // A handler of the program's that returned: the prompt goes on, its echo off again.
    tcsetattr(gTty, TCSANOW, &gQuiet);
    errno = saved;
}

void WriteText(int fd, const std::string &text) {
    const char *p = text.data();
    size_t n = text.size();
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The prompt on the controlling terminal. Reads one line straight into `out`; the end of input
// with nothing typed, or an empty line, is a Cancel.
PasswordAnswer AskOnTerminal(const std::string &archive, bool wrong, SecretText &out) {
    std::lock_guard<std::mutex> lock(gPromptMutex);
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return PasswordAnswer::kNoWay;
    if (tcgetattr(fd, &gSaved) != 0) {
        close(fd);
        return PasswordAnswer::kNoWay;
    }
    gTty = fd;
    gQuiet = gSaved;
    gQuiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    gQuiet.c_lflag |= ECHONL | ICANON;

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnStopWhilePrompting;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals)
        sigaddset(&sa.sa_mask, sig);
    for (size_t i = 0; i < kStopCount; ++i) {
        sigaction(kStopSignals[i], nullptr, &gPrevious[i]);
        if (gPrevious[i].sa_handler != SIG_IGN)
            sigaction(kStopSignals[i], &sa, nullptr);
    }
    tcsetattr(fd, TCSAFLUSH, &gQuiet);
    WriteText(fd, std::string(wrong ? "Wrong password.\n" : "") + "Password for " +
                      EscapeForTerminal(archive) + ": ");

    size_t n = 0;
    bool ended = false, gotLine = false;
    out.Wipe();
    char *buf = out.data();
    for (;;) {
        char c;
        ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            ended = true;
            break;
        }
        if (c == '\n') {
            gotLine = true;
            break;
        }
        if (n < SecretText::kMax)
            buf[n++] = c;
        c = 0;
    }
    if (n > 0 && buf[n - 1] == '\r')
        --n;
    out.Resize(n);

    tcsetattr(fd, TCSAFLUSH, &gSaved);
    if (ended && !gotLine)
        WriteText(fd, "\n");
    for (size_t i = 0; i < kStopCount; ++i)
        if (gPrevious[i].sa_handler != SIG_IGN)
            sigaction(kStopSignals[i], &gPrevious[i], nullptr);
    gTty = -1;
    close(fd);
    if (n == 0) {
        out.Wipe();
        return PasswordAnswer::kCancelled;
    }
    return PasswordAnswer::kGiven;
}

} // namespace

namespace {
PasswordAsker gAsker = nullptr;
} // namespace

void SetPasswordAsker(PasswordAsker asker) {
    gAsker = asker;
}

PasswordAnswer AskPassword(const std::string &archive, bool wrong, SecretText &out) {
    if (gAsker != nullptr)
        return gAsker(archive, wrong, out);
    PasswordAnswer answer = PasswordAnswer::kNoWay;
    // On the thread that shows the progress: the window's GTK lives there, and the terminal's
    // progress line is not drawn over the prompt.
    RunOnWatcher([&] {
        out.Wipe();
        int r = AskInWindow(archive.c_str(), wrong ? 1 : 0, out.data(), SecretText::kMax + 1);
        if (r >= 0) {
            out.Resize(std::strlen(out.c_str()));
            answer = r == 1 && !out.empty() ? PasswordAnswer::kGiven : PasswordAnswer::kCancelled;
            return;
        }
        answer = AskOnTerminal(archive, wrong, out);
    });
    return answer;
}

PasswordAnswer PasswordSession::Get(const char **password) {
    *password = nullptr;
    if (known_) {
        *password = secret_.c_str();
        return last_ = PasswordAnswer::kGiven;
    }
    if (last_ == PasswordAnswer::kCancelled || last_ == PasswordAnswer::kNoWay)
        return last_;
    if (asks_ >= kMaxAsks)
        return last_ = PasswordAnswer::kExhausted;
    PasswordAnswer a;
    try {
        a = AskPassword(archive_, asks_ > 0, secret_);
    } catch (...) {
        a = PasswordAnswer::kNoWay;
    }
    ++asks_;
    if (a != PasswordAnswer::kGiven) {
        secret_.Wipe();
        // Nothing was asked: the way to ask does not count as a try.
        if (a == PasswordAnswer::kNoWay)
            --asks_;
        return last_ = a;
    }
    known_ = true;
    *password = secret_.c_str();
    return last_ = PasswordAnswer::kGiven;
}

void PasswordSession::Reject() {
    known_ = false;
    secret_.Wipe();
    if (last_ == PasswordAnswer::kGiven && asks_ >= kMaxAsks)
        last_ = PasswordAnswer::kExhausted;
}

void PasswordSession::ThrowRefusal() const {
    switch (last_) {
    case PasswordAnswer::kCancelled:
        throw PasswordCancelled("cancelled at the password of " + archive_);
    case PasswordAnswer::kExhausted:
        throw KitError(kEncrypted, "wrong password");
    default:
        throw KitError(kEncrypted, "encrypted, no display or terminal to ask for the password on");
    }
}

} // namespace kit
