/*
 * Runs commands and calls in child processes and collects what they print and how they end. Sh is
 * the path for shell lines, and RunTool, Python and ProgramInstall::Drop build on it; Run starts a
 * program without a shell, and StoppedWhen signals a forked call partway. The rest prepares places
 * to run in: a private program tree and small tmpfs mounts.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "archiver_test_kit.h"

namespace archtest {

std::string Quote(const std::string &s) {
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so it closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'. An empty string gives '', still one argument.
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

RunResult Sh(const std::string &cmd) {
    RunResult r;
    FILE *p = popen(("LC_ALL=C.UTF-8; export LC_ALL; " + cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    // The output is read to its end first, so the command cannot block on a full pipe while this
    // waits. A shell ended by a signal gives -1.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

int RunTool(const std::string &command, std::string *output) {
    RunResult r = Sh(command);
    if (output != nullptr)
        *output = std::move(r.out);
    return r.status;
}

std::vector<std::string> AllLibraries() {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(LibDir()))
        if (e.is_regular_file())
            out.push_back(e.path().filename().string());
    return out;
}

ProgramInstall::ProgramInstall(const std::vector<std::string> &libraries, const std::string &tmp,
                               const std::string &tag)
    : root_(tag), tmp_(root_ / tmp) {
    namespace fs = std::filesystem;
    // copy_file creates no parent folders, so these come first. It also throws when the target
    // exists, so a name listed twice in libraries fails.
    MakeDirs(root_ / "bin");
    MakeDirs(root_ / "lib/brenvik");
    MakeDirs(tmp_);
    fs::copy_file(BRENVIK_PROGRAM, root_ / "bin/brenvik");
    for (const auto &so : libraries)
        fs::copy_file(LibDir() + "/" + so, root_ / ("lib/brenvik/" + so));
}

RunResult ProgramInstall::Drop(const std::vector<std::string> &args, const std::string &choice,
                               const std::string &cwd) const {
    // The choice reaches the program as a file on standard input, so it reads end of file after it
    // instead of waiting.
    WriteFile(root_ / "stdin", choice);
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR=" + Quote(tmp_) + " " +
                      Quote(root_ / "bin/brenvik");
    for (const auto &a : args)
        cmd += " " + Quote(a);
    cmd += " < " + Quote(root_ / "stdin");
    return Sh(cwd.empty() ? cmd : "cd " + Quote(cwd) + " && " + cmd);
}

// argv needs at least the program name. Status 127 also stands for a failed chdir or exec.
RunResult Run(const std::vector<std::string> &argv, const std::string &cwd) {
    int pipefd[2];
    if (pipe(pipefd) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char *> args;
        args.reserve(argv.size() + 1);
        for (auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent's copy of the write end must go, or read would never see the end of the output.
    close(pipefd[1]);
    RunResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

RunResult Python(const std::string &dir, const std::string &script, const std::string &args) {
    // Numbered names keep scripts in one folder apart. args goes to the shell unquoted, so it can
    // hold several words.
    static int counter = 0;
    std::string path = dir + "/script" + std::to_string(++counter) + ".py";
    WriteFile(path, script);
    return Sh("python3 " + Quote(path) + " " + args);
}

// Returns the raw wait status, not an exit code, so the caller can tell a signal from an exit.
// After 30000 polls, at least 30 seconds, the signal is sent even if ready never held.
int StoppedWhen(const std::function<int32_t()> &call, const std::function<bool(pid_t)> &ready,
                int sig) {
    pid_t pid = fork();
    if (pid == 0)
        _exit(call() & 0xFF);
    int status = 0;
    for (int i = 0; i < 30000; ++i) {
        // Checked before ready: a child that ended by itself is reaped here and never signalled.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (ready(pid))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, sig);
    waitpid(pid, &status, 0);
    return status;
}

// True once the process has a regular file of more than 1 MiB open below folder. The added slash
// keeps /tmp/ab from counting as below /tmp/a. If the process is gone, the listing is empty and
// the answer false.
bool WritingBelow(pid_t pid, const std::string &folder) {
    std::error_code ec;
    for (auto &e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        struct stat st;
        if (target.rfind(folder + "/", 0) == 0 && stat(e.path().c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && st.st_size > (1 << 20))
            return true;
    }
    return false;
}

bool MountTmpfs(const std::string &dir, const std::string &options) {
    MakeDirs(dir);
    const std::string opt = "size=" + options;
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, opt.c_str()) == 0;
}

void Unmount(const std::string &dir) {
    // Detaches at once even while files are open there.
    umount2(dir.c_str(), MNT_DETACH);
}

SmallFs::SmallFs(const std::string &size) : mounted_(MountTmpfs(dir_.path(), size)) {}

SmallFs::~SmallFs() {
    // This runs before dir_ is destroyed, so the mount has left the path by then.
    if (mounted_)
        Unmount(dir_.path());
}

} // namespace archtest
