// Keeping the adapter's EEPROM before its first rewrite.
#include "eeprom/eeprom_backup.h"

#include <cstdio>
#include <vector>

#include "adapter/adapter.h"
#include "os/state.h"

namespace {

// Names taken by backups made within the same second are tried with a number; far more than one
// run can make.
constexpr int name_attempts = 100;

void report_not_kept(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "cbusctl: could not keep a backup of the adapter's EEPROM (%s); its pin functions are "
                 "rewritten all the same\n",
                 why.c_str());
}

}  // namespace

eeprom_bytes eeprom_as_kept(const ft_eeprom_x_series& record, const char* const texts[4]) {
    eeprom_bytes image(ft_eeprom_image_size);
    if (ft_read_eeprom_image(adapter_handle, image.data()) == FT_OK) {
        // An X-series image whose checksum is wrong is nothing to go back to: the chip runs its factory
        // defaults with it. Kept, it would stand as the adapter's first backup in the way of a good one.
        if (facts_of(image).form != eeprom_form::image) image.clear();
        return image;
    }
    return record_form(record, texts);
}

std::string backup_key_of(const eeprom_bytes& kept) {
    const std::string serial = facts_of(kept).serial;
    char path[ft_usb_path_size] = {};
    if (serial.empty() && ft_usb_path(adapter_handle, path) != FT_OK) path[0] = '\0';
    path[sizeof path - 1] = '\0';
    return backup_key(serial, path);
}

bool backup_kept_for(const char* serial, const char* usb_path) {
    if (serial[0] == '\0' && usb_path[0] == '\0') return false;
    std::string folder;
    std::string why;
    std::vector<std::string> names;
    std::string oldest;
    return os_state_folder(false, &folder, &why) && os_folder_files(folder, &names) &&
           oldest_backup(names, backup_key(serial, usb_path), &oldest);
}

void back_up_eeprom(const eeprom_bytes& kept) {
    if (kept.empty()) return;
    const std::string key = backup_key_of(kept);
    std::string folder;
    std::string why;
    if (!os_state_folder(true, &folder, &why)) {
        report_not_kept(why);
        return;
    }
    std::vector<std::string> names;
    std::string oldest;
    if (os_folder_files(folder, &names) && oldest_backup(names, key, &oldest)) return;
    const std::string timestamp = os_utc_timestamp();
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const std::string path = folder + backup_file_name(key, timestamp, attempt);
        switch (os_write_new_file(path, kept, &why)) {
        case os_write_outcome::written:
            std::fflush(stdout);
            std::fprintf(stderr,
                         "cbusctl: the adapter's EEPROM as it was is kept in %s; cbusctl --restore puts its "
                         "pin functions back\n",
                         path.c_str());
            return;
        case os_write_outcome::exists:
            continue;
        case os_write_outcome::failed:
            report_not_kept(why);
            return;
        }
    }
    report_not_kept("every name for it is taken");
}
