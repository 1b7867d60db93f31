// Unrar.so: RAR archives of every version through our own readers (the marker found at the start
// or behind a self-extracting stub), extracted by the kit's rules.
#include "unrar_engine.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "archiver_kit.h"
#include "reader/rar_reader.h"

namespace {

// Volume sets extracted in this process, by their first volume. A drop of a whole set calls us
// once per volume: the first one extracts the set, the later ones then have nothing to do.
std::mutex setsMutex;
std::set<std::string> &ExtractedSets() {
    static std::set<std::string> sets;
    return sets;
}

std::string Canonical(const std::string &path) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : p.string();
}

rar::OpenedArchive Open(const std::string &path) {
    rar::Marker m = rar::FindMarker(path);
    if (m.generation == rar::Generation::kNone) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw kit::KitError(kit::kArchiveNotFound, "cannot open " + path);
        throw kit::KitError(kit::kNotAnArchive, path + " is not a RAR archive");
    }
    return m.generation == rar::Generation::kRar5 ? rar::OpenRar5(path, m.offset)
                                                  : rar::OpenRar4(path, m.offset);
}

} // namespace

BRENVIK_EXPORT int32_t UnrarEngineExtract(const char *archive, const char *baseDir,
                                          const char *const *patterns, size_t patternCount,
                                          char *output, uint32_t outputSize) {
    return kit::RunEntry("Unrar", output, outputSize, [&](kit::Reporter &rep) -> int32_t {
        if (archive == nullptr || baseDir == nullptr)
            throw kit::KitError(kit::kBadCommand, "no archive or folder");
        kit::ExtractRequest req;
        req.archivePath = archive;
        req.baseDir = baseDir;
        for (size_t i = 0; i < patternCount; ++i)
            req.patterns.emplace_back(patterns[i]);
        rar::OpenedArchive arc = Open(archive);
        if (arc.isVolume && !arc.isFirstVolume) {
            std::lock_guard<std::mutex> lock(setsMutex);
            if (ExtractedSets().count(Canonical(arc.firstVolumePath)))
                return 0;
            throw kit::KitError(kit::kCorruptArchive,
                                std::string(archive) +
                                    " is a later volume of a set: extract the set from its first "
                                    "volume, " +
                                    arc.firstVolumePath);
        }
        if (arc.isVolume) {
            std::lock_guard<std::mutex> lock(setsMutex);
            ExtractedSets().insert(Canonical(archive));
        }
        kit::ExtractMembers(*arc.reader, req, rep);
        return 0;
    });
}

BRENVIK_EXPORT int32_t UnrarEngineCheck(const char *archive) {
    return kit::RunCheck([&] {
        if (archive == nullptr)
            return 0;
        // A file small enough for the look every check shares is searched there.
        auto look = kit::LookAtFile(archive, true);
        if (!look->regular)
            return 0;
        const std::string *whole = kit::WholeFile(*look);
        rar::Marker m = whole ? rar::FindMarkerIn(reinterpret_cast<const uint8_t *>(whole->data()),
                                                  whole->size())
                              : rar::FindMarker(archive);
        return m.generation != rar::Generation::kNone ? 1 : 0;
    });
}
