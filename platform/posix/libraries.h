// Archiver libraries loaded by name at their first call, kept until the end.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace brenvik::posix {

class Libraries {
public:
    explicit Libraries(std::string exeDir) : exeDir_(std::move(exeDir)) {}
    Libraries(const Libraries &) = delete;
    Libraries &operator=(const Libraries &) = delete;

    // The address of `entry` in `library` (as in "Unlha32"); throws PlatformError
    // naming the library, the file and the reason when it cannot be had.
    void *Entry(const std::string &library, const std::string &entry);
    // The same, first looking among the entries already had without making any string:
    // a drop calls a handful of entry points over and over.
    void *Entry(const char *library, const char *entry);

private:
    struct Known {
        std::string library, entry;
        void *address;
    };
    std::vector<Known> known_;
    std::string exeDir_;
    std::map<std::string, void *> handles_;
    std::map<std::string, void *> entries_;
};

} // namespace brenvik::posix
