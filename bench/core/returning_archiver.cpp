// An archiver library that does no work: every entry point returns at once, so a
// timing of the program measures the program alone. The same shared object is
// installed under every library name the program loads.
//
// Environment, read once at the first call:
//   BENCH_ARCHIVER_EXIT=first  ends the process (status 0) at the first call of any entry
//   BENCH_ARCHIVER_EXIT=main   ends it at the first call of a main entry (Zip, Unlha, ...)
//   BENCH_ARCHIVER_LOG=<file>  appends "<entry> <argument>" for every main-entry call
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<uint64_t> checkCalls{0}, mainCalls{0};

const char *Setting(const char *name) {
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool ExitRequested(const char *when) {
    static const char *const mode = Setting("BENCH_ARCHIVER_EXIT");
    return mode && std::strcmp(mode, when) == 0;
}

int32_t OnCheck() {
    ++checkCalls;
    if (ExitRequested("first"))
        _exit(0);
    return 0; // "not mine": the program goes on to the next library
}

int32_t OnMain(const char *entry, const char *cmdLine) {
    ++mainCalls;
    static const char *const log = Setting("BENCH_ARCHIVER_LOG");
    if (log) {
        if (FILE *f = std::fopen(log, "a")) {
            std::fprintf(f, "%s %s\n", entry, cmdLine ? cmdLine : "(null)");
            std::fclose(f);
        }
    }
    if (ExitRequested("first") || ExitRequested("main"))
        _exit(0);
    return 0;
}

} // namespace

#define BENCH_MAIN_ENTRY(name)                                                                     \
    extern "C" int32_t name(int32_t, const char *cmdLine, char *, uint32_t) {                      \
        return OnMain(#name, cmdLine);                                                             \
    }
#define BENCH_CHECK_ENTRY(name)                                                                    \
    extern "C" int32_t name(const char *, int32_t) {                                               \
        return OnCheck();                                                                          \
    }

BENCH_MAIN_ENTRY(Unlha)
BENCH_MAIN_ENTRY(UnZip)
BENCH_MAIN_ENTRY(Zip)
BENCH_MAIN_ENTRY(Cab)
BENCH_MAIN_ENTRY(Tar)
BENCH_MAIN_ENTRY(Bga)
BENCH_MAIN_ENTRY(UnGCA)
BENCH_MAIN_ENTRY(Unarj)
BENCH_MAIN_ENTRY(Unrar)

BENCH_CHECK_ENTRY(UnlhaCheckArchive)
BENCH_CHECK_ENTRY(UnZipCheckArchive)
BENCH_CHECK_ENTRY(CabCheckArchive)
BENCH_CHECK_ENTRY(BgaCheckArchive)
BENCH_CHECK_ENTRY(UnGCACheckArchive)
BENCH_CHECK_ENTRY(UnarjCheckArchive)
BENCH_CHECK_ENTRY(UnrarCheckArchive)

extern "C" int32_t TarGetArchiveType(const char *) {
    return OnCheck();
}

// For the benchmark's own check that the calls it timed really reached a library.
extern "C" uint64_t BenchCheckCalls() {
    return checkCalls.load();
}
extern "C" uint64_t BenchMainCalls() {
    return mainCalls.load();
}
