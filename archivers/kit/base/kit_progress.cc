#include "kit_progress.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "kit_codes.h"
#include "progress/progress_view.h"

namespace kit {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kShowAfter = std::chrono::milliseconds(500);
constexpr auto kNotifyAfter = std::chrono::seconds(2);
constexpr auto kRefresh = std::chrono::milliseconds(50);

thread_local JobProgress *tCurrent = nullptr;

// Standard error is shared by the job's messages and the watcher's progress line.
std::mutex gStderr;
bool gLineShown = false;

bool DisplayNamed() {
    const char *x = std::getenv("DISPLAY"), *w = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// The window module, beside the library that holds this kit; loaded once, on first need.
struct ViewModule {
    BrenvikViewOpen open = nullptr;
    BrenvikViewUpdate update = nullptr;
    BrenvikViewRename rename = nullptr;
    BrenvikViewClose close = nullptr;
    BrenvikViewReason reason = nullptr;
    BrenvikViewPassword password = nullptr; // optional
    bool ok = false;
};

const ViewModule &Views() {
    static const ViewModule module = [] {
        ViewModule m;
#ifdef BRENVIK_STATIC_PROGRAM
        return m; // a static program cannot load the GTK module: it reports on the terminal
#endif
        if (!DisplayNamed())
            return m;
        Dl_info info;
        if (dladdr(reinterpret_cast<void *>(&CurrentJob), &info) == 0 || info.dli_fname == nullptr)
            return m;
        std::string dir = info.dli_fname;
        dir = dir.substr(0, dir.rfind('/') + 1);
        void *h = dlopen((dir + "brenvik-progress.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            return m;
        auto init = reinterpret_cast<BrenvikViewInit>(dlsym(h, "brenvik_view_init"));
        m.open = reinterpret_cast<BrenvikViewOpen>(dlsym(h, "brenvik_view_open"));
        m.update = reinterpret_cast<BrenvikViewUpdate>(dlsym(h, "brenvik_view_update"));
        m.rename = reinterpret_cast<BrenvikViewRename>(dlsym(h, "brenvik_view_rename"));
        m.close = reinterpret_cast<BrenvikViewClose>(dlsym(h, "brenvik_view_close"));
        m.reason = reinterpret_cast<BrenvikViewReason>(dlsym(h, "brenvik_view_reason"));
        m.password = reinterpret_cast<BrenvikViewPassword>(dlsym(h, "brenvik_view_password"));
        // GTK is never unloaded once initialised; a module without a display stays unused.
        m.ok = init && m.open && m.update && m.rename && m.close && m.reason && init() == 1;
        return m;
    }();
    return module;
}

// One line on a terminal's standard error, redrawn in place and wiped at the end.
class TerminalLine {
public:
    void Draw(const JobProgress &job) {
        std::string line = job.Archive() + ": " + ProgressBytesText(job.Done(), job.Total());
        if (job.Total() > 0)
            line += " (" + std::to_string(job.Done() * 100 / job.Total()) + "%)";
        std::string member = job.CurrentMember();
        if (!member.empty())
            line += "  " + member;
        // Never wider than the terminal, or the line would wrap and not be redrawn in place.
        if (line.size() > 78)
            line = line.substr(0, 75) + "...";
        std::lock_guard<std::mutex> lock(gStderr);
        std::fprintf(stderr, "\r\033[K%s", EscapeForTerminal(line).c_str());
        std::fflush(stderr);
        gLineShown = true;
    }
    ~TerminalLine() {
        std::lock_guard<std::mutex> lock(gStderr);
        if (gLineShown) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            gLineShown = false;
        }
    }
};

// A desktop notification through libnotify, where it and a session bus exist; sent from a
// thread of its own so that a slow service never holds up the call.
void Notify(const std::string &summary) {
#ifdef BRENVIK_STATIC_PROGRAM
    (void)summary;
    return;
#endif
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr && !DisplayNamed())
        return;
    struct Sent {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto sent = std::make_shared<Sent>();
    std::thread([summary, sent] {
        void *h = dlopen("libnotify.so.4", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            return;
        using Init = int (*)(const char *);
        using New = void *(*)(const char *, const char *, const char *);
        using Show = int (*)(void *, void **);
        auto init = reinterpret_cast<Init>(dlsym(h, "notify_init"));
        auto make = reinterpret_cast<New>(dlsym(h, "notify_notification_new"));
        auto show = reinterpret_cast<Show>(dlsym(h, "notify_notification_show"));
        if (init && make && show && init("brenvik")) {
            void *n = make(summary.c_str(), nullptr, "package-x-generic");
            if (n != nullptr)
                show(n, nullptr); // no service: an error, ignored
        }
        std::lock_guard<std::mutex> lock(sent->m);
        sent->done = true;
        sent->cv.notify_all();
    }).detach();
    // A moment for it to go out before the caller may end the process; never longer.
    std::unique_lock<std::mutex> lock(sent->m);
    sent->cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return sent->done; });
}

} // namespace

void JobProgress::SetArchive(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    archive_ = name;
}

void JobProgress::SetOutcome(Outcome outcome, const std::string &where) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = outcome;
    where_ = where;
}

