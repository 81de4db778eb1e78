// The operating system's millisecond sleep and clock: blocks the calling thread for at least `ms`
// milliseconds; tells the time for deadlines.
// Linked like a driver, so that tests can run the pin sequences on a virtual clock.
#pragma once

#include <cstdint>

void os_sleep_ms(uint32_t ms);

// Milliseconds on a clock that only moves forward, from an arbitrary start: for deadlines.
uint64_t os_now_ms();
