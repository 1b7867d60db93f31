// The self-extracting stub: the program that every <name>.run we make starts with. It finds
// the archive appended to itself by the trailer, checks its CRC and extracts it under the kit's
// rules (no escape from the target, nothing replaced, members written whole or not at all).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit_atomic.h"
#include "kit_extract.h"
#include "kit_io.h"
#include "kit_progress.h"
#include "stub_payload.h"
#include "stub_window.h"

namespace {

using namespace brenvik::sfx;

// 3: the user cancelled in the window (nothing half-written; before Extract, nothing at all).
constexpr int kOk = 0, kFailed = 1, kUsage = 2, kCancelledStatus = 3;

void Usage(FILE *to, const std::string &self) {
    std::fprintf(to,
                 "Usage: %s [-d FOLDER] [--list | --test | --help]\n"
                 "A self-extracting archive. Without options, its files are extracted into a new\n"
                 "folder beside this program, named after it (or after the one folder all its\n"
                 "files are in, which is then that new folder).\n"
                 "  -d FOLDER  extract into FOLDER (made when missing; existing files are kept)\n"
                 "  --list     list the members\n"
                 "  --test     check every member without writing anything\n"
                 "  --help     this text\n"
                 "Opened from a file manager (no terminal, a display), it asks for the folder\n"
                 "in a window first.\n"
                 "Exit status: 0 done, 1 a damaged or refused member (named), 2 bad usage,\n"
                 "3 cancelled in the window.\n",
                 self.c_str());
}

std::string ProgramPath() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink writes no terminating zero, so the string is built from the returned length. When
    // the link cannot be read, its own path still opens the running program.
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "/proc/self/exe";
}

// "docs.run" -> "docs"; a name without an ending gets " files".
std::string FolderNameFor(const std::string &program) {
    std::string name = kit::BaseName(program);
    const size_t dot = name.rfind('.');
    // Only the last ending goes: "docs.tar.run" gives "docs.tar". A dot in first place starts a
    // hidden name and is no ending, so ".run" gives ".run files".
    if (dot != std::string::npos && dot > 0)
        return name.substr(0, dot);
    return name + " files";
}

// "docs", "docs (2)", "docs (3)", ... beside the program; `name` is the first of them.
std::string FolderChoice(const std::string &program, const std::string &name, int i) {
    const std::string base = kit::DirName(program) + "/" + name;
    return i == 1 ? base : base + " (" + std::to_string(i) + ")";
}

// The folder MakeNewFolder would make now, without making it (the window's proposal).
std::string FreeFolder(const std::string &program, const std::string &name) {
    struct stat st;
    for (int i = 1; i < 10000; ++i) {
        std::string path = FolderChoice(program, name, i);
        if (lstat(path.c_str(), &st) != 0 && errno == ENOENT)
            return path;
    }
    return FolderChoice(program, name, 1);
}

// A new folder beside the program: "docs", else "docs (2)", "docs (3)", ...
std::string MakeNewFolder(const std::string &program, const std::string &name) {
    for (int i = 1; i < 10000; ++i) {
        std::string path = FolderChoice(program, name, i);
        if (mkdir(path.c_str(), 0777) == 0)
            return path;
        if (errno != EEXIST)
            throw kit::KitError(kit::WriteErrorCode(errno),
                                "cannot make the folder " + path + ": " + kit::ErrnoText(errno));
    }
    throw kit::KitError(kit::kWriteFailed, "no free folder name beside " + program);
}

// A folder the user named: made when missing, used as it is when it exists. True when it was
// made now.
bool MakeTarget(const std::string &target) {
    // Makes the last folder of the path only; a missing parent gives ENOENT and throws. An empty
    // name fails the same way, so RequestFor, which needs a non-empty target, is not reached with
    // one.
    if (mkdir(target.c_str(), 0777) == 0)
        return true;
    if (errno != EEXIST)
        throw kit::KitError(kit::WriteErrorCode(errno),
                            "cannot make the folder " + target + ": " + kit::ErrnoText(errno));
    return false;
}

kit::ExtractRequest RequestFor(const std::string &program, const std::string &target) {
    kit::ExtractRequest req;
    req.archivePath = program;
    req.baseDir = target;
    if (req.baseDir.back() != '/')
        req.baseDir += '/';
    return req;
}

