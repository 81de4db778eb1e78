// Reading the command line into a run request.
#pragma once

#include <cstdint>
#include <vector>

#include "adapter/adapter.h"

enum class options_outcome {
    run,             // go on with the run
    list,            // "-l" was read: list the attached adapters, drive nothing, status 0
    print_examples,  // "-h" was read: print the examples, touch no adapter, status 0
    print_usage,     // "--help" was read: print the usage text, touch no adapter, status 0
    print_version,   // "--version" was read: print the version, touch no adapter, status 0
    invalid_index,   // an argument starting with -d/-D that is not a valid index: status 2
    invalid_name,    // -s/-S with no serial number, or -p/-P with no valid port: status 2
};

struct run_request {
    bool bootloader = false;
    bool reset = false;
    bool list = false;
    int32_t device_index = -1;          // -1: none chosen
    adapter_name name;                  // the last of -d, -s and -p
    const char* bad_argument = nullptr;  // the argument behind invalid_index or invalid_name
    std::vector<const char*> ignored;   // arguments that are none of the options
};

// Reads argv[1..argc-1] left to right and stops at the first "-h", "--help", "--version" or invalid
// -d/-s/-p argument. "-b", "-r", "-l" and "-h" match the whole argument without regard to case;
// "--help" and "--version" match it exactly. "-d<n>" takes one or more decimal digits with a value
// up to 2147483647, "-s<serial>" any non-empty text, "-p<port>" a port (see parse_port_name); the
// letters d, s and p may be upper case, and the last of the three counts. Anything else is passed
// over and noted in `ignored`.
options_outcome parse_options(int argc, char* const argv[], run_request* request);

// Parses the digits after -d; false unless `text` is 1+ decimal digits with a value <= INT32_MAX.
bool parse_device_index(const char* text, int32_t* index);

// Parses a port as the listing prints it, "COM<n>" ("com" in any case), or as Linux names the
// adapter's tty, "ttyUSB<n>" or "/dev/ttyUSB<n>" (the Linux driver reports n as the COM number).
// n as for parse_device_index. False, leaving `port` alone, for anything else.
bool parse_port_name(const char* text, int32_t* port);
