// The bootloader and hard-reset pin sequences.
#include "cbus/pin_sequences.h"

#include <cstdio>

#include "adapter/adapter.h"
#include "adapter/os_sleep.h"
#include "cbus/cbus_config.h"

void run_pin_sequence(const pin_sequence& table) {
    // Baud rate and purge are courtesy to the serial side; their statuses don't decide the result.
    FT_SetBaudRate(adapter_handle, sequence_baud_rate);
    configure_cbus_io_mode();
    for (uint8_t pattern : table) {
        if (FT_SetBitMode(adapter_handle, pattern, ft_bitmode_cbus_bitbang) != FT_OK) {
            // A target that was not driven must not be reported as driven.
            std::printf("Can not drive CBUS pins.\n");
            close_and_exit(4);
        }
        os_sleep_ms(pin_step_ms);
    }
    FT_Purge(adapter_handle, ft_purge_rx | ft_purge_tx);
    release_cbus_pins();
    os_sleep_ms(pin_step_ms);
}

void enter_bootloader() { run_pin_sequence(bootloader_sequence); }

void hard_reset() { run_pin_sequence(hard_reset_sequence); }
