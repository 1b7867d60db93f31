// An archive's password: asked of the user once, when the first encrypted member (or the
// encrypted headers) needs it, in the library's own window or on the controlling terminal, and
// asked again after a wrong one, at most three times in all. It is kept only in memory that is
// locked (never swapped) and left out of core dumps, and wiped when the archive is done.
#pragma once
#include <cstddef>
#include <string>

#include "kit_entry.h"

namespace kit {

// Text in one page of its own, locked and excluded from core dumps, wiped when it goes.
class SecretText {
public:
    static constexpr size_t kMax = 511; // bytes of text, the NUL not counted

    SecretText();
    ~SecretText();
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;

    const char *c_str() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Room for kMax + 1 bytes; set the length with Resize after writing there.
    char *data() { return data_; }
    void Resize(size_t n);
    void Assign(const char *text, size_t n);
    void Wipe();

private:
    char *data_ = nullptr;
    size_t size_ = 0;
};

enum class PasswordAnswer {
    kGiven,     // a password to try
    kCancelled, // the user declined: the job ends with kCancelled
    kNoWay,     // no display and no terminal to ask on: encrypted members are refused
    kExhausted, // three passwords were given and none was right
};

// The asking itself: the window when there is a display (the GTK module that shows progress),
// else a prompt on /dev/tty with echo off (restored on every way out, stop signals included),
// else kNoWay. `wrong` says the last password given was wrong.
PasswordAnswer AskPassword(const std::string &archive, bool wrong, SecretText &out);

// Replaces the asking, in-process only: fuzz targets give a fixed password through it (null puts
// the user back). Nothing outside the process can reach it.
using PasswordAsker = PasswordAnswer (*)(const std::string &archive, bool wrong, SecretText &out);
void SetPasswordAsker(PasswordAsker asker);

// One archive's password (an archive and its volumes share one).
class PasswordSession {
public:
    static constexpr int kMaxAsks = 3;

    explicit PasswordSession(std::string archive) : archive_(std::move(archive)) {}

    // The password to try: the last one given, else one asked now. Never throws, so that it can
    // answer from inside a C library's callback.
    PasswordAnswer Get(const char **password);
    // The password given last did not open the data: the next Get asks again.
    void Reject();
    // A password was given and not rejected.
    bool Known() const { return known_; }
    // Why the last Get gave nothing (kGiven when it gave one).
    PasswordAnswer Last() const { return last_; }
    // Throws what the last Get's failure means for the member at hand: kCancelled, or
    // kEncrypted ("wrong password", or no way to ask).
    [[noreturn]] void ThrowRefusal() const;

private:
    std::string archive_;
    SecretText secret_;
    bool known_ = false;
    int asks_ = 0;
    PasswordAnswer last_ = PasswordAnswer::kGiven;
};

// Thrown by a reader when a member decrypted with the session's password fails its check (CRC,
// authentication code) after the data was delivered: the kit discards what it wrote of the
// member and the reader gives the same member again from Next, to be tried with the next
// password asked.
class WrongPassword : public KitError {
public:
    explicit WrongPassword(const std::string &name)
        : KitError(kEncrypted, name + ": wrong password") {}
};

// Thrown when the user declines to give the password: the job ends (kCancelled), and the folders
// made for the member that asked go with it.
class PasswordCancelled : public KitError {
public:
    explicit PasswordCancelled(const std::string &what) : KitError(kCancelled, what) {}
};

} // namespace kit
