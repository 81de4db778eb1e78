// EEPROM configuration of the two CBUS pins, and the wait for the adapter after a rewrite.
#include "cbus/cbus_config.h"

#include <cstdio>
#include <cstring>

#include "adapter/adapter.h"
#include "adapter/os_sleep.h"

namespace {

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

// After a port cycle the adapter is away for a while and another one may hold its index meanwhile.
// True when `index` is the rewritten adapter, judged by serial number; when either side has no
// serial number the adapters can't be told apart and the index is taken as it is.
bool index_has_serial(int32_t index, const char* expected_serial) {
    if (expected_serial[0] == '\0') return true;
    uint32_t count = 0;
    if (FT_CreateDeviceInfoList(&count) != FT_OK || index < 0) return false;
    uint32_t flags = 0, type = 0, id = 0, location_id = 0;
    char serial[ft_serial_size] = {};
    char description[ft_description_size] = {};
    FT_HANDLE unused = nullptr;
    if (FT_GetDeviceInfoDetail(static_cast<uint32_t>(index), &flags, &type, &id, &location_id,
                               serial, description, &unused) != FT_OK) {
        return false;
    }
    serial[ft_serial_size - 1] = '\0';
    if (serial[0] == '\0') return true;
    // The enumeration reports at most 15 characters of a longer EEPROM serial number.
    return std::strncmp(serial, expected_serial, ft_serial_size - 1) == 0;
}

// Waits for the cycled adapter: up to 20 attempts, the first at once, then one a second, a dot for
// each failed one. Returns with adapter_handle open, or ends the process with status 1.
void reopen_adapter(const char* serial) {
    for (int attempt = 0; attempt < cbus_reopen_attempts; ++attempt) {
        int32_t index = select_device();
        if (index_has_serial(index, serial) && open_adapter(index)) {
            std::printf("\n");
            std::fflush(stdout);
            return;
        }
        os_sleep_ms(cbus_reopen_pause_ms);
        std::printf(".");
        std::fflush(stdout);
    }
    std::printf("Can not open FTDI adapter.\n");
    close_and_exit(1);
}

}  // namespace

void configure_cbus_io_mode() {
    eeprom_contents eeprom;
    // Some adapters can't have their EEPROM read; the pin sequence then runs with the pins as they are.
    if (!read_eeprom(&eeprom)) return;
    if (eeprom.record.cbus3 == ft_cbus_io_mode && eeprom.record.cbus0 == ft_cbus_io_mode) return;

    eeprom.record.cbus3 = ft_cbus_io_mode;
    eeprom.record.cbus0 = ft_cbus_io_mode;
    if (!program_eeprom(&eeprom)) {
        // The pins can't be driven without the new functions: reporting success would be a lie.
        std::printf("Can not write FTDI adapter EEPROM.\n");
        close_and_exit(4);
    }

    // The new pin functions take effect only once the chip has been reset.
    // The texts go back to the EEPROM exactly as read, so the serial number compared during the wait
    // is a terminated copy: the driver need not have terminated it.
    char serial[ft_eeprom_text_size + 1] = {};
    std::memcpy(serial, eeprom.serial, ft_eeprom_text_size);

    FT_CyclePort(adapter_handle);
    close_adapter();
    std::printf("Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n");
    std::fflush(stdout);
    reopen_adapter(serial);
}
