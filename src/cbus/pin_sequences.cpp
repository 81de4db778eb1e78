// The bootloader and hard-reset pin sequences.
#include "cbus/pin_sequences.h"

#include "adapter/adapter.h"
#include "adapter/os_sleep.h"
#include "cbus/cbus_config.h"

namespace {

const char cannot_drive[] = "Can not drive CBUS pins.\n";

void apply_pattern(uint8_t pattern) {
    // A target that was not driven must not be reported as driven.
    if (FT_SetBitMode(adapter_handle, pattern, ft_bitmode_cbus_bitbang) != FT_OK) {
        fail_run(cannot_drive, exit_cannot_write);
    }
}

// Applies the patterns 10 ms each. False, after the first pattern and with the pins as it left them,
// when the pins read back do not follow it; a driver that can't read them is taken at its word.
bool apply_patterns(const pin_sequence& table) {
    for (std::size_t step = 0; step < table.size(); ++step) {
        apply_pattern(table[step]);
        if (step == 0) {
            uint8_t levels = 0;
            if (FT_GetBitMode(adapter_handle, &levels) == FT_OK && !pins_follow(table[0], levels)) {
                return false;
            }
        }
        os_sleep_ms(pin_step_ms);
    }
    return true;
}

}  // namespace

void run_pin_sequence(const pin_sequence& table) {
    // Baud rate and purge are courtesy to the serial side; their statuses don't decide the result.
    FT_SetBaudRate(adapter_handle, sequence_baud_rate);
    configure_cbus_io_mode();
    if (!apply_patterns(table)) {
        // The EEPROM gives I/O mode but the chip still runs what it latched at its last reset: an
        // earlier write whose reset did not happen or did not take, or a configuration it can't use.
        release_cbus_pins();
        cycle_and_reopen("Pins CBUS3 and CBUS0 did not follow: adapter restarted.\n");
        if (!apply_patterns(table)) fail_run(cannot_drive, exit_cannot_write);
    }
    FT_Purge(adapter_handle, ft_purge_rx | ft_purge_tx);
    release_cbus_pins();
    os_sleep_ms(pin_step_ms);
}

void enter_bootloader() { run_pin_sequence(bootloader_sequence); }

void hard_reset() { run_pin_sequence(hard_reset_sequence); }
