// Running a client program (the real cbusctl) as a child of the preloaded test process: its
// standard output, its exit status, optionally as an unprivileged user, always with a time limit.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ftx {

struct run_options {
    bool unprivileged = false;  // when root: run as nobody (the testbed is opened up for it)
    int timeout_ms = 60000;     // the child is killed after this
    std::string root_dir;       // the testbed's root, needed with unprivileged
};

struct run_result {
    int status = -1;        // exit status 0..255, or 1000 + signal number when killed
    std::string output;     // standard output
    double wall_ms = 0;
};

struct child {
    pid_t pid = -1;
    int out_fd = -1;
    double start_ms = 0;
};

child start(const std::vector<std::string>& argv, const run_options& options = run_options{});
run_result finish(child c, const run_options& options = run_options{});
run_result run(const std::vector<std::string>& argv, const run_options& options = run_options{});

}  // namespace ftx
