// The run sequence: options, adapter choice, open, target control, release, close, COM port report.
#include "cli/run.h"

#include <cstdio>

#include "adapter/adapter.h"
#include "cbus/pin_sequences.h"
#include "cli/bracket.h"
#include "cli/json_listing.h"
#include "cli/options.h"
#include "cli/usage.h"

namespace {

// Arguments that are none of the options don't change what the run does; a line each on standard
// error keeps a typo such as -br from passing unnoticed.
void warn_ignored(const run_request& request) {
    for (const char* argument : request.ignored) {
        std::fprintf(stderr, "cbusctl: ignoring argument '%s'\n", argument);
    }
}

// What the options alone decide, without an adapter: the exit status, or -2 to go on with the run.
constexpr int go_on = -2;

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
        std::fflush(stdout);
        return exit_invalid_option;
    case options_outcome::invalid_name:
        std::printf("Invalid adapter name in option %s.\n", request.bad_argument);
        std::fflush(stdout);
        return exit_invalid_option;
    case options_outcome::invalid_pin:
        std::printf("Invalid pin in option %s.\n", request.bad_argument);
        std::fflush(stdout);
        return exit_invalid_option;
    case options_outcome::misplaced_option:
        std::printf("Invalid option %s.\n", request.bad_argument);
        std::fflush(stdout);
        return exit_invalid_option;
    case options_outcome::list:
        if (request.json) print_json_listing();
        else list_adapters();
        std::fflush(stdout);
        report_open_failure();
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
    if (status != go_on) return status;
    device_index = request.device_index;

    adapter_identity identity;
    if (!select_device(request.name, &identity) || !open_adapter(identity)) {
        std::printf("Can not open FTDI adapter.\n\n");
        std::fflush(stdout);
        report_open_failure();
        return exit_cannot_open;
    }
    // Asked before target control, and again after each reconnection inside it.
    ask_adapter_port();
    if (request.command_at != 0) return run_bracket(request, argv);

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
    }
    return exit_done;
}
