// EEPROM configuration of the CBUS pins a wiring uses, on a chip that has them, and the wait for the
// adapter after a rewrite.
#include "target/cbus_config.h"

#include <cstdio>

#include "adapter/adapter.h"
#include "adapter/hints.h"
#include "eeprom/eeprom_backup.h"

namespace {

// Set once the EEPROM was rewritten in this run.
bool rewritten = false;
// Set once standard error said that the adapter is no chip whose EEPROM cbusctl writes.
bool unsuitable_chip_reported = false;

constexpr uint32_t x_series_id = 0x04036015;  // vendor 0x0403, product 0x6015: the whole X series

// "CBUS0 and CBUS3" or "CBUS1": the pins of `pins` (bit n: CBUSn, one or two of them), ascending.
void name_pins(uint8_t pins, char* text, std::size_t size) {
    int named[2] = {-1, -1};
    int count = 0;
    for (int pin = 0; pin < cbus_io_pin_count && count < 2; ++pin) {
        if ((pins >> pin & 1) != 0) named[count++] = pin;
    }
    if (count == 2) std::snprintf(text, size, "CBUS%d and CBUS%d", named[0], named[1]);
    else std::snprintf(text, size, "CBUS%d", named[0]);
}

// Whether the open adapter is a chip whose EEPROM layout cbusctl knows and whose pins it drives: an
// X-series chip that brings out the wiring's pins (where the driver can tell which member it is).
// Other FTDI families keep other layouts in their EEPROM; a member without those pins can't be helped
// by a rewrite. Standard error says so, once per run. A chip that can't be described is not written
// either.
bool chip_takes_rewrite(uint8_t needed_cbus_pins) {
    ft_chip chip;
    if (ft_describe_chip(adapter_handle, &chip) != FT_OK) return false;
    bool x_series = chip.id == x_series_id || chip.x_series;
    bool has_pins = chip.cbus_pins == ft_cbus_pins_unknown || (chip.cbus_pins & needed_cbus_pins) == needed_cbus_pins;
    if (x_series && has_pins) return true;
    if (unsuitable_chip_reported) return false;
    unsuitable_chip_reported = true;
    chip.member[sizeof chip.member - 1] = '\0';
    // The member name comes from the chip or its EEPROM: only printable ASCII reaches the terminal.
    for (char* c = chip.member; *c != '\0'; ++c) {
        if (*c < 0x20 || *c > 0x7E) *c = '?';
    }
    char pins[24];
    name_pins(needed_cbus_pins, pins, sizeof pins);
    const bool two_pins = (needed_cbus_pins & (needed_cbus_pins - 1)) != 0;
    char what[96];
    std::snprintf(what, sizeof what, "ID=0x%x%s%s, %s%s%s", static_cast<unsigned>(chip.id),
                  chip.member[0] != '\0' ? " " : "", chip.member,
                  x_series ? "which does not bring out " : "not an FTDI X-series chip",
                  x_series && two_pins ? "both " : "", x_series ? pins : "");
    std::fflush(stdout);
    std::fprintf(stderr,
                 "cbusctl: the adapter is %s; cbusctl needs an FTDI X-series chip (ID=0x4036015) that "
                 "brings out %s, and leaves this one's EEPROM alone\n",
                 what, pins);
    return false;
}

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

// The pins outside `pins` among CBUS0..CBUS3 that the record already gives the I/O mode (bit n: CBUSn).
uint8_t other_io_pins(ft_eeprom_x_series* record, uint8_t pins) {
    uint8_t others = 0;
    for (unsigned pin = 0; pin < cbus_io_pin_count; ++pin) {
        if ((pins >> pin & 1u) == 0 && cbus_option(record, pin) == ft_cbus_io_mode) {
            others = static_cast<uint8_t>(others | 1u << pin);
        }
    }
    return others;
}

bool program_eeprom(eeprom_contents* eeprom) {
    return FT_EEPROM_Program(adapter_handle, &eeprom->record, sizeof eeprom->record,
                             eeprom->manufacturer, eeprom->manufacturer_id, eeprom->description,
                             eeprom->serial) == FT_OK;
}

}  // namespace

void configure_cbus_io_mode(const target_wiring& wiring) {
    const uint8_t pins = wiring_pins(wiring);
    // The pins decide for any other chip: the sequence runs, and its pin check tells whether they follow.
    if (!chip_takes_rewrite(pins)) return;
    eeprom_contents eeprom;
    // Some adapters can't have their EEPROM read; the sequence then finds out from the pins themselves
    // whether they follow.
    if (!read_eeprom(&eeprom)) return;
    if (in_io_mode(&eeprom.record, pins)) return;
    // A rewrite that did not hold would not hold the second time either; each write wears the MTP.
    if (rewritten) return;
    // A run that names no wiring on an adapter whose other pins are already in I/O mode most likely
    // forgot the options of the board it was set up for: rewriting it for the default pins would
    // drive lines that go nowhere, or somewhere else.
    if (!wiring.given) {
        if (const uint8_t others = other_io_pins(&eeprom.record, pins)) {
            char named[24];
            name_pins(others, named, sizeof named);
            std::fputs("Can not write FTDI adapter EEPROM.\n", stdout);
            say_hint(hint::forgotten_wiring, {named});
            close_and_exit(exit_cannot_write);
        }
    }
    rewritten = true;
    const char* const texts[4] = {eeprom.manufacturer, eeprom.manufacturer_id, eeprom.description,
                                  eeprom.serial};
    back_up_eeprom(eeprom_as_kept(eeprom.record, texts));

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
    // A chip that can't run the pins in I/O mode was named already; a replug won't change it.
    if (unsuitable_chip_reported) return;
    std::fflush(stdout);
    // No public document settles whether an X-series chip reloads its pin functions on a port reset;
    // a power cycle always does.
    std::fputs("cbusctl: the adapter still runs its old pin functions; unplug it and plug it in again, "
               "then run cbusctl again\n",
               stderr);
}
