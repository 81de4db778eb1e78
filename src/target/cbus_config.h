// Makes sure the adapter's EEPROM gives the CBUS pins of the wiring (by default CBUS3 and CBUS0) the
// "IO Mode for CBUS bit-bang" function, rewriting it and waiting for the adapter to come back when it
// does not; only on an X-series chip that brings out those pins.
#pragma once

#include "target/wiring.h"

// Sends no EEPROM request to any other chip (standard error names it once) and leaves the pins to
// decide. Needs an open adapter_handle and returns with one open: the same handle when the EEPROM
// already had the wiring's pins in I/O mode (or could not be read), a new one to the same adapter
// after a rewrite. Only the function options of the wiring's pins (and the checksum) change.
// A wiring that was not given on the command line is not written onto an adapter that another of
// CBUS0..CBUS3 already has in I/O mode: that adapter was set up for another board, so nothing is
// written or driven, standard error says how to go on, and the run ends with status 4.
// Ends the process with status 4 when the EEPROM can't be written, 1 when the adapter does not come
// back, and -1 when several adapters are attached without a name while it waits. Writes the EEPROM at
// most once per run: an EEPROM that reads back wrong after its rewrite is not written again, and the
// pins then decide.
void configure_cbus_io_mode(const target_wiring& wiring);

// Says on standard error what to do when the pins still do not follow after a restart.
void report_pins_not_following();
