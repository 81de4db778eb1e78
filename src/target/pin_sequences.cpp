// The bootloader and hard-reset pin sequences.
#include "target/pin_sequences.h"

#include "adapter/adapter.h"
#include "os/sleep.h"
#include "target/cbus_config.h"

namespace {

const char cannot_drive[] = "Can not drive CBUS pins.\n";

void apply_pattern(uint8_t pattern) {
    // A target that was not driven must not be reported as driven.
    if (drive_cbus_pins(pattern) != FT_OK) {
        fail_run(cannot_drive, exit_cannot_write);
    }
}

// The pins read back within a step: a failed read is tried once more, and a read that fails twice
// counts as pins that do not follow, since nothing then shows that the target was driven. An adapter
// that has left the bus is no case for a restart: the run ends at once.
bool pins_read_follow(uint8_t pattern) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint8_t levels = 0;
        FT_STATUS status = FT_GetBitMode(adapter_handle, &levels);
        if (status == FT_OK) return pins_follow(pattern, levels);
        if (status == FT_DEVICE_NOT_FOUND) fail_run(cannot_drive, exit_cannot_write);
    }
    return false;
}

// Applies the patterns 10 ms each, reading the pins back inside each checked step. False, right after
// the read and with the pins as it left them, when they do not follow.
bool apply_patterns(const pin_sequence& table) {
    const uint8_t checked = checked_steps(table);
    for (std::size_t step = 0; step < table.size(); ++step) {
        apply_pattern(table[step]);
        if ((checked & (1u << step)) != 0 && !pins_read_follow(table[step])) return false;
        os_sleep_ms(pin_step_ms);
    }
    return true;
}

// The baud rate, the EEPROM check and the patterns. Baud rate and purge are courtesy to the serial
// side; their statuses don't decide the result.
bool run_once(const pin_sequence& table, const target_wiring& wiring) {
    FT_SetBaudRate(adapter_handle, sequence_baud_rate);
    const uint32_t reopens_before = adapter_reopens();
    configure_cbus_io_mode(wiring);
    // A rewrite's port reset put the serial side back to the chip's default rate.
    if (adapter_reopens() != reopens_before) FT_SetBaudRate(adapter_handle, sequence_baud_rate);
    return apply_patterns(table);
}

}  // namespace

void run_pin_sequence(const pin_sequence& table, const target_wiring& wiring) {
    if (!run_once(table, wiring)) {
        // The chip still runs what it latched at its last reset: an earlier write whose reset did not
        // happen or did not take, or a configuration it can't use. The port reset cleared the baud
        // rate, so the whole sequence runs again.
        release_cbus_pins();
        char message[pin_message_size];
        restarted_message(wiring, message, sizeof message);
        cycle_and_reopen(message);
        if (!run_once(table, wiring)) {
            report_pins_not_following();
            fail_run(cannot_drive, exit_cannot_write);
        }
    }
    FT_Purge(adapter_handle, ft_purge_rx | ft_purge_tx);
    release_cbus_pins();
    os_sleep_ms(pin_step_ms);
}

void enter_bootloader(const target_wiring& wiring) { run_pin_sequence(bootloader_patterns(wiring), wiring); }

void hard_reset(const target_wiring& wiring) { run_pin_sequence(hard_reset_patterns(wiring), wiring); }
