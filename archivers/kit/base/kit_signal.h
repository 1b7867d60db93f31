// Removal of half-written files when the process is told to stop (SIGINT, SIGTERM, SIGHUP).
// A fixed table of names, filled and read without allocation, so the handler stays
// async-signal-safe: it unlinks every registered name, calls the handler the program had
// installed (if any), puts back the default action and raises the signal again, so the process
// ends with the usual status for it.
#pragma once
#include <cstddef>

namespace kit {

// Registers `name` (relative to folder handle `dirfd`, or a path with AT_FDCWD) for removal on
// a stop signal; returns a slot to pass to ForgetOnSignal, or -1 when the table is full or the
// name too long (the file is then only removed by the caller's own cleanup). The first
// registration installs the handlers; the previous ones come back when the last slot and the
// last SignalCleanupScope are gone. The folder handle must stay open while registered.
int RemoveOnSignal(int dirfd, const char *name);
void ForgetOnSignal(int slot);

// Keeps the handlers installed for its lifetime, so a call that registers many files one after
// the other does not install and restore them for each.
class SignalCleanupScope {
public:
    SignalCleanupScope();
    ~SignalCleanupScope();
    SignalCleanupScope(const SignalCleanupScope &) = delete;
    SignalCleanupScope &operator=(const SignalCleanupScope &) = delete;
};

} // namespace kit
