#include "interrupt.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace brenvik::posix {

namespace {

// A handler may touch nothing but fixed storage: a few slots of whole paths. A run
// makes one list file at a time.
constexpr int kSlots = 4;
char paths[kSlots][PATH_MAX];
volatile sig_atomic_t used[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM};

extern "C" void OnInterrupt(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (used[i])
            unlink(paths[i]);
    // The handler was reset on entry: the signal, held until we return, now ends
    // the process with its usual status.
    raise(sig);
}

sigset_t Interrupts() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals)
        sigaddset(&set, sig);
    return set;
}

} // namespace

void RemoveTemporaryFilesOnInterrupt() {
    for (int sig : kSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        action.sa_mask = Interrupts();
        action.sa_flags = SA_RESETHAND;
        sigaction(sig, &action, nullptr);
    }
}

InterruptsHeld::InterruptsHeld() {
    sigset_t set = Interrupts();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

InterruptsHeld::~InterruptsHeld() {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void TemporaryFileMade(const std::string &path) {
    if (path.size() >= PATH_MAX)
        return;
    for (int i = 0; i < kSlots; ++i)
        if (!used[i]) {
            memcpy(paths[i], path.c_str(), path.size() + 1);
            used[i] = 1;
            return;
        }
}

void TemporaryFileGone(const std::string &path) {
    for (int i = 0; i < kSlots; ++i)
        if (used[i] && path == paths[i])
            used[i] = 0;
}

} // namespace brenvik::posix
