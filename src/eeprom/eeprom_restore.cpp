// The --restore run: the backup to use, its check against the adapter's EEPROM now, and the rewrite.
#include "eeprom/eeprom_restore.h"

#include <cstdio>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "os/state.h"
#include "eeprom/eeprom_backup.h"
#include "eeprom/eeprom_image.h"

namespace {

constexpr uint32_t x_series_id = 0x04036015;  // vendor 0x0403, product 0x6015: the whole X series

// A backup is far smaller; anything longer is no backup and is not read whole.
constexpr std::size_t backup_size_limit = 4096;

const char restored_message[] = "Pins CBUS0 to CBUS3 restored to their earlier functions.\n";

// Says why nothing is written, then ends the run with status 4.
[[noreturn]] void refuse(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "cbusctl: %s; nothing written\n", why.c_str());
    close_and_exit(exit_cannot_write);
}

void note(const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "cbusctl: %s\n", what.c_str());
}

void refuse_other_chips() {
    ft_chip chip;
    if (ft_describe_chip(adapter_handle, &chip) != FT_OK) refuse("the adapter can't tell which chip it is");
    if (chip.id == x_series_id) return;
    char text[96];
    std::snprintf(text, sizeof text, "the adapter is ID=0x%x, not an FTDI X-series chip (ID=0x4036015)",
                  static_cast<unsigned>(chip.id));
    refuse(text);
}

// The file named, or the adapter's oldest backup in the state folder; its path in `path`.
eeprom_bytes backup_to_use(const char* file, const std::string& key, std::string* path) {
    std::string why;
    if (file == nullptr) {
        std::string folder;
        if (!os_state_folder(false, &folder, &why)) refuse("no backup folder: " + why);
        std::vector<std::string> names;
        std::string oldest;
        if (!os_folder_files(folder, &names)) refuse("the backup folder " + folder + " can't be read");
        if (!oldest_backup(names, key, &oldest)) {
            refuse("no backup of this adapter (" + key + ") in " + folder +
                   ": cbusctl keeps one only when it rewrites the adapter's EEPROM");
        }
        *path = folder + oldest;
    } else {
        *path = file;
    }
    eeprom_bytes bytes;
    if (!os_read_file(*path, backup_size_limit, &bytes, &why)) refuse("the backup can't be read: " + why);
    return bytes;
}

// A serial number as read from a file or a chip: only printable ASCII reaches the terminal.
std::string printable(std::string text) {
    for (char& c : text) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return text;
}

// The backup to restore from, checked against `now`, the adapter's EEPROM as it is kept; ends the
// run when it is none to use, and says on standard error what else a user should know of it.
backup_check usable_backup(const char* file, const eeprom_bytes& now) {
    std::string path;
    const eeprom_bytes backup = backup_to_use(file, backup_key_of(now), &path);
    const backup_check check = check_backup(backup, now);
    switch (check.verdict) {
    case backup_verdict::not_x_series:
        refuse(path + " is no EEPROM of an FTDI X-series chip as cbusctl keeps one");
    case backup_verdict::another_adapter:
        refuse(path + " is the backup of the adapter with serial number '" + printable(facts_of(backup).serial) +
               "', not of this one ('" + printable(facts_of(now).serial) + "')");
    case backup_verdict::usable:
        break;
    }
    if (check.others_differ) {
        note("the adapter's EEPROM has changed since " + path +
             " was kept; only its CBUS0 to CBUS3 functions are put back");
    } else if (check.other_form) {
        note(path + " was kept by cbusctl on another system; only its CBUS0 to CBUS3 functions and serial "
                    "number were compared");
    }
    return check;
}

// The record's function options of CBUS0..CBUS3, set to `functions`.
void set_cbus_functions(ft_eeprom_x_series* record, const cbus_functions& functions) {
    record->cbus0 = functions[0];
    record->cbus1 = functions[1];
    record->cbus2 = functions[2];
    record->cbus3 = functions[3];
}

}  // namespace

void restore_cbus_functions(const char* file) {
    refuse_other_chips();
    ft_eeprom_x_series record{};
    record.device_type = ft_device_type_x_series;
    char texts[4][ft_eeprom_text_size] = {};
    if (FT_EEPROM_Read(adapter_handle, &record, sizeof record, texts[0], texts[1], texts[2], texts[3]) !=
        FT_OK) {
        refuse("the adapter's EEPROM can't be read");
    }
    const char* const text_pointers[4] = {texts[0], texts[1], texts[2], texts[3]};
    const eeprom_bytes now = eeprom_as_kept(record, text_pointers);
    const backup_check check = usable_backup(file, now);
    if (check.already_there) {
        note("the EEPROM holds these functions already");
        std::fputs(restored_message, stdout);
        std::fflush(stdout);
        return;
    }

    back_up_eeprom(now);
    set_cbus_functions(&record, check.cbus);
    if (FT_EEPROM_Program(adapter_handle, &record, sizeof record, texts[0], texts[1], texts[2], texts[3]) !=
        FT_OK) {
        fail_run("Can not write FTDI adapter EEPROM.\n", exit_cannot_write);
    }
    // The functions take effect once the chip has been reset.
    cycle_and_reopen(restored_message);
}
