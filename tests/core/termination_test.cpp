// The POSIX termination bracket itself (os_termination_posix.cpp), in a child process per signal: a
// signal that arrives while an adapter is open takes effect only once the bracket is closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "adapter/os_termination.h"

namespace {

constexpr int survived_the_bracket = 42;

// What a child ends with when it sends itself `signal_number` inside the bracket. It writes 'i' to
// the pipe after the signal was sent, 'a' after the bracket's close.
struct ending {
    bool reported_inside = false;  // it got past the signal while the bracket was open
    bool reported_after = false;   // it got past the bracket's close
    int status = -1;               // exit status, or 1000 + the signal that ended it
};

ending run_bracket(int signal_number) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        // The test runner may have been started with signals ignored (nohup); cbusctl keeps them so.
        if (signal_number != SIGPIPE) signal(signal_number, SIG_DFL);
        os_defer_termination();
        kill(getpid(), signal_number);
        // Still here: the signal is held back.
        if (write(pipe_ends[1], "i", 1) != 1) _exit(120);
        os_allow_termination();
        if (write(pipe_ends[1], "a", 1) != 1) _exit(121);
        _exit(survived_the_bracket);
    }
    close(pipe_ends[1]);
    ending result;
    char mark = 0;
    while (read(pipe_ends[0], &mark, 1) == 1) {
        if (mark == 'i') result.reported_inside = true;
        if (mark == 'a') result.reported_after = true;
    }
    close(pipe_ends[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status)) result.status = 1000 + WTERMSIG(wait_status);
    return result;
}

std::string name_of(int signal_number) {
    const char* text = strsignal(signal_number);
    return std::to_string(signal_number) + " (" + (text != nullptr ? text : "?") + ")";
}

TEST(Termination, SignalsThatWouldEndTheRunWaitForTheBracketToClose) {
    std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int signal_number : signals) {
        ending e = run_bracket(signal_number);
        SCOPED_TRACE("signal " + name_of(signal_number));
        EXPECT_TRUE(e.reported_inside) << "ended while the adapter was open";
        EXPECT_FALSE(e.reported_after) << "the held signal did not take effect at the close";
        EXPECT_EQ(e.status, 1000 + signal_number);
    }
}

TEST(Termination, ABrokenPipeNeverEndsTheRun) {
    ending e = run_bracket(SIGPIPE);
    EXPECT_TRUE(e.reported_inside);
    EXPECT_TRUE(e.reported_after);
    EXPECT_EQ(e.status, survived_the_bracket);
}

}  // namespace
