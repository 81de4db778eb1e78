// The COM port of an FTDI adapter as Windows records it in the adapter's device key, found without
// opening the adapter, so a listing disturbs no run that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Whether the device instance ID `instance` ("FTDIBUS\VID_0403+PID_6015+FT1ABC2A\0000") is an FTDI
// serial port of vendor and product `id` (vendor << 16 | product) with the serial number `serial` as
// FTD2XX.dll lists it: the serial number and one channel letter, any case; a listed serial number of
// 15 characters (the most the DLL lists) may be the start of a longer one.
bool names_adapter(const std::wstring& instance, uint32_t id, const char* serial);

// The port number of the one present FTDI serial port whose device instance names `id` and `serial`;
// -1 when the device keys can't tell: none matches, several do, no serial number, or the setup API
// is missing.
int32_t os_registry_com_port(uint32_t id, const char* serial);

// An adapter as the DLL's listing names it.
struct os_listed_adapter {
    uint32_t id;
    const char* serial;
};

// The serial number (cut to 15 characters, as the DLL lists it) and port of the one present FTDI
// serial port that none of `listed` names: the adapter of a listing entry that the DLL leaves blank.
// False when none or several are left, or the device keys can't be read.
bool os_registry_unlisted_adapter(const std::vector<os_listed_adapter>& listed, char* serial,
                                  std::size_t serial_size, int32_t* port);
