// Option parsing: one table of options, each with the form it is written in and the reader of its
// value (the values themselves are read in option_values.cpp); the -d<index>, -s<serial>, -p<port>
// and -u<usb path> forms, the wiring options --reset=<pin> and --boot=<pin>, --restore, --json and the
// "--" before a bracket's command among them. An argument that begins with "-" and is in no row ends
// the reading.
#include "cli/options.h"

#include <cstring>

#include "cli/option_values.h"

namespace {

// The text after "=" when `argument` is the option `name` with a value, "" when it is the option
// alone, null when it is another argument.
const char* long_option_value(const char* argument, const char* name) {
    std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return nullptr;
    if (argument[length] == '\0') return argument + length;
    return argument[length] == '=' ? argument + length + 1 : nullptr;
}

// Where the reading stands. A reader may move `at` on to take the arguments after its own.
struct reading {
    run_request* request;
    int argc;
    char* const* argv;
    int at;           // the argument being read
    int reset_at = 0;  // where the --reset and the --boot that count were given; 0: not given
    int boot_at = 0;
    int restore_at = 0;  // where the --restore that counts was given
    int json_at = 0;     // where --json was given; 0: not given
};

// Reads an option's value (empty for options without one): options_outcome::run to go on reading,
// any other outcome to end it there.
using option_reader = options_outcome (*)(const char* value, reading* state);

enum class option_form {
    whole,           // the whole argument, exactly as written in the table
    whole_any_case,  // the whole argument, ASCII letters in either case
    joined,          // the name, its letter in either case, and the value joined to it: -d1, -sX
    long_value,      // the name exactly as written, alone or followed by "=" and the value
};

struct option_entry {
    const char* name;  // lower case
    option_form form;
    option_reader read;
};

template <options_outcome outcome>
options_outcome stop_with(const char*, reading*) {
    return outcome;
}

template <bool run_request::*flag>
options_outcome set_flag(const char*, reading* state) {
    state->request->*flag = true;
    return options_outcome::run;
}

// The last of -d, -s, -p and -u counts.
void name_adapter(run_request* request, const adapter_name& name) {
    request->name = name;
    if (name.kind != adapter_naming::index) request->device_index = -1;
}

options_outcome read_index(const char* value, reading* state) {
    if (!parse_device_index(value, &state->request->device_index)) return options_outcome::invalid_index;
    adapter_name name;
    name.kind = adapter_naming::index;
    name_adapter(state->request, name);
    return options_outcome::run;
}

options_outcome read_serial(const char* value, reading* state) {
    if (*value == '\0') return options_outcome::invalid_name;
    adapter_name name;
    name.kind = adapter_naming::serial;
    name.serial = value;
    name_adapter(state->request, name);
    return options_outcome::run;
}

options_outcome read_port(const char* value, reading* state) {
    adapter_name name;
    if (!parse_port_name(value, &name.port) && !parse_port_path(value, &name.port)) {
        return options_outcome::invalid_name;
    }
    name.kind = adapter_naming::port;
    name_adapter(state->request, name);
    return options_outcome::run;
}

options_outcome read_reset(const char* value, reading* state) {
    target_wiring& wiring = state->request->wiring;
    wiring.given = true;
    state->reset_at = state->at;
    return parse_wired_line(value, false, &wiring.reset) ? options_outcome::run : options_outcome::invalid_pin;
}

options_outcome read_boot(const char* value, reading* state) {
    target_wiring& wiring = state->request->wiring;
    wiring.given = true;
    state->boot_at = state->at;
    if (equals_ignoring_case(value, "none")) {
        wiring.has_boot = false;
    } else if (parse_wired_line(value, true, &wiring.boot)) {
        wiring.has_boot = true;
    } else {
        return options_outcome::invalid_pin;
    }
    return options_outcome::run;
}

// --restore, alone or with "=<file>". An empty file name leaves restore_file empty, which
// parse_options refuses once every argument is read.
options_outcome read_restore(const char* value, reading* state) {
    const char* argument = state->argv[state->at];
    state->request->restore = argument;
    state->request->restore_file = argument[std::strlen("--restore")] == '=' ? value : nullptr;
    state->restore_at = state->at;
    return options_outcome::run;
}

options_outcome read_usb_path(const char* value, reading* state) {
    adapter_name name;
    if (!ft_usb_path_canonical(value, name.usb_path)) return options_outcome::invalid_name;
    name.kind = adapter_naming::usb_path;
    name_adapter(state->request, name);
    return options_outcome::run;
}

options_outcome read_json(const char*, reading* state) {
    state->request->json = true;
    state->json_at = state->at;
    return options_outcome::run;
}

// "--": everything after it is the bracket's command, never an option, so the reading ends here.
options_outcome read_command(const char*, reading* state) {
    state->request->command_at = state->at + 1;
    state->request->command_count = state->argc - state->at - 1;
    state->at = state->argc;
    return options_outcome::run;
}

const option_entry option_table[] = {
    {"-h", option_form::whole_any_case, stop_with<options_outcome::print_examples>},
    {"--help", option_form::whole, stop_with<options_outcome::print_usage>},
    {"--version", option_form::whole, stop_with<options_outcome::print_version>},
    {"-b", option_form::whole_any_case, set_flag<&run_request::bootloader>},
    {"-r", option_form::whole_any_case, set_flag<&run_request::reset>},
    {"-l", option_form::whole_any_case, set_flag<&run_request::list>},
    {"-d", option_form::joined, read_index},
    {"-s", option_form::joined, read_serial},
    {"-p", option_form::joined, read_port},
    {"-u", option_form::joined, read_usb_path},
    {"--reset", option_form::long_value, read_reset},
    {"--boot", option_form::long_value, read_boot},
    {"--restore", option_form::long_value, read_restore},
    {"--json", option_form::whole, read_json},
    {"--", option_form::whole, read_command},
};

// The value `argument` gives the option of `entry` ("" for an option without one), or null when it
// is not that option.
const char* option_value(const option_entry& entry, const char* argument) {
    switch (entry.form) {
    case option_form::whole:
        return std::strcmp(argument, entry.name) == 0 ? "" : nullptr;
    case option_form::whole_any_case:
        return equals_ignoring_case(argument, entry.name) ? "" : nullptr;
    case option_form::joined:
        return after_prefix(argument, entry.name);
    case option_form::long_value:
        return long_option_value(argument, entry.name);
    }
    return nullptr;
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

options_outcome refuse(run_request* request, char* const argv[], int at, options_outcome outcome) {
    request->bad_argument = argv[at];
    request->bad_at = at;
    return outcome;
}

// What one argument does: the outcome of its option's reader, invalid_option for an argument that
// begins with "-" and is no option, run for a word that is passed over.
options_outcome read_argument(const char* argument, reading* state) {
    for (const option_entry& entry : option_table) {
        if (const char* value = option_value(entry, argument)) return entry.read(value, state);
    }
    if (argument[0] == '-') return options_outcome::invalid_option;
    state->request->ignored.push_back(argument);
    return options_outcome::run;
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

options_outcome parse_options(int argc, char* const argv[], run_request* request) {
    reading state = {request, argc, argv, 1};
    for (; state.at < argc; ++state.at) {
        const char* argument = argv[state.at];
        if (argument == nullptr) continue;
        const int at = state.at;
        options_outcome outcome = read_argument(argument, &state);
        if (outcome == options_outcome::run) continue;
        if (outcome == options_outcome::print_examples || outcome == options_outcome::print_usage ||
            outcome == options_outcome::print_version) {
            return outcome;
        }
        return refuse(request, argv, at, outcome);
    }
    if (int conflict = wiring_conflict(*request, state.reset_at, state.boot_at)) {
        request->bad_together = true;
        return refuse(request, argv, conflict, options_outcome::invalid_pin);
    }
    if (request->restore != nullptr && !request->list) {
        const bool with_sequence = request->bootloader || request->reset || request->command_at != 0;
        const bool no_file = request->restore_file != nullptr && *request->restore_file == '\0';
        if (with_sequence || no_file) {
            request->bad_together = with_sequence;
            return refuse(request, argv, state.restore_at, options_outcome::invalid_option);
        }
    }
    if (int misplaced = misplaced_bracket_option(*request, state.json_at)) {
        request->bad_together = true;
        return refuse(request, argv, misplaced, options_outcome::misplaced_option);
    }
    return request->list ? options_outcome::list : options_outcome::run;
}

std::string options_apart(const char* argument) {
    std::size_t length = std::strlen(argument);
    if (length < 3 || argument[0] != '-') return "";
    std::string apart;
    for (std::size_t i = 1; i < length; ++i) {
        const char option[] = {'-', argument[i], '\0'};
        const char* value = nullptr;
        for (const option_entry& entry : option_table) {
            if (entry.form == option_form::whole_any_case && (value = option_value(entry, option)) != nullptr) break;
        }
        if (value == nullptr) return "";
        apart += (apart.empty() ? "" : " ") + std::string(option);
    }
    return apart;
}

std::string option_spelled_right(const char* argument) {
    if (argument[0] != '-') return "";
    const char* name = argument[1] == '-' ? argument + 2 : argument + 1;
    std::size_t length = std::strcspn(name, "=:");
    for (const option_entry& entry : option_table) {
        const bool long_name = entry.name[0] == '-' && entry.name[1] == '-' && entry.name[2] != '\0';
        if (!long_name || std::strlen(entry.name + 2) != length) continue;
        if (after_prefix(name, entry.name + 2) == nullptr) continue;
        std::string right = entry.name;
        if (name[length] != '\0') {
            if (entry.form != option_form::long_value) continue;
            right += "=" + std::string(name + length + 1);
        }
        // Written so already, the argument was refused for something else.
        return right == argument ? "" : right;
    }
    return "";
}