// The program's name for its messages, escaped: whoever named the file chose its bytes.
std::string SelfName(int argc, char **argv) {
    return kit::EscapeForTerminal(kit::BaseName(argc > 0 ? argv[0] : "stub"));
}

// "<self>: <text>" on standard error, `self` from SelfName. The text may hold member names and
// readers' messages about them, so it is escaped as the kit escapes every name it shows.
void Say(const std::string &self, const std::string &text) {
    std::fprintf(stderr, "%s: %s\n", self.c_str(), kit::EscapeForTerminal(text).c_str());
}

int List(kit::MemberReader &reader) {
    for (kit::Member m; reader.Next(m); m = kit::Member()) {
        const char *kind = m.type == kit::MemberType::kFolder    ? "folder"
                           : m.type == kit::MemberType::kSymlink ? "link"
                                                                 : "";
        const std::string name = kit::EscapeForTerminal(m.name);
        if (*kind != '\0')
            std::printf("%12s  %s\n", kind, name.c_str());
        else
            std::printf("%12llu  %s\n", static_cast<unsigned long long>(m.size.value_or(0)),
                        name.c_str());
    }
    return kOk;
}

int Test(kit::MemberReader &reader, const std::string &self) {
    kit::Member m;
    std::vector<char> buf(1 << 20);
    int status = kOk;
    uint64_t members = 0;
    for (;; m = kit::Member()) {
        if (!reader.Next(m))
            break;
        ++members;
        std::string why;
        if (m.problem != 0)
            why = m.problemText;
        else if (!m.nameDecoded)
            why = "the name is in no known encoding";
        else if (m.type == kit::MemberType::kFile) {
            try {
                uint64_t got = 0;
                for (size_t k; (k = reader.Read(buf.data(), buf.size())) > 0;)
                    got += k;
                if (m.size && got != *m.size)
                    why = "holds " + std::to_string(got) + " bytes, not " + std::to_string(*m.size);
            } catch (const kit::KitError &e) {
                why = e.what();
            }
        }
        if (!why.empty()) {
            Say(self, m.name + ": " + why);
            status = kFailed;
        }
    }
    std::printf("%llu members checked: %s\n", static_cast<unsigned long long>(members),
                status == kOk ? "all sound" : "damage found");
    return status;
}

std::string ClosingLine(const kit::ExtractTally &placed, const std::string &target) {
    return std::to_string(placed.files) + " files (" + std::to_string(placed.bytes) +
           " bytes) extracted into " + kit::EscapeForTerminal(target);
}

// Whether member `m` lies under the one top folder `*top` (set by the first member that
// names one), judged on its name as the extraction will judge it.
bool UnderTop(const kit::Member &m, std::string *top) {
    std::string why;
    if (!m.nameDecoded || !kit::CheckMemberBytes(m, &why))
        return false;
    const std::string name = kit::CheckMemberName(m.name, &why);
    if (!why.empty())
        return false;
    if (name.empty())
        return true; // "./": the folder extracted into
    const size_t slash = name.find('/');
    if (slash == std::string::npos && m.type != kit::MemberType::kFolder)
        return false; // a file beside the folder
    const std::string first = name.substr(0, slash);
    if (top->empty())
        *top = first;
    else if (*top != first)
        return false;
    if (m.type == kit::MemberType::kHardlink) {
        const std::string target = kit::CheckMemberName(m.linkTarget, &why);
        return why.empty() && target.rfind(first + "/", 0) == 0;
    }
    return true;
}

struct Survey {
    uint64_t total = 0; // the bytes the members declare, for the window's bar; 0 if unknown
    std::string top;    // the one folder every member lies under, or empty
};

// The payload's members looked over before anything is written.
Survey SurveyPayload(int fd, const Payload &payload) {
    Survey s;
    bool one = true;
    try {
        auto reader = PayloadReader(fd, payload);
        for (kit::Member m; reader->Next(m); m = kit::Member()) {
            if (m.type == kit::MemberType::kFile && m.size)
                s.total += *m.size;
            one = one && UnderTop(m, &s.top);
        }
    } catch (const kit::KitError &) {
        one = false; // damage is found and named by the extraction itself
    }
    // Room for " (9999)" in a name of at most 255 bytes.
    if (!one || s.top.size() > 240)
        s.top.clear();
    return s;
}

