// EEPROM configuration of the two CBUS pins, and the wait for the adapter after a rewrite.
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

bool program_eeprom(eeprom_contents* eeprom) {
    return FT_EEPROM_Program(adapter_handle, &eeprom->record, sizeof eeprom->record,
                             eeprom->manufacturer, eeprom->manufacturer_id, eeprom->description,
                             eeprom->serial) == FT_OK;
}

}  // namespace

void configure_cbus_io_mode() {
    eeprom_contents eeprom;
    // Some adapters can't have their EEPROM read; the sequence then finds out from the pins themselves
    // whether they follow.
    if (!read_eeprom(&eeprom)) return;
    if (eeprom.record.cbus3 == ft_cbus_io_mode && eeprom.record.cbus0 == ft_cbus_io_mode) return;
    // A rewrite that did not hold would not hold the second time either; each write wears the MTP.
    if (rewritten) return;
    rewritten = true;

    eeprom.record.cbus3 = ft_cbus_io_mode;
    eeprom.record.cbus0 = ft_cbus_io_mode;
    if (!program_eeprom(&eeprom)) {
        // The pins can't be driven without the new functions: reporting success would be a lie.
        fail_run("Can not write FTDI adapter EEPROM.\n", exit_cannot_write);
    }

    // The new pin functions take effect only once the chip has been reset.
    cycle_and_reopen("Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n");
}

void report_pins_not_following() {
    std::fflush(stdout);
    // No public document settles whether an X-series chip reloads its pin functions on a port reset;
    // a power cycle always does.
    std::fputs("cbusctl: the adapter still runs its old pin functions; unplug it and plug it in again, "
               "then run cbusctl again\n",
               stderr);
}
