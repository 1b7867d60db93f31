// The wrapper's own cost, with every library returning at once: ArcCheck over
// files that no library accepts (all nine libraries present, each call searching
// afresh) and CompArchiver in the list form. Prints the figures and whether ten
// times the items took at most eleven times as long; exits 1 when a limit is missed.
#include "install_tree.h"
#include "posix_platform.h"

#include <brenvik/brenvik.h>
#include <brenvik/text_functions.h>

#include <ui.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <langinfo.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using brenvik::bench::InstallTree;

namespace {

constexpr double kGrowthLimit = 11.0; // ten times the items
constexpr double kListLimitMs = 1000.0;

struct Timing {
    double median = 0, min = 0; // milliseconds
};

double Milliseconds(const std::function<void(size_t)> &work, size_t n) {
    auto start = std::chrono::steady_clock::now();
    work(n);
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

Timing Summary(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

// One untimed warm-up of each size (libraries loaded, caches filled), then `runs`
// timed runs of each, the sizes taking turns so that a change in the machine's
// load falls on both alike.
std::pair<Timing, Timing> MeasurePair(int runs, const std::function<void(size_t)> &work,
                                      const size_t (&sizes)[2]) {
    work(sizes[0]);
    work(sizes[1]);
    std::vector<double> small, large;
    for (int i = 0; i < runs; ++i) {
        small.push_back(Milliseconds(work, sizes[0]));
        large.push_back(Milliseconds(work, sizes[1]));
    }
    return {Summary(small), Summary(large)};
}

// The calls the timed code made into the library copies, summed over all of them.
uint64_t LibraryCalls(const InstallTree &tree, const char *counter) {
    uint64_t total = 0;
    for (const std::string &name : brenvik::bench::LibraryFileNames()) {
        std::string path = tree.LibraryFolder() + "/" + name;
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            continue; // never loaded by the program
        if (auto fn = reinterpret_cast<uint64_t (*)()>(dlsym(handle, counter)))
            total += fn();
        dlclose(handle);
    }
    return total;
}

std::vector<std::wstring> MakeFiles(const std::string &folder, size_t count, const char *ending) {
    fs::create_directories(folder);
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/file%06zu.%s", i, ending);
        std::string path = folder + name;
        std::ofstream(path).put('x');
        paths.push_back(brenvik::Os().FromAnsi(path));
    }
    return paths;
}

bool failed = false;

void Report(const char *what, size_t items, const Timing &t, const char *unit,
            const Timing *smaller = nullptr) {
    std::printf("  %-28s %7zu %-7s %9.2f ms (min %8.2f)  %7.2f us/item", what, items, unit,
                t.median, t.min, t.median * 1000.0 / static_cast<double>(items));
    if (smaller) {
        double growth = t.median / smaller->median;
        bool ok = growth <= kGrowthLimit;
        failed = failed || !ok;
        std::printf("  x%.2f for x10 (limit x%.0f): %s", growth, kGrowthLimit, ok ? "ok" : "FAIL");
    }
    std::printf("\n");
}

void Expect(bool ok, const std::string &what) {
    if (!ok)
        throw std::runtime_error(what);
}

void BenchArcCheck(const InstallTree &tree, int runs, const char *ending, size_t checksPerFile) {
    const size_t sizes[2] = {1000, 10000};
    std::vector<std::wstring> files =
        MakeFiles(tree.Scratch() + "/check-" + ending, sizes[1], ending);
    brenvik::Brenvik arc;
    uint64_t before = LibraryCalls(tree, "BenchCheckCalls");
    int32_t accepted = 0;
    auto [small, large] = MeasurePair(
        runs,
        [&](size_t n) {
            for (size_t i = 0; i < n; ++i)
                accepted |= arc.ArcCheck(files[i]);
        },
        sizes);
    uint64_t calls = LibraryCalls(tree, "BenchCheckCalls") - before;
    uint64_t expected = (runs + 1) * (sizes[0] + sizes[1]) * checksPerFile;
    Expect(accepted == 0, "a returning library accepted a file");
    Expect(calls == expected, "ArcCheck made " + std::to_string(calls) + " check calls, expected " +
                                  std::to_string(expected));
    std::string what = std::string("names ending .") + ending;
    Report(what.c_str(), sizes[0], small, "files");
    Report(what.c_str(), sizes[1], large, "files", &small);
}

void BenchCompArchiver(const InstallTree &tree, int runs, const size_t (&sizes)[2]) {
    std::string listFolder = tree.Scratch() + "/tmp";
    std::wstring baseDir = brenvik::Os().FromAnsi(tree.Scratch() + "/drop");
    fs::create_directories(tree.Scratch() + "/drop");
    // Entries as a drop gives them: file names, every tenth with a blank, a few folders.
    std::vector<std::wstring> entries;
    for (size_t i = 0; i < std::max(sizes[0], sizes[1]); ++i) {
        wchar_t name[64];
        if (i % 100 == 7)
            std::swprintf(name, 64, L"folder%06zu/*", i);
        else
            std::swprintf(name, 64, i % 10 == 3 ? L"report %06zu.txt" : L"file%06zu.txt", i);
        entries.push_back(name);
    }
    brenvik::Brenvik arc;
    uint64_t before = LibraryCalls(tree, "BenchMainCalls");
    int32_t result = 0;
    auto [small, large] = MeasurePair(
        runs,
        [&](size_t n) {
            std::wstring list;
            for (size_t i = 0; i < n; ++i)
                list += brenvik::QuoteIfSpace(entries[i]) + L"\r\n";
            std::wstring target = baseDir;
            int32_t mode = 1; // ZIP
            result |= arc.CompArchiver(target, list, mode, L"");
        },
        sizes);
    uint64_t calls = LibraryCalls(tree, "BenchMainCalls") - before;
    Expect(result == 0, "CompArchiver failed");
    Expect(calls == static_cast<uint64_t>(2 * (runs + 1)),
           "CompArchiver did not call Zip once a run");
    Expect(fs::is_empty(listFolder), "a list file was left in " + listFolder);
    Report("list form, zip32j", sizes[0], small, "entries");
    Report("list form, zip32j", sizes[1], large, "entries", &small);
    bool ok = large.median < kListLimitMs;
    failed = failed || !ok;
    std::printf("  %zu-entry list under %.0f ms: %s\n", sizes[1], kListLimitMs, ok ? "ok" : "FAIL");
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    int runs = 7;
    std::string only;
    size_t listSizes[2] = {10000, 100000};
    int binEntries = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--bin-entries") == 0 && i + 1 < argc) {
            binEntries = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--list-sizes") == 0 && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%zu,%zu", &listSizes[0], &listSizes[1]) == 2) {
            ++i;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--only arccheck|list] [--list-sizes N,M]\n"
                         "          [--bin-entries N]\n",
                         argv[0]);
            return 2;
        }
    }
    // The program's own locale set-up: the system code page is UTF-8.
    if (!setlocale(LC_ALL, "") || std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0)
        setlocale(LC_ALL, "C.UTF-8");
    try {
        InstallTree tree(BENCH_RETURNING_ARCHIVER);
        fs::create_directories(tree.Scratch() + "/tmp");
        // The program's folder is searched first, by a full listing when the exact name
        // is not there: an installed program shares a crowded folder such as /usr/bin.
        for (int i = 0; i < binEntries; ++i)
            std::ofstream(tree.Bin() + "/program" + std::to_string(i));
        // As installed some time ago: the library search may keep an unchanged folder's
        // listing, which it does not for a folder changed in the last seconds.
        for (const std::string &folder : {tree.Bin(), tree.LibraryFolder()})
            fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
        // The list files go into the tree, where a leftover would be seen.
        setenv("TMPDIR", (tree.Scratch() + "/tmp").c_str(), 1);
        char programName[] = "brenvik";
        char *fakeArgv[] = {programName, nullptr};
        brenvik::PosixPlatform platform(1, fakeArgv, tree.Bin(),
                                        brenvik::MakeConsoleUi(std::cin, std::cerr));
        brenvik::SetPlatform(&platform);

        std::printf("brenvik core benchmark: %u cores, median of %d runs after one warm-up, "
                    "%d other files beside the program\n",
                    std::thread::hardware_concurrency(), runs, binEntries);
        if (only.empty() || only == "arccheck") {
            std::printf("ArcCheck, all nine libraries present, no file accepted\n");
            BenchArcCheck(tree, runs, "dat", 8); // the probe order alone
            BenchArcCheck(tree, runs, "rar", 9); // the ending's library, then the probe order
        }
        if (only.empty() || only == "list") {
            std::printf("CompArchiver: list built, written, library called, list deleted\n");
            BenchCompArchiver(tree, runs, listSizes);
        }
        brenvik::SetPlatform(nullptr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_core: %s\n", e.what());
        return 2;
    }
    return failed ? 1 : 0;
}
