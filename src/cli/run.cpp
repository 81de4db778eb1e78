// The run sequence: options, adapter choice, open, target control, release, close, COM port report.
#include "cli/run.h"

#include <cstdio>

#include "adapter/adapter.h"
#include "cbus/pin_sequences.h"
#include "cli/options.h"

namespace {

void print_examples(const char* name) {
    std::printf(
        "Some examples:\n"
        "%s -b (activate bootloader using CBUS3 as RESET and CBUS0 as BOOT)\n"
        "%s -r (hard reset using CBUS as RESET)\n",
        name, name);
    std::fflush(stdout);
}

}  // namespace

int cbusctl_run(int argc, char* argv[]) {
    run_request request;
    switch (parse_options(argc, argv, &request)) {
    case options_outcome::print_examples:
        print_examples(argc > 0 && argv[0] != nullptr ? argv[0] : "cbusctl");
        return 0;
    case options_outcome::invalid_index:
        std::printf("Invalid adapter index in option %s.\n", request.bad_argument);
        std::fflush(stdout);
        return 2;
    case options_outcome::run:
        break;
    }
    device_index = request.device_index;

    if (!open_adapter(select_device())) {
        std::printf("Can not open FTDI adapter.\n\n");
        std::fflush(stdout);
        return 3;
    }
    // Asked once, before target control: a reconnection inside it does not ask again.
    int32_t port = -1;
    if (FT_GetComPortNumber(adapter_handle, &port) != FT_OK) port = -1;

    // Bootloader first, then reset, whatever the order of the arguments.
    if (request.bootloader) enter_bootloader();
    if (request.reset) hard_reset();

    release_cbus_pins();
    close_adapter();
    if (port != -1) {
        std::printf("COM%d\n", static_cast<int>(port));
        std::fflush(stdout);
    }
    return 0;
}
