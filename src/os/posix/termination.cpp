// Termination requests held back with the signal mask: a blocked signal stays pending and its own
// disposition (normally: end the process) applies once it is unblocked.
#include "os/termination.h"

#include <signal.h>

namespace {

// Every signal whose default action ends or stops the process, as another process (kill, a
// terminal's Ctrl-C, Ctrl-\ or Ctrl-Z) may send it, those that only some systems have among them. The
// fault signals are among them: a blocked one sent from outside stays pending, while a fault of the
// program itself is still delivered, since the kernel unblocks what it forces. A stop signal held back
// keeps the target's lines driven no longer than the sequence takes; the stop happens once the adapter
// is closed. SIGKILL and SIGSTOP can't be held back; SIGPIPE is ignored instead.
const int termination_signal_numbers[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
    SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGTSTP, SIGTTIN, SIGTTOU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : termination_signal_numbers) sigaddset(&set, signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    // The real-time signals, numbered only at run time.
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
#endif
    return set;
}

}  // namespace

void os_defer_termination() {
    // A reader that went away must not end a run in the middle of a pin sequence; writes to it fail
    // quietly instead and the exit status still tells the result.
    signal(SIGPIPE, SIG_IGN);
    sigset_t set = termination_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void os_allow_termination() {
    sigset_t set = termination_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}
