// os_sleep_ms and the termination bracket for programs linked with the simulated driver: a traced
// step of the virtual clock, traced bracket calls. Kept apart so that a driver library built from
// the simulator can leave them out.
#include "os/sleep.h"
#include "os/termination.h"
#include "sim.h"

void os_sleep_ms(uint32_t ms) { sim::sleep_ms(ms); }

uint64_t os_now_ms() { return sim::now_ms(); }

void os_defer_termination() { sim::trace_os_call("os_defer_termination"); }

void os_allow_termination() { sim::trace_os_call("os_allow_termination"); }
