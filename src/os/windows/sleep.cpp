// Millisecond sleep on Windows. The system timer ticks every 15.6 ms by default, which would stretch
// each 10 ms pin step by half; its resolution is raised to 1 ms when the program starts, before any
// pin is driven, and restored when it ends. winmm.dll, which does that, is not imported: it is no
// KnownDLL, so an imported copy would be searched beside the program first. It is loaded from the
// system folder by full path instead.
#include "os/sleep.h"

#include "os/windows/dll.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>

namespace {

constexpr UINT timer_resolution_ms = 1;

// timeBeginPeriod and timeEndPeriod, as winmm.dll exports them.
typedef UINT(WINAPI* time_period_fn)(UINT period);
time_period_fn time_end_period = nullptr;

// winmm.dll from the system folder; null when it can't be loaded there.
HMODULE load_winmm() {
    os_restrict_dll_search();
    std::wstring folder = os_system_folder();
    if (folder.empty()) return nullptr;
    std::wstring path = folder + L"winmm.dll";
    // Its own dependencies from the system folder too. Windows 7 without KB2533623 knows no search
    // flags; its altered search order starts at the DLL's folder.
    return LoadLibraryExW(path.c_str(), nullptr,
                          os_loader_knows_search_flags()
                              ? LOAD_LIBRARY_SEARCH_SYSTEM32
                              : static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
}

time_period_fn winmm_function(HMODULE winmm, const char* name) {
    FARPROC address = GetProcAddress(winmm, name);
    // Through void(*)(), the one function type that converts to every other without a warning.
    return reinterpret_cast<time_period_fn>(reinterpret_cast<void (*)()>(address));
}

// Registered with std::atexit: a run ends by returning from main or by std::exit. A process ended
// otherwise loses its raised resolution with it.
void restore_timer_resolution() { time_end_period(timer_resolution_ms); }

// Without winmm the steps are only longer, never shorter: the run goes on.
bool raise_timer_resolution() {
    HMODULE winmm = load_winmm();
    if (winmm == nullptr) return false;
    time_period_fn time_begin_period = winmm_function(winmm, "timeBeginPeriod");
    time_end_period = winmm_function(winmm, "timeEndPeriod");
    if (time_begin_period == nullptr || time_end_period == nullptr) return false;
    if (time_begin_period(timer_resolution_ms) != 0) return false;  // 0: TIMERR_NOERROR
    std::atexit(restore_timer_resolution);
    return true;
}

const bool timer_resolution_raised = raise_timer_resolution();

// Milliseconds since `start`, from the performance counter.
double elapsed_ms(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

}  // namespace

void os_sleep_ms(uint32_t ms) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    Sleep(ms);
    // Sleep may wake up to one timer tick early; a pin step must never be shorter than asked.
    while (elapsed_ms(start, frequency) < static_cast<double>(ms)) Sleep(1);
}

uint64_t os_now_ms() { return static_cast<uint64_t>(GetTickCount64()); }
