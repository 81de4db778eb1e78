// The adapter's EEPROM kept in the state folder before cbusctl first rewrites it: the EEPROM as a
// backup holds it, the name of the adapter's backups, and the write of the first one. What the bytes
// mean is eeprom_image.h's; where files go, os_state.h's.
#pragma once

#include <string>

#include "driver/ft_driver.h"
#include "eeprom/eeprom_image.h"

// The open adapter's EEPROM as a backup keeps it: the 256-byte image where the driver reads one with
// a right checksum, else the record form of `record` and its `texts` as FT_EEPROM_Read filled them.
eeprom_bytes eeprom_as_kept(const ft_eeprom_x_series& record, const char* const texts[4]);

// The name part of the open adapter's backups: from the serial number `kept` holds, or from the
// adapter's USB path when it holds none.
std::string backup_key_of(const eeprom_bytes& kept);

// Whether the state folder holds a backup of the adapter with serial number `serial`, or, when that is
// empty, of the one at `usb_path` (as ft_listed_usb_path writes it); false when neither names it.
bool backup_kept_for(const char* serial, const char* usb_path);

// Keeps `kept`, the open adapter's EEPROM (eeprom_as_kept), as a new file in the state folder
// unless a backup of the adapter is there already (that one stays the adapter's state before cbusctl
// first wrote it), and names the file on standard error. A backup that can't be written gets a line
// on standard error and nothing else: the rewrite the run exists for goes on.
void back_up_eeprom(const eeprom_bytes& kept);
