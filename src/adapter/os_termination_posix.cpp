// Termination requests held back with the signal mask: a blocked signal stays pending and its own
// disposition (normally: end the process) applies once it is unblocked.
#include "adapter/os_termination.h"

#include <signal.h>

#include <initializer_list>

namespace {

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal_number);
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
