// The operating system's millisecond sleep: blocks the calling thread for at least `ms` milliseconds.
// Linked like a driver, so that tests can run the pin sequences on a virtual clock.
#pragma once

#include <cstdint>

void os_sleep_ms(uint32_t ms);
