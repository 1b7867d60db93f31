/*
 * Finds entry points of archiver libraries, loading each library once. The C-string overload scans
 * known_ and on a miss calls the string overload, which keeps handles and addresses in maps. No
 * handle is closed here, so remembered addresses stay valid.
 */
#include "libraries.h"

#include "posix_functions.h"

#include <brenvik/platform.h>

#include <dlfcn.h>

namespace brenvik::posix {

void *Libraries::Entry(const char *library, const char *entry) {
    for (const Known &k : known_)
        if (k.library == library && k.entry == entry)
            return k.address;
    // The explicit strings select the other overload. If it throws, nothing is added to known_.
    void *address = Entry(std::string(library), std::string(entry));
    known_.push_back({library, entry, address});
    return address;
}

void *Libraries::Entry(const std::string &library, const std::string &entry) {
    // The newline keeps "ab" + "c" apart from "a" + "bc".
    std::string key = library + '\n' + entry;
    if (auto it = entries_.find(key); it != entries_.end())
        return it->second;
    // A failed load leaves this slot null, so the next call tries again.
    void *&handle = handles_[library];
    if (!handle) {
        // Windows appends ".DLL" to a library loaded by its bare name.
        std::string path = FindLibraryFile(exeDir_, library + ".DLL");
        if (path.empty())
            throw PlatformError("cannot load the archiver library " + library + ": " + library +
                                ".so is not in " + exeDir_ + " or " + exeDir_ + "/../lib/brenvik");
        dlerror();
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *why = dlerror();
            throw PlatformError("cannot load the archiver library " + library + " (" + path +
                                "): " + (why ? why : "unknown reason"));
        }
    }
    dlerror();
    void *address = dlsym(handle, entry.c_str());
    if (!address)
        throw PlatformError("the archiver library " + library + " has no entry point " + entry);
    entries_[key] = address;
    return address;
}

} // namespace brenvik::posix
