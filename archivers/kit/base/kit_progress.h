// What a running job shows while it runs: the archive, the member at hand, bytes done of the
// total; and the user's Cancel, which the job sees at its next poll.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kit_entry.h"

namespace kit {

class JobProgress {
public:
    void SetArchive(const std::string &name);
    // What the job does, for the notification at its end: files packed into the archive at
    // `where`, or extracted into the folder at `where`.
    enum class Outcome { kUnknown, kPacked, kExtracted };
    void SetOutcome(Outcome outcome, const std::string &where);
    void SetTotal(uint64_t bytes) { total_.store(bytes, std::memory_order_relaxed); }
    // A member begins: its name is shown and, unless it is a folder, it counts as one of the
    // job's files.
    void Member(const std::string &name, bool file = true);
    // Data read or written: counts as done unless SetDone says how far into the archive.
    void Add(uint64_t bytes) {
        data_.fetch_add(bytes, std::memory_order_relaxed);
        if (!byPosition_.load(std::memory_order_relaxed))
            done_.fetch_add(bytes, std::memory_order_relaxed);
    }
    void SetDone(uint64_t bytes) {
        byPosition_.store(true, std::memory_order_relaxed);
        done_.store(bytes, std::memory_order_relaxed);
    }
    // Throws KitError(kCancelled) once the user has asked to stop.
    void Poll() const {
        if (cancel_.load(std::memory_order_relaxed))
            throw KitError(kCancelled, "cancelled");
    }

    // The watching thread's side.
    void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return cancel_.load(std::memory_order_relaxed); }
    std::string Archive() const;
    Outcome GetOutcome(std::string *where) const;
    std::string CurrentMember() const;
    uint64_t Done() const { return done_.load(std::memory_order_relaxed); }
    uint64_t Total() const { return total_.load(std::memory_order_relaxed); }
    uint64_t Files() const { return files_.load(std::memory_order_relaxed); }
    uint64_t Data() const { return data_.load(std::memory_order_relaxed); }

    // A question for the user (a password) that must be asked on the watching thread: the job's
    // side posts it and waits, the watcher runs it between two refreshes.
    void Ask(const std::function<void()> &question);
    bool AskPending() const;
    void ServeAsk();
    bool Watched() const { return static_cast<bool>(wake_); }
    std::function<void()> wake_; // set by the watcher: wakes it for a question

private:
    mutable std::mutex askMutex_;
    std::condition_variable askDone_;
    const std::function<void()> *question_ = nullptr;

    mutable std::mutex mutex_;
    std::string archive_, member_, where_;
    Outcome outcome_ = Outcome::kUnknown;
    std::atomic<uint64_t> done_{0}, total_{0}, files_{0}, data_{0};
    std::atomic<bool> byPosition_{false};
    mutable std::atomic<bool> nameWanted_{true};
    std::atomic<bool> cancel_{false};
};

// The job running on this thread, or nullptr outside a library call.
JobProgress *CurrentJob();

// For writers of their own: an item begins (Cancel is seen here; `file` false for a folder),
// `bytes` of data are done.
inline void ProgressItem(const std::string &name, bool file = true) {
    if (JobProgress *job = CurrentJob()) {
        job->Poll();
        job->Member(name, file);
    }
}
inline void ProgressData(uint64_t bytes) {
    if (JobProgress *job = CurrentJob())
        job->Add(bytes);
}

// Runs `question` on the thread that shows this job's progress and waits for it (GTK lives
// there, and the terminal's progress line is not drawn meanwhile); on this thread when nothing
// watches the job. `question` must not throw.
void RunOnWatcher(const std::function<void()> &question);

// The password window of the GTK module, where RunOnWatcher runs: 1 with the password in `out`
// (NUL-terminated, at most size - 1 bytes), 0 when the user cancelled or closed it, -1 when no
// window can be shown.
int AskInWindow(const char *archive, int wrong, char *out, size_t size);

// Runs `job` on a worker thread while this thread shows its progress once it has run for half
// a second: a window of the kit's own (brenvik-progress.so, loaded only when a display can be
// opened), else one line on standard error when that is a terminal, else nothing. Cancel in
// the window makes the job's next Poll throw kCancelled. When the result is a failure and a
// window could be shown, the messages are shown with it and OK awaited. A success of over two
// seconds is announced as a desktop notification where a notification service runs ("Packed 2
// files into /home/me/a.zip", "Extracted 2 files into /home/me/a"; folders are not counted).
int32_t WatchJob(const char *library, const std::function<int32_t(std::string *messages)> &job);

// Prints `text` on standard error; a progress line shown there is wiped first (and redrawn
// after by the next refresh), so a message never runs into it.
void PrintAboveProgress(const std::string &text);

// "48 MB", "2.1 GB", "312 bytes" (decimal units, as file managers show sizes). Every view of
// a job's bytes (the terminal line, the libraries' window, the self-extractor's window) shows
// this text; none formats sizes itself.
std::string SizeText(uint64_t bytes);
// The bytes of a job as the views show them: "12 MB of 48 MB", or "12 MB" while the total is
// not known (0).
std::string ProgressBytesText(uint64_t done, uint64_t total);
// "2,000" for 2000.
std::string CountText(uint64_t n);
// The reason text for a failed call: what went wrong (from `code`) and which files, at most
// `maxLines` of the messages and "and N more" for the rest.
std::string ReasonText(int32_t code, const std::string &messages, size_t maxLines = 12);

} // namespace kit
