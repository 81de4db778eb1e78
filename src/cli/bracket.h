// The bracket around a command: cbusctl [name] [wiring] [-b] [-r] -- COMMAND [ARGS...].
#pragma once

#include "cli/options.h"

// Runs the bracket of `request` on the adapter the run has just opened (its port asked): the
// bootloader sequence when asked for (else the EEPROM check of a reset to come, so that the port is
// final before the command sees it), the COM line, the command with every "{port}" in its arguments
// replaced by the port's system name, then the reset sequence when asked for, whatever the command's
// status. No pin is driven while the command runs. Where the driver allows, the adapter stays open
// (and so locked against other runs) around the command; else it is closed and opened again by its
// identity for the reset. Returns the command's status when it is not 0, else the run's own; without
// a port the command is not run, standard error says why, and the status is 3. Ends with the adapter
// closed.
int run_bracket(const run_request& request, char* const argv[]);
