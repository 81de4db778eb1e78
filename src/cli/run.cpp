// The run sequence: options, adapter choice, open, target control, release, close, COM port report.
#include "cli/run.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "adapter/adapter.h"
#include "adapter/hints.h"
#include "eeprom/eeprom_restore.h"
#include "target/pin_sequences.h"
#include "cli/bracket.h"
#include "cli/json_listing.h"
#include "cli/options.h"
#include "cli/usage.h"

namespace {

// Words that are no options don't change what the run does; a line each on standard error keeps
// one that was meant as something else from passing unnoticed.
void warn_ignored(const run_request& request) {
    for (const char* argument : request.ignored) say_hint(hint::ignored_word, {argument});
}

bool takes_serial(const char* text) { return *text != '\0' && *text != '-'; }
bool takes_port(const char* text) {
    int32_t port = 0;
    return parse_port_name(text, &port);
}
bool takes_usb_path(const char* text) {
    char path[ft_usb_path_size];
    return ft_usb_path_canonical(text, path);
}
bool takes_index(const char* text) {
    int32_t index = 0;
    return parse_device_index(text, &index);
}

// The options whose value is joined to them, and what a user who wrote it apart is shown: the next
// argument joined on when it would do, else an example.
struct joined_option {
    char letter;
    hint which;
    const char* example;
    bool (*takes)(const char* text);
};
const joined_option joined_options[] = {
    {'s', hint::serial_apart, "FT5XK1AB", takes_serial},
    {'p', hint::port_apart, "COM5", takes_port},
    {'u', hint::usb_path_apart, "1-1.2", takes_usb_path},
    {'d', hint::index_apart, "1", takes_index},
};

// The way forward after a refused argument: how a name written apart from its option is written, how
// an unknown option was likely meant.
void explain_refusal(options_outcome outcome, const run_request& request, int argc, char* argv[]) {
    const char* argument = request.bad_argument;
    if (outcome == options_outcome::misplaced_option) {
        say_hint(request.json && argument == std::string("--json") ? hint::json_without_listing : hint::command_missing);
        return;
    }
    if (outcome == options_outcome::invalid_option && request.restore == argument) {
        say_hint(request.bad_together ? hint::restore_with_sequence : hint::restore_no_file, {argument});
        return;
    }
    if (outcome == options_outcome::invalid_option) {
        const std::string apart = options_apart(argument);
        const std::string right = option_spelled_right(argument);
        if (!apart.empty()) {
            say_hint(hint::options_joined, {argument, apart.c_str()});
        } else if (!right.empty()) {
            say_hint(hint::option_misspelt, {argument, right.c_str()});
        } else {
            say_hint(hint::unknown_option, {argument});
        }
        return;
    }
    if (outcome == options_outcome::invalid_pin) {
        const target_wiring& wiring = request.wiring;
        if (!request.bad_together) {
            say_hint(hint::pin_unreadable);
        } else if (!wiring.has_boot) {
            say_hint(hint::bootloader_no_boot);
        } else {
            const std::string pin = std::to_string(wiring.reset.pin);
            say_hint(hint::pins_shared, {pin.c_str()});
        }
        return;
    }
    if (outcome != options_outcome::invalid_name && outcome != options_outcome::invalid_index) return;
    if (argument[0] != '-' || argument[1] == '\0' || argument[2] != '\0') return;
    const char* next = request.bad_at + 1 < argc ? argv[request.bad_at + 1] : nullptr;
    for (const joined_option& option : joined_options) {
        if (std::tolower(static_cast<unsigned char>(argument[1])) != option.letter) continue;
        const std::string joined =
            std::string(argument) + (next != nullptr && option.takes(next) ? next : option.example);
        say_hint(option.which, {argument, joined.c_str()});
    }
}

// What the options alone decide, without an adapter: the exit status, or -2 to go on with the run.
constexpr int go_on = -2;

// The end of a run whose message about a refused argument is printed.
int refused() {
    std::fflush(stdout);
    return exit_invalid_option;
}

int answer_without_adapter(options_outcome outcome, const run_request& request, const char* name) {
    switch (outcome) {
    case options_outcome::print_examples:
        print_examples(name);
        return exit_done;
    case options_outcome::print_usage:
        print_usage(name);
        return exit_done;
    case options_outcome::print_version:
        print_version();
        return exit_done;
    case options_outcome::invalid_index:
        std::printf("Invalid adapter index in option %s.\n", request.bad_argument);
        return refused();
    case options_outcome::invalid_name:
        std::printf("Invalid adapter name in option %s.\n", request.bad_argument);
        return refused();
    case options_outcome::invalid_pin:
        std::printf("Invalid pin in option %s.\n", request.bad_argument);
        return refused();
    case options_outcome::invalid_option:
    case options_outcome::misplaced_option:
        std::printf("Invalid option %s.\n", request.bad_argument);
        return refused();
    case options_outcome::list:
        if (request.json) print_json_listing();
        else list_adapters();
        std::fflush(stdout);
        report_open_failure(enumeration_failure());
        return exit_done;
    case options_outcome::run:
        break;
    }
    return go_on;
}

}  // namespace

int cbusctl_run(int argc, char* argv[]) {
    run_request request;
    options_outcome outcome = parse_options(argc, argv, &request);
    warn_ignored(request);
    int status = answer_without_adapter(outcome, request,
                                        argc > 0 && argv[0] != nullptr ? argv[0] : "cbusctl");
    explain_refusal(outcome, request, argc, argv);
    if (status != go_on) return status;
    device_index = request.device_index;

    adapter_identity identity;
    const bool found = select_device(request.name, &identity);
    ft_open_failure why = found ? ft_open_failure_unknown : enumeration_failure();
    if (!found || !open_adapter(identity, &why)) {
        std::printf("Can not open FTDI adapter.\n\n");
        std::fflush(stdout);
        if (!report_open_failure(why) && !found) report_no_match(request.name);
        return exit_cannot_open;
    }
    // Asked before target control, and again after each reconnection inside it.
    ask_adapter_port();
    if (request.command_at != 0) return run_bracket(request, argv);

    // Only without -b and -r: the functions it puts back are not the pins' I/O mode.
    if (request.restore != nullptr) restore_cbus_functions(request.restore_file);

    // Bootloader first, then reset, whatever the order of the arguments.
    if (request.bootloader) enter_bootloader(request.wiring);
    if (request.reset) hard_reset(request.wiring);

    // A sequence ends with its own release, tried twice; releasing again would only cost two more
    // USB transfers right before the flash tool starts.
    if (!request.bootloader && !request.reset) release_cbus_pins();
    close_adapter();
    if (adapter_port() != -1) {
        std::printf("COM%d\n", static_cast<int>(adapter_port()));
        std::fflush(stdout);
    } else {
        say_hint(hint::no_serial_port);
    }
    return exit_done;
}
