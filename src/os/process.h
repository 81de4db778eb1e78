// The command of a bracket (cbusctl ... -- COMMAND ARGS): started without a shell, found through PATH,
// with cbusctl's standard input, output and error, and waited for. Linked like a driver, so that the
// core tests can play the command on the virtual clock.
#pragma once

// The status of a command that could not be started, as shells report it.
constexpr int os_command_not_started = 127;

// Runs argv[0] with the arguments argv[1..] (argv ends with a null pointer) and waits for its end.
// An interrupt, termination or hangup request that reaches cbusctl meanwhile is passed on to the
// command (one that reached the command itself, as Ctrl-C in a terminal does, is not sent twice), and
// cbusctl goes on waiting. Returns the command's exit status, 128 + the signal number when a signal
// ended it (POSIX), or os_command_not_started, with a line on standard error, when it could not be
// started.
int os_run_command(char* const argv[]);
