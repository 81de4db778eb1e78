// The COM port of an FTDI adapter as Windows records it in the adapter's device key, found without
// opening the adapter, so a listing disturbs no run that holds it.
#pragma once

#include <cstdint>

// The port number of the one present FTDI serial port whose device instance names vendor and product
// `id` (vendor << 16 | product) and serial number `serial` as FTD2XX.dll lists it (cut to 15
// characters); -1 when the device keys can't tell: none matches, several do, no serial number, or
// the setup API is missing.
int32_t os_registry_com_port(uint32_t id, const char* serial);
