// The standard error lines that tell a user how to go on after a failure they can fix: a refused
// argument, a forgotten wiring, an adapter name that matches nothing, several adapters, an adapter
// that did not come back, no serial port. One table holds every line with its fix, so that they read
// alike. It sits beside the exit statuses, below every file that prints one of its lines.
#pragma once

#include <initializer_list>

enum class hint {
    ignored_word,        // an argument without "-", passed over
    unknown_option,      // an argument with "-" that is no option
    options_joined,      // ... made of options written together ("-br")
    option_misspelt,     // ... a long option in another case, after one dash or with ":"
    serial_apart,        // -s with its serial number in the next argument, or none
    port_apart,          // -p likewise
    index_apart,         // -d likewise
    usb_path_apart,      // -u likewise
    pin_unreadable,      // --reset or --boot naming no pin or level
    pins_shared,         // RESET and BOOT on one pin
    bootloader_no_boot,  // -b with --boot=none
    restore_with_sequence,  // --restore with -b or -r
    restore_no_file,     // --restore= with no file after it
    json_without_listing,  // --json without -l
    command_missing,     // "--" beside -l, or with no command after it
    several_adapters,    // several attached and none named: listed
    shared_serial,       // several with the serial number of -s: listed
    nothing_attached,    // -d, -s or -p, or no name, and no adapter attached
    no_serial_match,     // -s names none of the attached adapters
    no_port_match,       // -p likewise
    no_index_match,      // -d likewise
    no_usb_path_match,   // -u likewise
    not_back,            // the wait after a port reset gave up
    forgotten_wiring,    // no wiring named, and the adapter is set up for another one
    no_serial_port,      // the run ended well but the adapter has no serial port to report
};

// Writes the hint's line to standard error after flushing standard output, each "%s" of its text
// replaced by the next of `words`.
void say_hint(hint which, std::initializer_list<const char*> words = {});