// The members of a program made from one folder without that folder: it is the new folder
// itself ("project-1.0/README" lands in the new "project-1.0"), not one level inside it.
class WithoutTop : public kit::MemberReader {
public:
    WithoutTop(std::unique_ptr<kit::MemberReader> inner, const std::string &top)
        : inner_(std::move(inner)), top_(top), prefix_(top + "/") {}
    bool Next(kit::Member &m) override {
        for (;;) {
            if (!inner_->Next(m))
                return false;
            std::string why;
            const std::string name = kit::CheckMemberName(m.name, &why);
            if (!why.empty())
                return true; // refused by the extraction, named as it is
            if (name.empty() || name == top_)
                continue; // the new folder itself
            if (name.rfind(prefix_, 0) != 0)
                return true;
            m.name = name.substr(prefix_.size());
            if (m.type == kit::MemberType::kHardlink) {
                const std::string target = kit::CheckMemberName(m.linkTarget, &why);
                if (why.empty() && target.rfind(prefix_, 0) == 0)
                    m.linkTarget = target.substr(prefix_.size());
            }
            return true;
        }
    }
    size_t Read(char *buf, size_t n) override { return inner_->Read(buf, n); }
    size_t Peek(const char **data, size_t max) override { return inner_->Peek(data, max); }
    uint64_t Consumed() const override { return inner_->Consumed(); }

private:
    std::unique_ptr<kit::MemberReader> inner_;
    std::string top_, prefix_;
};

// Sends the job's progress to the window every 50 ms and turns its Cancel (or its going away)
// into the kit's Cancel, which the extraction sees at its next member or block.
void Pump(Window &window, kit::JobProgress &job, const std::atomic<bool> &stop) {
    uint64_t shown = UINT64_MAX;
    while (!stop.load()) {
        if (window.CancelAsked(50)) {
            job.Cancel();
            return;
        }
        if (job.Done() != shown) {
            shown = job.Done();
            window.Progress(shown, job.Total(), kit::EscapeForTerminal(job.CurrentMember()));
        }
    }
}

