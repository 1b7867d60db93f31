#include "kit_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace kit {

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

void OnStop(int sig, siginfo_t *info, void *context) {
    int saved = errno;
    for (Slot &s : g_slots)
        if (s.state.load(std::memory_order_acquire) == 2)
            unlinkat(s.dirfd, s.name, 0);
    // A handler the program had (to remove files of its own) still runs, after ours.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (kSignals[i] != sig)
            continue;
        const struct sigaction &prev = g_previous[i];
        if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr)
            prev.sa_sigaction(sig, info, context);
        else if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler != SIG_DFL &&
                 prev.sa_handler != SIG_IGN)
            prev.sa_handler(sig);
    }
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

SignalCleanupScope::SignalCleanupScope() {
    AddUser();
}

SignalCleanupScope::~SignalCleanupScope() {
    DropUser();
}

} // namespace kit
