// Reading the command line into a run request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "cli/option_values.h"
#include "target/wiring.h"

enum class options_outcome {
    run,             // go on with the run
    list,            // "-l" was read: list the attached adapters, drive nothing, status 0
    print_examples,  // "-h" was read: print the examples, touch no adapter, status 0
    print_usage,     // "--help" was read: print the usage text, touch no adapter, status 0
    print_version,   // "--version" was read: print the version, touch no adapter, status 0
    invalid_index,   // an argument starting with -d/-D that is not a valid index: status 2
    invalid_name,    // -s/-S with no serial number, or -p/-P with no valid port: status 2
    invalid_pin,     // --reset/--boot naming no valid pin or level, both on one pin, or -b with
                     // --boot=none: status 2
    invalid_option,  // an argument that begins with "-" and is none of the options, or --restore
                     // with -b or -r, or with "=" and no file: status 2
    misplaced_option,  // "--json" without "-l", "--" beside "-l" or with no command after it: status 2
};

struct run_request {
    bool bootloader = false;
    bool reset = false;
    bool list = false;
    int32_t device_index = -1;          // -1: none chosen
    adapter_name name;                  // the last of -d, -s and -p
    target_wiring wiring = default_wiring;  // the last --reset and the last --boot; given once either is read
    const char* bad_argument = nullptr;  // the argument behind an invalid_* outcome
    int bad_at = 0;                     // its index in argv
    bool bad_together = false;          // it is valid alone, but not with the other options
    std::vector<const char*> ignored;   // arguments that are none of the options and begin with no "-"
    const char* restore = nullptr;      // the last --restore argument: put the CBUS functions back
    const char* restore_file = nullptr; // its file after "=", null for the adapter's oldest backup
    bool json = false;                  // "--json": the listing as JSON
    // The command after the first "--" (command_count arguments from argv[command_at]); 0: no bracket.
    int command_at = 0;
    int command_count = 0;
};

// Reads argv[1..argc-1] left to right and stops at the first "-h", "--help", "--version", invalid
// -d/-s/-p/-u/--reset/--boot argument, or argument that begins with "-" and is none of the options.
// "-b", "-r", "-l" and "-h" match the whole argument without regard to case; "--help" and
// "--version" match it exactly. "-d<n>" takes one or more decimal digits with a value up to
// 2147483647, "-s<serial>" any non-empty text, "-p<port>" a port (see parse_port_name); the letters
// d, s and p may be upper case, and the last of the three counts. "--reset" and "--boot", written
// exactly so, take "=" and a pin (see parse_wired_line; "--boot=none" too); the last of each counts.
// Once every argument is read, RESET and BOOT on one pin make the later of the two options given
// invalid (a lone option on the other's default pin: that option), and "-b" with no BOOT line the
// "--boot" option. "--restore" and "--restore=<file>", written exactly so, ask for a restore (the
// last one counts); with -b or -r, or with no file after "=", that option is invalid_option.
// "-u<usb path>" names an adapter by its USB port (ft_usb_path_canonical), "-p" also takes a path
// that resolves to /dev/ttyUSB<n>. Everything after the first "--" is the command of a bracket, never
// an option; "--json" counts only beside "-l" (else misplaced_option, as is "--" beside "-l" or with
// nothing after it). An argument that does not begin with "-" is passed over and noted in `ignored`.
options_outcome parse_options(int argc, char* const argv[], run_request* request);

// How an argument that is no option was likely meant, for the hint that follows its refusal: its
// letters as options of their own ("-b -r" for "-br"), or empty when it is not made of them.
std::string options_apart(const char* argument);

// A long option's name in another letter case, after one dash or with ":" for "=", written right
// ("--reset=CBUS2" for "--RESET:CBUS2"); empty when the argument names no long option.
std::string option_spelled_right(const char* argument);
