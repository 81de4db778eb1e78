// Makes sure the adapter's EEPROM gives CBUS3 and CBUS0 the "IO Mode for CBUS bit-bang" function,
// rewriting it and waiting for the adapter to come back when it does not; only on an X-series chip
// that brings out both pins.
#pragma once

// Sends no EEPROM request to any other chip (standard error names it once) and leaves the pins to
// decide. Needs an open adapter_handle and returns with one open: the same handle when the EEPROM already
// had both pins in I/O mode (or could not be read), a new one to the same adapter after a rewrite.
// Ends the process with status 4 when the EEPROM can't be written, 1 when the adapter does not come
// back, and -1 when several adapters are attached without a name while it waits. Writes the EEPROM at
// most once per run: an EEPROM that reads back wrong after its rewrite is not written again, and the
// pins then decide.
void configure_cbus_io_mode();

// Says on standard error what to do when the pins still do not follow after a restart.
void report_pins_not_following();
