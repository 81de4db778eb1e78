// Termination requests from outside (POSIX: every asynchronous signal whose default action ends the
// process; Windows: Ctrl-C, Ctrl-Break, closing the console) are held back while an adapter is open, so
// that no exit leaves the target's RESET or BOOT line driven. Linked like a driver, so that tests can
// trace the bracket.
#pragma once

// Called right before an adapter is opened. From then on a termination request is held back; a
// broken standard output pipe never ends the process. Calls do not nest: each is followed by exactly
// one os_allow_termination.
void os_defer_termination();

// Called right after the adapter was closed. A request held back since os_defer_termination now
// takes effect: the process ends as that request would have ended it.
void os_allow_termination();
