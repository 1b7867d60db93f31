// Archiver libraries loaded by name at their first call, kept until the end.
#pragma once

#include <map>
#include <string>

namespace brenvik::posix {

class Libraries {
public:
    explicit Libraries(std::string exeDir) : exeDir_(std::move(exeDir)) {}
    Libraries(const Libraries &) = delete;
    Libraries &operator=(const Libraries &) = delete;

    // The address of `entry` in `library` (as in "Unlha32"); throws PlatformError
    // naming the library, the file and the reason when it cannot be had.
    void *Entry(const std::string &library, const std::string &entry);

private:
    std::string exeDir_;
    std::map<std::string, void *> handles_;
    std::map<std::string, void *> entries_;
};

} // namespace brenvik::posix
