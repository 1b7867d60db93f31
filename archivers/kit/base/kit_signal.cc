#include "kit_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace kit {

void ApplyLateFolders(const LateFolders &list);

namespace {

constexpr int kSlots = 16;
constexpr size_t kNameMax = 4096;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// state: 0 free, 1 being filled or emptied, 2 armed (the handler removes it). All zero, so
// that the table is left to the zero pages until a slot is used: set up at load, its 64 KiB
// would be written in every library a check loads.
struct Slot {
    std::atomic<int> state{0};
    int dirfd = 0; // set when the slot is armed
    char name[kNameMax] = {};
};

Slot g_slots[kSlots];
std::mutex g_mutex; // installing and restoring only; never taken in the handler
int g_users = 0;
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

// The extractions' folder lists (one per call running), and whether the handler has begun:
// a list removed meanwhile is then never freed, as the handler may be reading it.
constexpr int kLists = 16;
std::atomic<const LateFolders *> g_lists[kLists];
std::atomic<bool> g_handling{false};

// Sets a folder's mode and times, reached component by component from `base` without
// following a link; only calls that are async-signal-safe, nothing allocated.
void SetFolder(int base, const char *name, mode_t perm, const struct timespec times[2]) {
    int fd = base;
    for (const char *p = name; *p != '\0';) {
        const char *end = std::strchr(p, '/');
        size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        char comp[256];
        if (len >= sizeof comp)
            break;
        std::memcpy(comp, p, len);
        comp[len] = '\0';
        p += len;
        while (*p == '/')
            ++p;
        const int flags = (*p == '\0' ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = len > 0 ? openat(fd, comp, flags) : -1;
        if (fd != base)
            close(fd);
        if (next < 0)
            return;
        fd = next;
        if (*p == '\0') {
            fchmod(fd, perm);
            futimens(fd, times);
        }
    }
    if (fd != base)
        close(fd);
}

void OnStop(int sig, siginfo_t *info, void *context) {
    int saved = errno;
    for (Slot &s : g_slots)
        if (s.state.load(std::memory_order_acquire) == 2)
            unlinkat(s.dirfd, s.name, 0);
    // After the removals, which would change the folders' times again.
    g_handling.store(true);
    for (auto &l : g_lists)
        if (const LateFolders *list = l.load())
            ApplyLateFolders(*list);
    // A handler the program had (to remove files of its own) still runs, after ours.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (kSignals[i] != sig)
            continue;
        RunPreviousHandler(g_previous[i], sig, info, context);
    }
    RaiseWithDefaultAction(sig);
    errno = saved;
}

void AddUser() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_users++ > 0)
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnStop;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaddset(&sa.sa_mask, sig);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], nullptr, &g_previous[i]);
        // A signal the process ignores (nohup, a shell's background job) stays ignored.
        if (g_previous[i].sa_handler != SIG_IGN)
            sigaction(kSignals[i], &sa, nullptr);
    }
}

void DropUser() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_users > 0)
        return;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        if (g_previous[i].sa_handler != SIG_IGN)
            sigaction(kSignals[i], &g_previous[i], nullptr);
}

} // namespace

int RemoveOnSignal(int dirfd, const char *name) {
    size_t len = std::strlen(name);
    if (len >= kNameMax)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!g_slots[i].state.compare_exchange_strong(expected, 1))
            continue;
        g_slots[i].dirfd = dirfd;
        std::memcpy(g_slots[i].name, name, len + 1);
        AddUser();
        g_slots[i].state.store(2, std::memory_order_release);
        return i;
    }
    return -1;
}

void ForgetOnSignal(int slot) {
    if (slot < 0 || slot >= kSlots)
        return;
    g_slots[slot].state.store(1, std::memory_order_release);
    DropUser();
    g_slots[slot].state.store(0, std::memory_order_release);
}

void ApplyLateFolders(const LateFolders &list) {
    for (const LateFolders::Chunk *c = list.first_; c != nullptr;
         c = c->next.load(std::memory_order_acquire))
        for (size_t i = 0, n = c->used.load(std::memory_order_acquire); i < n; ++i)
            SetFolder(list.baseFd_, c->folders[i].name.c_str(), c->folders[i].perm,
                      c->folders[i].times);
}

LateFolders::LateFolders(int baseFd) : baseFd_(baseFd), first_(new Chunk), last_(first_) {
    AddUser();
    for (int i = 0; i < kLists; ++i) {
        const LateFolders *expected = nullptr;
        if (g_lists[i].compare_exchange_strong(expected, this)) {
            slot_ = i;
            break;
        }
    }
}

LateFolders::~LateFolders() {
    if (slot_ >= 0)
        g_lists[slot_].store(nullptr);
    DropUser();
    if (slot_ >= 0 && g_handling.load())
        return; // the process is ending in the handler, which may be reading the list
    for (Chunk *c = first_; c != nullptr;)
        delete std::exchange(c, c->next.load(std::memory_order_relaxed));
}

void LateFolders::Add(const std::string &name, mode_t perm, const struct timespec times[2]) {
    size_t used = last_->used.load(std::memory_order_relaxed);
    if (used == kChunk) {
        Chunk *c = new Chunk;
        c->prev = last_;
        last_->next.store(c, std::memory_order_release);
        last_ = c;
        used = 0;
    }
    Folder &f = last_->folders[used];
    f.name = name;
    f.perm = perm;
    f.times[0] = times[0];
    f.times[1] = times[1];
    last_->used.store(used + 1, std::memory_order_release);
}

SignalCleanupScope::SignalCleanupScope() {
    AddUser();
}

SignalCleanupScope::~SignalCleanupScope() {
    DropUser();
}

bool RunPreviousHandler(const struct sigaction &prev, int sig, siginfo_t *info, void *context) {
    if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
        prev.sa_sigaction(sig, info, context);
        return true;
    }
    if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler != SIG_DFL &&
        prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return true;
    }
    return false;
}

void RaiseWithDefaultAction(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
}

} // namespace kit
