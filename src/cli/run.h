// The run of one cbusctl command: what the process entry calls.
#pragma once

// Reads the options, drives the chosen adapter and returns the process exit status:
// 0 done (also after -h), 1 adapter not back after an EEPROM rewrite, 2 invalid -d index,
// 3 adapter failed to open, 4 EEPROM or pins could not be written, -1 several adapters and no -d.
// Some failures end the process from inside, always with the pins released and the adapter closed.
int cbusctl_run(int argc, char* argv[]);
