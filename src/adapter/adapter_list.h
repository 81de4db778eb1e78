// The attached adapters as the driver enumerates them: their identities and the listing, each from
// one enumeration, without opening any adapter. Shared by the adapter files; the rest of the program
// goes through adapter.h.
#pragma once

#include <cstdint>

#include "adapter/adapter.h"

// A fresh enumeration: the number of attached adapters, 0 when the enumeration fails.
uint32_t enumerate_adapters();

// The identity of adapter `index` of the last enumeration, with its whole serial number; false when
// the driver has no details.
bool identify_adapter(uint32_t index, adapter_identity* identity);

// Prints the header and the listing line of each of the `count` adapters of the last enumeration,
// then ends the process with status -1.
[[noreturn]] void list_and_exit(uint32_t count);

