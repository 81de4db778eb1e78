// EEPROM configuration of the CBUS pins a wiring uses, and the wait for the adapter after a rewrite.
#include "cbus/cbus_config.h"

#include <cstdio>

#include "adapter/adapter.h"

namespace {

// Set once the EEPROM was rewritten in this run.
bool rewritten = false;

// Everything FT_EEPROM_Read fills; FT_EEPROM_Program gets it back with only the CBUS options changed.
struct eeprom_contents {
    ft_eeprom_x_series record;
    char manufacturer[ft_eeprom_text_size];
    char manufacturer_id[ft_eeprom_text_size];
    char description[ft_eeprom_text_size];
    char serial[ft_eeprom_text_size];
};

bool read_eeprom(eeprom_contents* eeprom) {
    *eeprom = eeprom_contents{};
    eeprom->record.device_type = ft_device_type_x_series;
    if (FT_EEPROM_Read(adapter_handle, &eeprom->record, sizeof eeprom->record, eeprom->manufacturer,
                       eeprom->manufacturer_id, eeprom->description, eeprom->serial) != FT_OK) {
        return false;
    }
    return true;
}

// The record's function option of CBUS`pin`, pin 0..3.
uint8_t& cbus_option(ft_eeprom_x_series* record, unsigned pin) {
    switch (pin) {
    case 0: return record->cbus0;
    case 1: return record->cbus1;
    case 2: return record->cbus2;
    default: return record->cbus3;
    }
}

// True when the record gives every pin of `pins` (bit n: CBUSn) the I/O mode.
bool in_io_mode(ft_eeprom_x_series* record, uint8_t pins) {
    for (unsigned pin = 0; pin < cbus_io_pin_count; ++pin) {
        if ((pins >> pin & 1u) != 0 && cbus_option(record, pin) != ft_cbus_io_mode) return false;
    }
    return true;
}

bool program_eeprom(eeprom_contents* eeprom) {
    return FT_EEPROM_Program(adapter_handle, &eeprom->record, sizeof eeprom->record,
                             eeprom->manufacturer, eeprom->manufacturer_id, eeprom->description,
                             eeprom->serial) == FT_OK;
}

}  // namespace

void configure_cbus_io_mode(const target_wiring& wiring) {
    const uint8_t pins = wiring_pins(wiring);
    eeprom_contents eeprom;
    // Some adapters can't have their EEPROM read; the sequence then finds out from the pins themselves
    // whether they follow.
    if (!read_eeprom(&eeprom)) return;
    if (in_io_mode(&eeprom.record, pins)) return;
    // A rewrite that did not hold would not hold the second time either; each write wears the MTP.
    if (rewritten) return;
    rewritten = true;

    // Only the wiring's pins change: the others may serve the board (LEDs, power control).
    for (unsigned pin = 0; pin < cbus_io_pin_count; ++pin) {
        if ((pins >> pin & 1u) != 0) cbus_option(&eeprom.record, pin) = ft_cbus_io_mode;
    }
    if (!program_eeprom(&eeprom)) {
        // The pins can't be driven without the new functions: reporting success would be a lie.
        fail_run("Can not write FTDI adapter EEPROM.\n", exit_cannot_write);
    }

    // The new pin functions take effect only once the chip has been reset.
    char message[pin_message_size];
    configured_message(wiring, message, sizeof message);
    cycle_and_reopen(message);
}

void report_pins_not_following() {
    std::fflush(stdout);
    // No public document settles whether an X-series chip reloads its pin functions on a port reset;
    // a power cycle always does.
    std::fputs("cbusctl: the adapter still runs its old pin functions; unplug it and plug it in again, "
               "then run cbusctl again\n",
               stderr);
}
