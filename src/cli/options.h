// Reading the command line into a run request.
#pragma once

#include <cstdint>

enum class options_outcome {
    run,               // go on with the run
    print_examples,    // "-h" was read: print the examples, touch no adapter, status 0
    invalid_index,     // an argument starting with -d/-D that is not a valid index: status 2
};

struct run_request {
    bool bootloader = false;
    bool reset = false;
    int32_t device_index = -1;        // -1: none chosen
    const char* bad_argument = nullptr;  // the argument behind invalid_index
};

// Reads argv[1..argc-1] left to right and stops at the first "-h" or invalid -d argument.
// "-b", "-r" and "-h" match the whole argument without regard to case; "-d<n>" and "-D<n>" take one
// or more decimal digits with a value up to 2147483647; the last -d counts. Anything else is passed over.
options_outcome parse_options(int argc, char* const argv[], run_request* request);

// Parses the digits after -d; false unless `text` is 1+ decimal digits with a value <= INT32_MAX.
bool parse_device_index(const char* text, int32_t* index);
