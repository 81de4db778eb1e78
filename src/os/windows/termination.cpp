// Termination requests held back on Windows: Windows runs a console control handler on a thread of
// its own for Ctrl-C, Ctrl-Break, closing the console, logoff and shutdown. While an adapter is open
// ours waits for the close, then hands the event on to the default handling, which ends the process
// as the event would have. A logoff is let through at once: a program run as a service (a CI runner)
// gets the logoff of any user, and the default handling does not end it for that.
#include "os/termination.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE adapter_closed = CONDITION_VARIABLE_INIT;
bool adapter_open = false;         // between os_defer_termination and os_allow_termination
bool termination_pending = false;  // an event came in: the process is about to end

BOOL WINAPI hold_back_while_open(DWORD event) {
    // Nothing ends: holding it back would only keep the run from its next open or close.
    if (event == CTRL_LOGOFF_EVENT) return FALSE;
    AcquireSRWLockExclusive(&lock);
    termination_pending = true;
    while (adapter_open) SleepConditionVariableSRW(&adapter_closed, &lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock);
    // Not handled here: the next handler, in the end the default one, ends the process.
    return FALSE;
}

// The process ends on the handler's thread. Once an event came in, the main thread must not start
// another bracket (and drive pins that the exit would leave driven): it waits for that end.
[[noreturn]] void wait_for_the_end() {
    for (;;) Sleep(INFINITE);
}

}  // namespace

void os_defer_termination() {
    static bool handler_installed = false;
    if (!handler_installed) handler_installed = SetConsoleCtrlHandler(hold_back_while_open, TRUE) != 0;
    AcquireSRWLockExclusive(&lock);
    bool pending = termination_pending;
    if (!pending) adapter_open = true;
    ReleaseSRWLockExclusive(&lock);
    if (pending) wait_for_the_end();
}

void os_allow_termination() {
    AcquireSRWLockExclusive(&lock);
    adapter_open = false;
    bool pending = termination_pending;
    ReleaseSRWLockExclusive(&lock);
    WakeAllConditionVariable(&adapter_closed);
    if (pending) wait_for_the_end();
}
