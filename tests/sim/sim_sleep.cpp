// os_sleep_ms for programs linked with the simulated driver: a traced step of the virtual clock.
// Kept apart so that a driver library built from the simulator can leave it out.
#include "adapter/os_sleep.h"
#include "sim.h"

void os_sleep_ms(uint32_t ms) { sim::sleep_ms(ms); }
