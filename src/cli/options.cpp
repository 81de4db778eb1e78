// Option parsing: a small table of flags plus the -d<index> form.
#include "cli/options.h"

#include <cctype>

namespace {

bool equals_ignoring_case(const char* argument, const char* option) {
    for (; *argument != '\0' && *option != '\0'; ++argument, ++option) {
        if (std::tolower(static_cast<unsigned char>(*argument)) != *option) return false;
    }
    return *argument == *option;
}

bool starts_with_device_option(const char* argument) {
    return argument[0] == '-' && (argument[1] == 'd' || argument[1] == 'D');
}

}  // namespace

bool parse_device_index(const char* text, int32_t* index) {
    if (*text == '\0') return false;
    int64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX) return false;
    }
    *index = static_cast<int32_t>(value);
    return true;
}

options_outcome parse_options(int argc, char* const argv[], run_request* request) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) continue;
        if (equals_ignoring_case(argument, "-h")) {
            return options_outcome::print_examples;
        } else if (equals_ignoring_case(argument, "-b")) {
            request->bootloader = true;
        } else if (equals_ignoring_case(argument, "-r")) {
            request->reset = true;
        } else if (starts_with_device_option(argument)) {
            if (!parse_device_index(argument + 2, &request->device_index)) {
                request->bad_argument = argument;
                return options_outcome::invalid_index;
            }
        }
    }
    return options_outcome::run;
}
