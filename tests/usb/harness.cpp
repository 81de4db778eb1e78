// Child processes of the tests: spawn, collect, time out.
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace ftx {

namespace {

constexpr uid_t nobody = 65534;

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Lets an unprivileged client into the testbed: walk the folders, create its uevent sockets,
// connect to the emulator's sockets. The device nodes keep their modes.
void open_up_testbed(const std::string& root) {
    namespace fs = std::filesystem;
    chmod(root.c_str(), 0777);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        if (it->is_symlink(ec)) continue;
        if (it->is_directory(ec)) {
            chmod(p.c_str(), 0755);
        } else if (it->is_socket(ec)) {
            chmod(p.c_str(), 0777);
        }
    }
}

// The build tree may be private to root (a clone under /root): the unprivileged client runs a copy
// of the program inside the opened-up testbed. Falls back to the program itself when it can't copy.
std::string reachable_copy(const std::string& program, const std::string& root) {
    namespace fs = std::filesystem;
    const fs::path copy = fs::path(root) / fs::path(program).filename();
    std::error_code ec;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    if (ec || chmod(copy.c_str(), 0755) != 0) return program;
    return copy.string();
}

// Whether /proc shows `signal_number` pending for `pid`, or the process has ended (a zombie or gone).
bool pending_or_ended(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return true;
    const unsigned long long bit = 1ULL << (signal_number - 1);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return true;
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
            if (std::stoull(line.substr(line.find(':') + 1), nullptr, 16) & bit) return true;
        }
    }
    return false;
}

// The state letter /proc gives for `pid`; '?' when it can't be read.
char process_state(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold anything: the state follows its last ')'.
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

}  // namespace

child start(const std::vector<std::string>& command, const run_options& options) {
    const bool drop = options.unprivileged && geteuid() == 0;
    std::vector<std::string> argv = command;
    if (drop) {
        open_up_testbed(options.root_dir);
        argv[0] = reachable_copy(argv[0], options.root_dir);
    }
    int out_fds[2];
    int err_fds[2];
    if (pipe2(out_fds, O_CLOEXEC) != 0 || pipe2(err_fds, O_CLOEXEC) != 0) std::abort();
    std::fflush(nullptr);
    child c;
    c.start_ms = now_ms();
    c.pid = fork();
    if (c.pid == 0) {
        if (options.own_process_group) setpgid(0, 0);
        dup2(out_fds[1], 1);
        dup2(err_fds[1], 2);
        // The test process ignores SIGPIPE and its threads may block signals: the child gets what a
        // shell would give it.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (drop && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
            std::perror("dropping privileges");
            _exit(126);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::perror(args[0]);
        _exit(127);
    }
    if (options.own_process_group) setpgid(c.pid, c.pid);
    close(out_fds[1]);
    close(err_fds[1]);
    c.out_fd = out_fds[0];
    c.err_fd = err_fds[0];
    if (options.close_stdout) {
        close(c.out_fd);
        c.out_fd = -1;
    }
    return c;
}

run_result finish(child c, const run_options& options) {
    run_result r;
    const double deadline = c.start_ms + options.timeout_ms;
    bool killed = false;
    char buffer[4096];
    int fds[2] = {c.out_fd, c.err_fd};
    std::string* texts[2] = {&r.output, &r.error};
    while (fds[0] >= 0 || fds[1] >= 0) {
        const double left = deadline - now_ms();
        if (left <= 0 && !killed) {
            kill(c.pid, SIGKILL);
            killed = true;
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        const int ready = poll(p, 2, killed ? 1000 : static_cast<int>(left) + 1);
        if (ready <= 0) {
            if (killed) break;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || p[i].revents == 0) continue;
            const ssize_t n = read(fds[i], buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i]);
                fds[i] = -1;
            } else {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    int wstatus = 0;
    waitpid(c.pid, &wstatus, 0);
    r.wall_ms = now_ms() - c.start_ms;
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.status = 1000 + WTERMSIG(wstatus);
    return r;
}

run_result run(const std::vector<std::string>& argv, const run_options& options) {
    return finish(start(argv, options), options);
}

bool deliver_signal(const child& c, int signal_number, int timeout_ms) {
    if (kill(c.pid, signal_number) != 0) return false;
    const double deadline = now_ms() + timeout_ms;
    while (!pending_or_ended(c.pid, signal_number)) {
        if (now_ms() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool wait_stopped(const child& c, int timeout_ms) {
    const double deadline = now_ms() + timeout_ms;
    while (process_state(c.pid) != 'T') {
        if (now_ms() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ftx
