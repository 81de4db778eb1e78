// The run's one adapter: which index to open, the one open driver handle, releasing the CBUS pins,
// and ending a run from inside with the pins released and the adapter closed.
#pragma once

#include <cstdint>

#include "adapter/ft_driver.h"

// The one open driver handle; null whenever no adapter is open.
extern FT_HANDLE adapter_handle;

// The index chosen with -d, or -1 when none was chosen. Set once, before any adapter operation.
extern int32_t device_index;

// The index to open: the chosen one, else 0 when at most one adapter is attached. With several
// attached and none chosen, lists them and ends the process with status -1. Call only while no
// adapter is open; leaves none open.
int32_t select_device();

// All CBUS pins inputs in CBUS bit-bang mode, then the chip's normal mode. Statuses ignored: releasing
// is best effort, the run still reports its own result. Needs an open adapter.
void release_cbus_pins();

// Releases the pins and closes the adapter when one is open, then ends the process with `status`
// (standard output flushed).
[[noreturn]] void close_and_exit(int status);

// Opens `index` into adapter_handle; true on success. adapter_handle stays null on failure.
bool open_adapter(int32_t index);

// Closes adapter_handle (status ignored) and makes it null.
void close_adapter();
