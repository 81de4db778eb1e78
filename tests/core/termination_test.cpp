// The POSIX termination bracket itself (os/posix/termination.cpp), in a child process per signal: a
// signal sent while an adapter is open takes effect only once the bracket is closed, a stop signal
// stops the process only then, and a fault of the program itself still ends it at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/termination.h"

namespace {

constexpr int survived_the_bracket = 42;

// What a child ends with when it sends itself `signal_number` inside the bracket. It writes 'i' to
// the pipe after the signal was sent, 'a' after the bracket's close.
struct ending {
    bool reported_inside = false;  // it got past the signal while the bracket was open
    bool reported_after = false;   // it got past the bracket's close
    int status = -1;               // exit status, or 1000 + the signal that ended it
};

// How the signal comes inside the bracket.
enum class source { sent, own_fault };

// A fault of the program itself, of the kind `signal_number` reports.
void cause(int signal_number) {
    if (signal_number == SIGABRT) std::abort();
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

ending run_bracket(int signal_number, source how = source::sent) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        // Its own process group, with the test runner outside it in the same session: a stop signal
        // is not discarded as it is for an orphaned group.
        setpgid(0, 0);
        // The test runner may have been started with signals ignored (nohup); cbusctl keeps them so.
        if (signal_number != SIGPIPE) signal(signal_number, SIG_DFL);
        os_defer_termination();
        if (how == source::own_fault) cause(signal_number);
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

// A child that stops after 'i' (at the bracket's close) and goes on once continued. Returns whether it
// stopped of `signal_number` before its close was reported, and its ending after SIGCONT.
struct stop_ending {
    bool stopped_before_close = false;
    ending after;
};

stop_ending run_stopped_bracket(int signal_number) {
    stop_ending result;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return result;
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        setpgid(0, 0);
        signal(signal_number, SIG_DFL);
        os_defer_termination();
        kill(getpid(), signal_number);
        if (write(pipe_ends[1], "i", 1) != 1) _exit(120);
        os_allow_termination();
        if (write(pipe_ends[1], "a", 1) != 1) _exit(121);
        _exit(survived_the_bracket);
    }
    setpgid(child, child);
    close(pipe_ends[1]);
    int wait_status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &wait_status, WUNTRACED);
    } while (waited < 0 && errno == EINTR);
    char marks[4] = {};
    if (WIFSTOPPED(wait_status) && WSTOPSIG(wait_status) == signal_number) {
        // Whatever the child wrote before it stopped is in the pipe now; nothing more comes.
        pollfd ready{pipe_ends[0], POLLIN, 0};
        result.stopped_before_close = poll(&ready, 1, 0) == 1 && read(pipe_ends[0], marks, 1) == 1 &&
                                      marks[0] == 'i';
        kill(child, SIGCONT);
    }
    char mark = 0;
    while (read(pipe_ends[0], &mark, 1) == 1) {
        if (mark == 'i') result.after.reported_inside = true;
        if (mark == 'a') result.after.reported_after = true;
    }
    close(pipe_ends[0]);
    waitpid(child, &wait_status, 0);
    if (WIFEXITED(wait_status)) result.after.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status)) result.after.status = 1000 + WTERMSIG(wait_status);
    return result;
}

std::string name_of(int signal_number) {
    const char* text = strsignal(signal_number);
    return std::to_string(signal_number) + " (" + (text != nullptr ? text : "?") + ")";
}

TEST(Termination, SignalsThatWouldEndTheRunWaitForTheBracketToClose) {
    std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX,
                                // Sent by another process, as `kill -SEGV` does.
                                SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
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

// Ctrl-Z (and a background job's terminal access) while an adapter is open: the process stops only
// after the close, and goes on when continued.
TEST(Termination, StopSignalsStopTheProcessOnlyAfterTheBracketCloses) {
    for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE("signal " + name_of(signal_number));
        const stop_ending e = run_stopped_bracket(signal_number);
        EXPECT_TRUE(e.stopped_before_close) << "it did not stop at the close, or stopped inside the bracket";
        EXPECT_TRUE(e.after.reported_after);
        EXPECT_EQ(e.after.status, survived_the_bracket);
    }
}

// Holding the fault signals back does not hide the program's own faults: those still end it at once.
TEST(Termination, AFaultOfTheProgramItselfStillEndsItInsideTheBracket) {
    for (int signal_number : {SIGABRT, SIGSEGV}) {
        SCOPED_TRACE("signal " + name_of(signal_number));
        const ending e = run_bracket(signal_number, source::own_fault);
        EXPECT_FALSE(e.reported_inside);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps its own SIGSEGV handler, which reports the fault and exits with 1.
        if (signal_number == SIGSEGV) {
            EXPECT_EQ(e.status, 1);
            continue;
        }
#endif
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
