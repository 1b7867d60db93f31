// Removal of half-written files when the process is told to stop (SIGINT, SIGTERM, SIGHUP).
// A fixed table of names, filled and read without allocation, so the handler stays
// async-signal-safe: it unlinks every registered name, calls the handler the program had
// installed (if any), puts back the default action and raises the signal again, so the process
// ends with the usual status for it.
#pragma once
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace kit {

// Registers `name` (relative to folder handle `dirfd`, or a path with AT_FDCWD) for removal on
// a stop signal; returns a slot to pass to ForgetOnSignal, or -1 when the table is full or the
// name too long (the file is then only removed by the caller's own cleanup). The first
// registration installs the handlers; the previous ones come back when the last slot and the
// last SignalCleanupScope are gone. The folder handle must stay open while registered.
int RemoveOnSignal(int dirfd, const char *name);
void ForgetOnSignal(int slot);

// For signal handlers that come before the program's own. Runs the handler `prev` describes, if
// the program set one (not the default, not ignored): true when one ran. Safe in a handler.
bool RunPreviousHandler(const struct sigaction &prev, int sig, siginfo_t *info, void *context);
// Ends the process as `sig` ends it by default (the disposition reset, the signal unblocked and
// raised again). Safe in a handler.
void RaiseWithDefaultAction(int sig);

// Keeps the handlers installed for its lifetime, so a call that registers many files one after
// the other does not install and restore them for each.
class SignalCleanupScope {
public:
    SignalCleanupScope();
    ~SignalCleanupScope();
    SignalCleanupScope(const SignalCleanupScope &) = delete;
    SignalCleanupScope &operator=(const SignalCleanupScope &) = delete;
};

// The folders an extraction made, with the modes and times they get once filled (a folder is
// made 0700 so that nothing of it shows before it is complete). The extraction sets them on
// every way it ends; should a stop signal end the process first, the handler sets them too, so
// that no folder is left at 0700. Appending allocates; the handler only reads entries that were
// complete before it ran, opening each folder from `baseFd` without following links.
class LateFolders {
public:
    struct Folder {
        std::string name; // relative to the base folder
        mode_t perm = 0;
        struct timespec times[2] = {}; // atime, mtime for futimens
    };
    // `baseFd` must stay open until this is gone.
    explicit LateFolders(int baseFd);
    ~LateFolders();
    LateFolders(const LateFolders &) = delete;
    LateFolders &operator=(const LateFolders &) = delete;

    void Add(const std::string &name, mode_t perm, const struct timespec times[2]);
    // Calls `f` for each folder, the last added first (deeper folders come after their parents).
    template <typename F> void EachLastFirst(F f) const;

private:
    friend void ApplyLateFolders(const LateFolders &);
    static constexpr size_t kChunk = 256;
    struct Chunk {
        Folder folders[kChunk];
        std::atomic<size_t> used{0};
        std::atomic<Chunk *> next{nullptr};
        Chunk *prev = nullptr;
    };
    int baseFd_;
    Chunk *first_;
    Chunk *last_;
    int slot_ = -1; // in the handler's table; -1 when it was full
};

template <typename F> void LateFolders::EachLastFirst(F f) const {
    for (const Chunk *c = last_; c != nullptr; c = c->prev)
        for (size_t i = c->used.load(std::memory_order_relaxed); i-- > 0;)
            f(c->folders[i]);
}

} // namespace kit
