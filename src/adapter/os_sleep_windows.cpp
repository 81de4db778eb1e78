// Millisecond sleep on Windows. The system timer ticks every 15.6 ms by default, which would stretch
// each 10 ms pin step by half; the first sleep raises its resolution to 1 ms for the rest of the run.
#include "adapter/os_sleep.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>

#include <cstdlib>

namespace {

constexpr UINT timer_resolution_ms = 1;

// Registered with std::atexit: the run ends only by returning from main or by std::exit.
void restore_timer_resolution() { timeEndPeriod(timer_resolution_ms); }

void raise_timer_resolution_once() {
    static bool done = false;
    if (done) return;
    done = true;
    if (timeBeginPeriod(timer_resolution_ms) == TIMERR_NOERROR) {
        std::atexit(restore_timer_resolution);
    }
}

// Milliseconds since `start`, from the performance counter.
double elapsed_ms(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

}  // namespace

void os_sleep_ms(uint32_t ms) {
    raise_timer_resolution_once();
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    Sleep(ms);
    // Sleep may wake up to one timer tick early; a pin step must never be shorter than asked.
    while (elapsed_ms(start, frequency) < static_cast<double>(ms)) Sleep(1);
}