// Opened from a file manager: the folder asked for in the window, then the same extraction as
// in a terminal, its progress and its end shown there.
int RunInWindow(Window &window, const std::string &self) {
    const std::string program = ProgramPath();
    kit::UniqueFd fd(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    std::optional<Payload> payload;
    try {
        if (!fd)
            throw kit::KitError(kit::kArchiveNotFound, "cannot read " + program);
        payload = OpenPayload(fd.get(), program);
    } catch (const kit::KitError &e) {
        Say(self, e.what());
        window.End("failed", kit::EscapeForTerminal(e.what()));
        return kFailed;
    }
    const Survey survey = SurveyPayload(fd.get(), *payload);
    const std::string newName = survey.top.empty() ? FolderNameFor(program) : survey.top;
    const std::string proposed = FreeFolder(program, newName);
    const std::optional<std::string> chosen = window.Choose(proposed);
    if (!chosen)
        return kCancelledStatus;
    const uint64_t total = survey.total;

    std::string target = *chosen;
    bool madeHere = false;
    kit::Reporter rep(self);
    int32_t fatalCode = 0;
    std::string fatal;
    std::unique_ptr<kit::MemberReader> reader;
    try {
        reader = PayloadReader(fd.get(), *payload);
        if (target == proposed) {
            target = MakeNewFolder(program, newName);
            madeHere = true;
            if (!survey.top.empty())
                reader = std::make_unique<WithoutTop>(std::move(reader), survey.top);
        } else {
            madeHere = MakeTarget(target);
        }
    } catch (const kit::KitError &e) {
        Say(self, e.what());
        window.End("failed", kit::EscapeForTerminal(e.what()));
        return kFailed;
    }
    kit::ExtractTally placed;
    const kit::ExtractRequest req = RequestFor(program, target);
    kit::WatchJob(self.c_str(), [&](std::string *) -> int32_t {
        kit::Utf8LocaleScope utf8; // per thread: names are converted on this one
        kit::JobProgress &job = *kit::CurrentJob();
        job.SetTotal(total);
        std::atomic<bool> stop{false};
        std::thread pump([&] { Pump(window, job, stop); });
        try {
            kit::ExtractMembers(*reader, req, rep, &placed);
        } catch (const kit::KitError &e) {
            fatalCode = e.code();
            fatal = e.what();
        } catch (const std::exception &e) {
            fatalCode = kit::kInternal;
            fatal = e.what();
        }
        stop.store(true);
        pump.join();
        return 0;
    });

    const std::string closing = ClosingLine(placed, target);
    const std::string shownTarget = kit::EscapeForTerminal(target);
    if (fatalCode == kit::kCancelled) {
        // A folder made for this run and still empty goes again.
        if (madeHere && rmdir(target.c_str()) == 0) {
            window.End("cancelled", "Cancelled: nothing was extracted.");
        } else {
            window.End("cancelled", "Cancelled. Extracted before the stop, each file whole:\n" +
                                        std::to_string(placed.files) + " files in " + shownTarget);
        }
        Say(self, "cancelled; " + closing);
        return kCancelledStatus;
    }
    std::printf("%s\n", closing.c_str());
    if (fatalCode != 0) {
        Say(self, fatal);
        window.End("failed", kit::ReasonText(fatalCode, rep.Messages() +
                                                            kit::EscapeForTerminal(fatal) + "\n"));
        return kFailed;
    }
    const std::string where = std::to_string(placed.files) + " files (" +
                              kit::SizeText(placed.bytes) + ") extracted into\n" + shownTarget;
    if (rep.Result() != 0) {
        window.End("failed", kit::ReasonText(rep.Result(), rep.Messages()) + "\n\n" + where);
        return kFailed;
    }
    window.End("ok", where);
    return kOk;
}

int Run(int argc, char **argv) {
    const std::string self = SelfName(argc, argv);
    if (WindowWanted(argc)) {
        Window window;
        if (window.Start(kit::EscapeForTerminal(kit::BaseName(ProgramPath()))))
            return RunInWindow(window, self);
    }
    std::string target;
    bool list = false, test = false, haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout, self);
            return kOk;
        } else if (a == "--list" || a == "-l") {
            list = true;
        } else if (a == "--test" || a == "-t") {
            test = true;
        } else if (a == "-d" && i + 1 < argc && argv[i + 1][0] != '\0') {
            target = argv[++i];
            haveTarget = true;
        } else {
            Say(self, a == "-d" ? "-d needs a folder" : "unknown argument: " + a);
            Usage(stderr, self);
            return kUsage;
        }
    }
    if (list + test + haveTarget > 1) {
        std::fprintf(stderr, "%s: -d, --list and --test go alone\n", self.c_str());
        return kUsage;
    }

    const std::string program = ProgramPath();
    kit::UniqueFd fd(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw kit::KitError(kit::kArchiveNotFound, "cannot read " + program);
    const Payload payload = OpenPayload(fd.get(), program);
    auto reader = PayloadReader(fd.get(), payload);
    if (list)
        return List(*reader);
    if (test)
        return Test(*reader, self);

    if (haveTarget) {
        MakeTarget(target);
    } else {
        const Survey survey = SurveyPayload(fd.get(), payload);
        target = MakeNewFolder(program, survey.top.empty() ? FolderNameFor(program) : survey.top);
        if (!survey.top.empty())
            reader = std::make_unique<WithoutTop>(std::move(reader), survey.top);
    }
    const kit::ExtractRequest req = RequestFor(program, target);
    kit::Reporter rep(self);
    kit::ExtractTally placed;
    kit::ExtractMembers(*reader, req, rep, &placed);
    std::printf("%s\n", ClosingLine(placed, target).c_str());
    return rep.Result() == 0 ? kOk : kFailed;
}

} // namespace

int main(int argc, char **argv) {
    kit::Utf8LocaleScope utf8;
    try {
        return Run(argc, argv);
    } catch (const kit::KitError &e) {
        Say(SelfName(argc, argv), e.what());
        return kFailed;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "error: %s\n", kit::EscapeForTerminal(e.what()).c_str());
        return kFailed;
    }
}