JobProgress::Outcome JobProgress::GetOutcome(std::string *where) const {
    std::lock_guard<std::mutex> lock(mutex_);
    *where = where_;
    return outcome_;
}

void JobProgress::Member(const std::string &name, bool file) {
    if (file)
        files_.fetch_add(1, std::memory_order_relaxed);
    // The name is copied only when the watcher has shown the last one, a few times a second,
    // so that thousands of small members a second cost no lock each.
    if (!nameWanted_.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    member_ = name;
    nameWanted_.store(false, std::memory_order_relaxed);
}

std::string JobProgress::Archive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return archive_;
}

std::string JobProgress::CurrentMember() const {
    std::lock_guard<std::mutex> lock(mutex_);
    nameWanted_.store(true, std::memory_order_relaxed);
    return member_;
}

void JobProgress::Ask(const std::function<void()> &question) {
    {
        std::lock_guard<std::mutex> lock(askMutex_);
        question_ = &question;
    }
    wake_();
    std::unique_lock<std::mutex> lock(askMutex_);
    askDone_.wait(lock, [&] { return question_ == nullptr; });
}

bool JobProgress::AskPending() const {
    std::lock_guard<std::mutex> lock(askMutex_);
    return question_ != nullptr;
}

void JobProgress::ServeAsk() {
    const std::function<void()> *q;
    {
        std::lock_guard<std::mutex> lock(askMutex_);
        q = question_;
    }
    if (q == nullptr)
        return;
    (*q)();
    {
        std::lock_guard<std::mutex> lock(askMutex_);
        question_ = nullptr;
    }
    askDone_.notify_all();
}

void RunOnWatcher(const std::function<void()> &question) {
    JobProgress *job = CurrentJob();
    if (job != nullptr && job->Watched())
        job->Ask(question);
    else
        question();
}

int AskInWindow(const char *archive, int wrong, char *out, size_t size) {
    const ViewModule &views = Views();
    if (!views.ok || views.password == nullptr)
        return -1;
    return views.password(archive, wrong, out, size) == 1 ? 1 : 0;
}

void PrintAboveProgress(const std::string &text) {
    std::lock_guard<std::mutex> lock(gStderr);
    if (gLineShown) {
        std::fputs("\r\033[K", stderr);
        gLineShown = false;
    }
    std::fputs(text.c_str(), stderr);
}

JobProgress *CurrentJob() {
    return tCurrent;
}

std::string SizeText(uint64_t n) {
    char buf[64];
    if (n < 1000)
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(n));
    else if (n < 1000000)
        std::snprintf(buf, sizeof buf, "%.0f kB", static_cast<double>(n) / 1e3);
    else if (n < 1000000000)
        std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(n) / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(n) / 1e9);
    return buf;
}

std::string ProgressBytesText(uint64_t done, uint64_t total) {
    return total > 0 ? SizeText(done) + " of " + SizeText(total) : SizeText(done);
}

