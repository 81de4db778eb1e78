// The bracket's command on POSIX: posix_spawnp (PATH lookup, no shell), then a wait that takes the
// interrupt, termination and hangup requests meant for cbusctl with sigwaitinfo and passes them on.
#include "os/process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

extern char** environ;

namespace {

// The requests passed on to the command, and the news of its end.
sigset_t waited_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, signal_number);
    return set;
}

// The command starts with no signal blocked (cbusctl blocks termination requests while it holds the
// adapter) and with SIGPIPE at its default (cbusctl ignores it for the same reason).
pid_t spawn(char* const argv[], int* error) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, pipe_signal;
    sigemptyset(&none);
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    *error = posix_spawnp(&child, argv[0], nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return *error == 0 ? child : -1;
}

// Waits for `child`'s end; the requests that come meanwhile go to it.
int wait_passing_signals(pid_t child, const sigset_t& waited) {
    for (;;) {
        siginfo_t info;
        int signal_number = sigwaitinfo(&waited, &info);
        if (signal_number < 0) continue;  // EINTR: a stop and continue, or a signal not waited for
        if (signal_number == SIGCHLD) {
            int status = 0;
            pid_t ended = waitpid(child, &status, WNOHANG);
            if (ended == child) return status;
            if (ended < 0 && errno == ECHILD) return 0;
            continue;
        }
        // A request the kernel sent (si_code > 0: the terminal's Ctrl-C, a hangup of the terminal)
        // went to the whole foreground process group, the command included.
        if (info.si_code <= 0) kill(child, signal_number);
    }
}

}  // namespace

int os_run_command(char* const argv[]) {
    const sigset_t waited = waited_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &waited, &before);
    // An inherited "ignore" for SIGCHLD would reap the command before cbusctl could see its status.
    struct sigaction child_default {}, child_before {};
    child_default.sa_handler = SIG_DFL;
    sigemptyset(&child_default.sa_mask);
    sigaction(SIGCHLD, &child_default, &child_before);

    int error = 0;
    std::fflush(nullptr);
    pid_t child = spawn(argv, &error);
    int result = os_command_not_started;
    if (child < 0) {
        std::fprintf(stderr, "cbusctl: can not start the command %s: %s\n", argv[0], std::strerror(error));
    } else {
        int status = wait_passing_signals(child, waited);
        result = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }

    sigaction(SIGCHLD, &child_before, nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}
