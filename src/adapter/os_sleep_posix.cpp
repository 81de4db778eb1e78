// Millisecond sleep on POSIX systems.
#include "adapter/os_sleep.h"

#include <cerrno>
#include <ctime>

void os_sleep_ms(uint32_t ms) {
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // Restart after a signal so that a pin step never ends early.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
