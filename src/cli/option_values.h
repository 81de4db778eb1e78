// Reading the values that options carry: adapter indexes, port names and paths, and the pins and
// levels of the wiring options. No option table here: options.cpp decides which option a value is for.
#pragma once

#include <cstdint>

#include "target/wiring.h"

// Whether `argument` is `option` (lower case) written in any letter case.
bool equals_ignoring_case(const char* argument, const char* option);

// Text after `prefix` (lower case) at the start of `text`, compared without regard to case, or null.
const char* after_prefix(const char* text, const char* prefix);

// Parses the digits after -d; false unless `text` is 1+ decimal digits with a value <= INT32_MAX.
bool parse_device_index(const char* text, int32_t* index);

// Parses a port as the listing prints it, "COM<n>" ("com" in any case), or as Linux names the
// adapter's tty, "ttyUSB<n>" or "/dev/ttyUSB<n>" (the Linux driver reports n as the COM number).
// n as for parse_device_index. False, leaving `port` alone, for anything else.
bool parse_port_name(const char* text, int32_t* port);

// Parses a pin and level as --reset and --boot take them: "CBUS<n>", n 0..3, optionally followed by
// ":low" or ":high" (all words in any letter case). Without a level, the line is asserted high when
// `default_asserted_high`. False, leaving `line` alone, for anything else.
bool parse_wired_line(const char* text, bool default_asserted_high, wired_line* line);

// A path given to -p, such as udev's /dev/serial/by-id/... link: the port of the /dev/ttyUSB<n> it
// resolves to, or -1, which names no adapter, when nothing is there now; false when it leads elsewhere.
bool parse_port_path(const char* path, int32_t* port);