std::string CountText(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string ReasonText(int32_t code, const std::string &messages, size_t maxLines) {
    const char *what;
    switch (code) {
    case kMemberRefused:
        what = "Some members were refused for safety and not extracted:";
        break;
    case kMemberExists:
        what = "Some files exist already and were not replaced:";
        break;
    case kDiskFull:
        what = "The disk is full; the job stopped:";
        break;
    case kWriteFailed:
        what = "The target folder cannot be written:";
        break;
    case kCorruptArchive:
        what = "The archive is damaged:";
        break;
    case kEncrypted:
        what = "The archive holds encrypted members, which were not extracted:";
        break;
    case kInputNotFound:
        what = "Some files cannot be packed; nothing was written:";
        break;
    case kArchiveExists:
        what = "The archive's name is taken; nothing was written:";
        break;
    default:
        what = "The job did not complete:";
        break;
    }
    std::string list;
    size_t lines = 0, more = 0;
    for (size_t at = 0; at < messages.size();) {
        size_t end = messages.find('\n', at);
        if (end == std::string::npos)
            end = messages.size();
        std::string line = messages.substr(at, end - at);
        at = end + 1;
        // The library's name before each message says nothing in its own window.
        size_t colon = line.find(": ");
        if (colon != std::string::npos && line.find(' ') > colon)
            line = line.substr(colon + 2);
        if (line.empty())
            continue;
        if (lines < maxLines) {
            list += "\n" + line;
            ++lines;
        } else {
            ++more;
        }
    }
    if (more > 0)
        list += "\nand " + CountText(more) + " more";
    return what + list;
}

namespace {

// A path as the user finds it again: absolute, without a closing '/'.
std::string ShownPath(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            path = (path == "." ? std::string(cwd) : std::string(cwd) + "/" + path);
    }
    return path;
}

// A long job that succeeded is announced: what was done, how many files, where they are.
void NotifySuccess(int32_t result, const JobProgress &progress, Clock::time_point start) {
    if (result != 0 || Clock::now() - start <= kNotifyAfter || progress.Files() == 0)
        return;
    const uint64_t n = progress.Files();
    const std::string files = CountText(n) + (n == 1 ? " file" : " files");
    std::string where;
    switch (progress.GetOutcome(&where)) {
    case JobProgress::Outcome::kPacked:
        return Notify("Packed " + files + " into " + ShownPath(where));
    case JobProgress::Outcome::kExtracted:
        return Notify("Extracted " + files + " into " + ShownPath(where));
    case JobProgress::Outcome::kUnknown:
        break;
    }
    Notify(progress.Archive() + ": " + files + ", " + SizeText(progress.Data()));
}

} // namespace

int32_t WatchJob(const char *library, const std::function<int32_t(std::string *)> &job) {
    JobProgress progress;
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    int32_t result = kInternal;
    std::string messages;
    const auto start = Clock::now();
    // Nothing to show (no display, standard error not a terminal): the job runs on the caller's
    // thread. A second thread would make every allocation of the job pay for locking.
    if (!DisplayNamed() && !isatty(STDERR_FILENO)) {
        JobProgress *outer = tCurrent;
        tCurrent = &progress;
        result = job(&messages);
        tCurrent = outer;
        NotifySuccess(result, progress, start);
        return result;
    }
    // Set before the job starts: a question it asks must come to this thread.
    progress.wake_ = [&] {
        std::lock_guard<std::mutex> lock(m);
        cv.notify_all();
    };
    std::thread worker([&] {
        tCurrent = &progress;
        int32_t r = job(&messages);
        tCurrent = nullptr;
        std::lock_guard<std::mutex> lock(m);
        result = r;
        finished = true;
        cv.notify_all();
    });
    // Wakes early for a question the job asks (a password).
    auto wait = [&](std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, d, [&] { return finished || progress.AskPending(); });
        return finished;
    };
    const std::string name = library != nullptr ? library : "archiver";
    if (!wait(kShowAfter)) {
        const ViewModule &views = Views();
        std::string shown = progress.Archive();
        void *view = views.ok ? views.open(name.c_str(), shown.c_str()) : nullptr;
        std::unique_ptr<TerminalLine> line;
        if (view == nullptr && isatty(STDERR_FILENO))
            line = std::make_unique<TerminalLine>();
        while (!wait(view != nullptr ? kRefresh : std::chrono::milliseconds(200))) {
            if (progress.AskPending()) {
                if (line)
                    PrintAboveProgress("");
                progress.ServeAsk();
                continue;
            }
            if (view != nullptr) {
                if (std::string now = progress.Archive(); now != shown)
                    views.rename(view, (shown = now).c_str());
                const uint64_t done = progress.Done(), total = progress.Total();
                const double fraction =
                    total == 0
                        ? -1.0
                        : (done >= total ? 1.0
                                         : static_cast<double>(done) / static_cast<double>(total));
                if (views.update(view, progress.CurrentMember().c_str(),
                                 ProgressBytesText(done, total).c_str(), fraction) != 0)
                    progress.Cancel();
            } else if (line) {
                line->Draw(progress);
            }
        }
        if (view != nullptr)
            views.close(view);
    }
    worker.join();
    // A failure's reason in the library's own window, where there is a display; on standard
    // error it has been printed already.
    if (result != 0 && result != kCancelled && DisplayNamed() && Views().ok)
        Views().reason(name.c_str(), progress.Archive().c_str(),
                       ReasonText(result, messages).c_str());
    NotifySuccess(result, progress, start);
    return result;
}

} // namespace kit
