// Option parsing: a table of whole-argument options plus the -d<index>, -s<serial> and -p<port> forms.
#include "cli/options.h"

#include <cctype>
#include <cstring>

namespace {

bool equals_ignoring_case(const char* argument, const char* option) {
    for (; *argument != '\0' && *option != '\0'; ++argument, ++option) {
        if (std::tolower(static_cast<unsigned char>(*argument)) != *option) return false;
    }
    return *argument == *option;
}

// Text after `prefix` at the start of `text` (compared without regard to case), or null.
const char* after_prefix(const char* text, const char* prefix) {
    std::size_t length = std::strlen(prefix);
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return nullptr;
    }
    return text + length;
}

struct whole_option {
    const char* text;
    bool any_case;
    options_outcome stop;  // options_outcome::run: go on reading
    bool run_request::*flag;
};

const whole_option whole_options[] = {
    {"-h", true, options_outcome::print_examples, nullptr},
    {"--help", false, options_outcome::print_usage, nullptr},
    {"--version", false, options_outcome::print_version, nullptr},
    {"-b", true, options_outcome::run, &run_request::bootloader},
    {"-r", true, options_outcome::run, &run_request::reset},
    {"-l", true, options_outcome::run, &run_request::list},
};

const whole_option* find_whole_option(const char* argument) {
    for (const whole_option& option : whole_options) {
        bool same = option.any_case ? equals_ignoring_case(argument, option.text)
                                    : std::strcmp(argument, option.text) == 0;
        if (same) return &option;
    }
    return nullptr;
}

// -d, -s or -p with what follows the letter; false when `argument` is none of them.
bool read_name_option(const char* argument, run_request* request, options_outcome* outcome) {
    if (argument[0] != '-' || argument[1] == '\0') return false;
    const char* value = argument + 2;
    adapter_name name;
    switch (std::tolower(static_cast<unsigned char>(argument[1]))) {
    case 'd':
        if (!parse_device_index(value, &request->device_index)) {
            *outcome = options_outcome::invalid_index;
            return true;
        }
        name.kind = adapter_naming::index;
        break;
    case 's':
        if (*value == '\0') {
            *outcome = options_outcome::invalid_name;
            return true;
        }
        name.kind = adapter_naming::serial;
        name.serial = value;
        break;
    case 'p':
        if (!parse_port_name(value, &name.port)) {
            *outcome = options_outcome::invalid_name;
            return true;
        }
        name.kind = adapter_naming::port;
        break;
    default:
        return false;
    }
    // The last of -d, -s and -p counts.
    request->name = name;
    if (name.kind != adapter_naming::index) request->device_index = -1;
    return true;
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

bool parse_port_name(const char* text, int32_t* port) {
    for (const char* prefix : {"com", "/dev/ttyusb", "ttyusb"}) {
        const char* number = after_prefix(text, prefix);
        if (number != nullptr) return parse_device_index(number, port);
    }
    return false;
}

options_outcome parse_options(int argc, char* const argv[], run_request* request) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) continue;
        if (const whole_option* option = find_whole_option(argument)) {
            if (option->stop != options_outcome::run) return option->stop;
            request->*option->flag = true;
            continue;
        }
        options_outcome outcome = options_outcome::run;
        if (read_name_option(argument, request, &outcome)) {
            if (outcome != options_outcome::run) {
                request->bad_argument = argument;
                return outcome;
            }
            continue;
        }
        request->ignored.push_back(argument);
    }
    return request->list ? options_outcome::list : options_outcome::run;
}
