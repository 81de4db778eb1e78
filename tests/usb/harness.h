// Running a client program (the real cbusctl) as a child of the preloaded test process: its
// standard output and error, its exit status, optionally as an unprivileged user, always with a time
// limit. The child starts with default signal dispositions and no blocked signal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ftx {

struct run_options {
    bool unprivileged = false;  // when root: run as nobody (the testbed is opened up for it)
    int timeout_ms = 60000;     // the child is killed after this
    std::string root_dir;       // the testbed's root, needed with unprivileged
    bool close_stdout = false;  // the reader of standard output goes away at once: writes hit a closed pipe
    // The child leads a process group of its own, as a shell's job does: a stop signal (SIGTSTP) is then
    // never discarded as it is in a group whose parents are all inside it.
    bool own_process_group = false;
};

struct run_result {
    int status = -1;        // exit status 0..255, or 1000 + signal number when killed
    std::string output;     // standard output
    std::string error;      // standard error
    double wall_ms = 0;
};

struct child {
    pid_t pid = -1;
    int out_fd = -1;  // -1 when standard output was closed at once
    int err_fd = -1;
    double start_ms = 0;
};

child start(const std::vector<std::string>& argv, const run_options& options = run_options{});
run_result finish(child c, const run_options& options = run_options{});
run_result run(const std::vector<std::string>& argv, const run_options& options = run_options{});

// Sends `signal_number` to a running child and waits until it is pending there (held back by the
// child's signal mask) or has ended the child; false when neither happened within `timeout_ms`.
bool deliver_signal(const child& c, int signal_number, int timeout_ms = 5000);

// Waits until a running child is stopped (true) or `timeout_ms` passed.
bool wait_stopped(const child& c, int timeout_ms);

}  // namespace ftx
