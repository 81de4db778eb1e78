// Putting back the CBUS0..CBUS3 functions an adapter's EEPROM had before cbusctl rewrote it.
#pragma once

// Needs an open adapter_handle; returns with one open (a new one after the rewrite). Takes the
// functions from `file`, or when it is null from the adapter's oldest backup in the state folder,
// and writes only them and the checksum (with the driver's check and undo), then cycles the port and
// waits for the adapter as a rewrite does, after "Pins CBUS0 to CBUS3 restored to their earlier
// functions.\n" on standard output. Ends the process with status 4, nothing written and standard error
// saying why, when the adapter is no X-series chip, has no backup, or the backup is no X-series EEPROM
// or another adapter's; with 4 too when the EEPROM can't be written, and with 1 or -1 as the wait does.
void restore_cbus_functions(const char* file);
