// Option parsing: a table of whole-argument options, the -d<index>, -s<serial> and -p<port> forms,
// and the wiring options --reset=<pin> and --boot=<pin>.
#include "cli/options.h"

#include <cctype>
#include <cstring>

#include "adapter/os_port_name.h"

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

// A path given to -p, such as udev's /dev/serial/by-id/... link: the port of the /dev/ttyUSB<n> it
// resolves to, or -1, which names no adapter, when nothing is there now; false when it leads elsewhere.
bool read_port_path(const char* path, int32_t* port) {
    // /dev/ttyUSB<n> itself is read by parse_port_name, without looking at the system.
    if (path[0] != '/' || after_prefix(path, "/dev/ttyusb") != nullptr) return false;
    switch (os_resolve_port_path(path, port)) {
    case os_port_path::port: return true;
    case os_port_path::absent: *port = -1; return true;
    case os_port_path::other: break;
    }
    return false;
}

// -d, -s, -p or -u with what follows the letter; false when `argument` is none of them.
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
        if (!parse_port_name(value, &name.port) && !read_port_path(value, &name.port)) {
            *outcome = options_outcome::invalid_name;
            return true;
        }
        name.kind = adapter_naming::port;
        break;
    case 'u':
        if (!ft_usb_path_canonical(value, name.usb_path)) {
            *outcome = options_outcome::invalid_name;
            return true;
        }
        name.kind = adapter_naming::usb_path;
        break;
    default:
        return false;
    }
    // The last of -d, -s, -p and -u counts.
    request->name = name;
    if (name.kind != adapter_naming::index) request->device_index = -1;
    return true;
}

// The text after "=" when `argument` is the option `name` with a value, "" when it is the option
// alone (a pin is missing), null when it is another argument.
const char* long_option_value(const char* argument, const char* name) {
    std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return nullptr;
    if (argument[length] == '\0') return argument + length;
    return argument[length] == '=' ? argument + length + 1 : nullptr;
}

// --reset or --boot with its value, for an argument at argv[`at`]; false when `argument` is neither.
// `reset_at` and `boot_at` remember where the option that counts was given.
bool read_pin_option(const char* argument, int at, run_request* request, int* reset_at, int* boot_at,
                     options_outcome* outcome) {
    target_wiring& wiring = request->wiring;
    if (const char* value = long_option_value(argument, "--reset")) {
        if (!parse_wired_line(value, false, &wiring.reset)) *outcome = options_outcome::invalid_pin;
        *reset_at = at;
        return true;
    }
    if (const char* value = long_option_value(argument, "--boot")) {
        if (equals_ignoring_case(value, "none")) {
            wiring.has_boot = false;
        } else if (parse_wired_line(value, true, &wiring.boot)) {
            wiring.has_boot = true;
        } else {
            *outcome = options_outcome::invalid_pin;
        }
        *boot_at = at;
        return true;
    }
    return false;
}

// The argument index of the option that makes the wiring unusable, 0 when it is usable: RESET and
// BOOT on one pin (the later of the two options given), or a bootloader sequence without BOOT.
int wiring_conflict(const run_request& request, int reset_at, int boot_at) {
    const target_wiring& wiring = request.wiring;
    if (wiring.has_boot && wiring.boot.pin == wiring.reset.pin) {
        return reset_at > boot_at ? reset_at : boot_at;
    }
    if (request.bootloader && !wiring.has_boot) return boot_at;
    return 0;
}

// "--json", or the "--" that starts a bracket's command, at argv[`at`]; false for any other argument.
bool read_bracket_option(int argc, char* const argv[], int at, run_request* request, int* json_at) {
    if (std::strcmp(argv[at], "--json") == 0) {
        request->json = true;
        *json_at = at;
        return true;
    }
    if (std::strcmp(argv[at], "--") != 0) return false;
    request->command_at = at + 1;
    request->command_count = argc - at - 1;
    return true;
}

// The argument index of the option that is out of place, 0 when none is: "--json" without "-l", and
// "--" beside "-l" (a listing runs no command) or with nothing after it (a bracket without its flash
// step must not pass for one).
int misplaced_bracket_option(const run_request& request, int json_at) {
    if (json_at != 0 && !request.list) return json_at;
    if (request.command_at != 0 && (request.list || request.command_count == 0)) return request.command_at - 1;
    return 0;
}

}  // namespace

bool parse_wired_line(const char* text, bool default_asserted_high, wired_line* line) {
    const char* rest = after_prefix(text, "cbus");
    if (rest == nullptr || rest[0] < '0' || rest[0] >= '0' + cbus_io_pin_count) return false;
    wired_line parsed = {static_cast<uint8_t>(rest[0] - '0'), default_asserted_high};
    ++rest;
    if (*rest == ':') {
        ++rest;
        if (equals_ignoring_case(rest, "low")) {
            parsed.asserted_high = false;
        } else if (equals_ignoring_case(rest, "high")) {
            parsed.asserted_high = true;
        } else {
            return false;
        }
    } else if (*rest != '\0') {
        return false;
    }
    *line = parsed;
    return true;
}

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
    int reset_at = 0;  // where the --reset and the --boot that count were given; 0: not given
    int boot_at = 0;
    int json_at = 0;   // where --json was given; 0: not given
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) continue;
        if (read_bracket_option(argc, argv, i, request, &json_at)) {
            if (request->command_at != 0) break;
            continue;
        }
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
        if (read_pin_option(argument, i, request, &reset_at, &boot_at, &outcome)) {
            if (outcome != options_outcome::run) {
                request->bad_argument = argument;
                return outcome;
            }
            continue;
        }
        request->ignored.push_back(argument);
    }
    if (int conflict = wiring_conflict(*request, reset_at, boot_at)) {
        request->bad_argument = argv[conflict];
        return options_outcome::invalid_pin;
    }
    if (int misplaced = misplaced_bracket_option(*request, json_at)) {
        request->bad_argument = argv[misplaced];
        return options_outcome::misplaced_option;
    }
    return request->list ? options_outcome::list : options_outcome::run;
}
