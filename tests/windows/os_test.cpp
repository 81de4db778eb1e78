// The Windows operating-system pieces on their own, with kernel32 calls redirected through the test
// program's import table: the sleep when Sleep wakes early, and the console control handler, called
// as Windows would call it on a thread of its own (headless Wine sends no console events); and the
// matcher of device instance IDs. Each handler case runs in a process of its own: once an event came
// in, the process is about to end.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <string>

#include "driver/windows/com_ports.h"
#include "os/sleep.h"
#include "os/termination.h"

namespace {

// Points the program's import of `function` from kernel32 at `replacement`; returns what it pointed
// at before, or null when the program does not import it.
void* redirect_import(const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         dll->Name != 0; ++dll) {
        if (_stricmp(reinterpret_cast<const char*>(base + dll->Name), "kernel32.dll") != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
            auto* slot = &slots->u1.Function;
            DWORD protection = 0;
            VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
            void* before = reinterpret_cast<void*>(*slot);
            *slot = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(slot, sizeof *slot, protection, &protection);
            return before;
        }
    }
    return nullptr;
}

template <typename function>
function as_function(void* address) {
    return reinterpret_cast<function>(reinterpret_cast<void (*)()>(address));
}

template <typename function>
void* as_address(function f) {
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(f));
}

// ---- The sleep ----

typedef VOID(WINAPI* sleep_fn)(DWORD ms);
sleep_fn real_sleep = nullptr;
unsigned early_sleeps = 0;

// Wakes up 8 ms early, as Sleep may with the default 15.6 ms timer tick.
VOID WINAPI sleep_waking_early(DWORD ms) {
    ++early_sleeps;
    real_sleep(ms > 8 ? ms - 8 : 0);
}

double milliseconds_since(const LARGE_INTEGER& start) {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

TEST(OsSleep, NeverShorterThanAskedWhenSleepWakesEarly) {
    real_sleep = as_function<sleep_fn>(redirect_import("Sleep", as_address(sleep_waking_early)));
    ASSERT_NE(real_sleep, nullptr) << "the program does not import Sleep";
    for (uint32_t ms : {1u, 2u, 5u, 10u, 16u, 20u}) {
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        os_sleep_ms(ms);
        EXPECT_GE(milliseconds_since(start), static_cast<double>(ms)) << ms << " ms asked";
    }
    EXPECT_GT(early_sleeps, 0u) << "Sleep was not the one waking early";
    redirect_import("Sleep", as_address(real_sleep));
}

// ---- The console control handler ----

PHANDLER_ROUTINE handler = nullptr;

BOOL WINAPI capture_handler(PHANDLER_ROUTINE routine, BOOL add) {
    if (add) handler = routine;
    return TRUE;
}

void capture_the_handler() {
    ASSERT_NE(redirect_import("SetConsoleCtrlHandler", as_address(capture_handler)), nullptr)
        << "the program does not import SetConsoleCtrlHandler";
}

template <typename Work>
DWORD WINAPI run_work(LPVOID work) {
    return static_cast<DWORD>((*static_cast<Work*>(work))());
}

// Runs `work` on a thread of its own, as Windows runs a console handler.
template <typename Work>
HANDLE start_thread(Work* work) {
    return CreateThread(nullptr, 0, run_work<Work>, work, 0, nullptr);
}

DWORD exit_code_of(HANDLE thread) {
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    return code;
}

TEST(ConsoleHandler, LetsAnEventEndTheProcessAtOnceWithNoAdapterOpen) {
    capture_the_handler();
    os_defer_termination();
    os_allow_termination();
    ASSERT_NE(handler, nullptr) << "no handler was installed";

    auto event = [] { return handler(CTRL_C_EVENT); };
    HANDLE thread = start_thread(&event);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "the event was held back";
    // FALSE hands the event on to the default handling, which ends the process.
    EXPECT_EQ(exit_code_of(thread), static_cast<DWORD>(FALSE));
}

struct event_case {
    const char* name;
    DWORD event;
};

void PrintTo(const event_case& c, std::ostream* out) { *out << c.name; }

class HeldWhileOpen : public testing::TestWithParam<event_case> {};

// While an adapter is open the event waits; the close lets it on to the default handling, and the
// run goes no further (the process ends on the handler's thread): its next bracket never starts.
TEST_P(HeldWhileOpen, UntilTheAdapterIsClosedThenEndsTheRun) {
    capture_the_handler();
    os_defer_termination();
    ASSERT_NE(handler, nullptr) << "no handler was installed";

    DWORD event_code = GetParam().event;
    auto event = [event_code] { return handler(event_code); };
    HANDLE event_thread = start_thread(&event);
    EXPECT_EQ(WaitForSingleObject(event_thread, 300), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the event went through while the adapter was open";

    auto close = [] {
        os_allow_termination();
        return 1;
    };
    HANDLE close_thread = start_thread(&close);
    ASSERT_EQ(WaitForSingleObject(event_thread, 5000), WAIT_OBJECT_0)
        << "the event was still held after the close";
    EXPECT_EQ(exit_code_of(event_thread), static_cast<DWORD>(FALSE));
    EXPECT_EQ(WaitForSingleObject(close_thread, 300), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the run went on after the close although the process is ending";

    auto next_open = [] {
        os_defer_termination();
        return 1;
    };
    HANDLE next_thread = start_thread(&next_open);
    EXPECT_EQ(WaitForSingleObject(next_thread, 300), static_cast<DWORD>(WAIT_TIMEOUT))
        << "another adapter could be opened once the event had come in";
}

INSTANTIATE_TEST_SUITE_P(Events, HeldWhileOpen,
                         testing::Values(event_case{"ctrl_c", CTRL_C_EVENT},
                                         event_case{"ctrl_break", CTRL_BREAK_EVENT},
                                         event_case{"close", CTRL_CLOSE_EVENT}),
                         [](const testing::TestParamInfo<event_case>& param) {
                             return std::string(param.param.name);
                         });

// A logoff of any user reaches a console program run as a service (a CI runner), and the default
// handling does not end it: the handler lets it through at once, and the run's close and next open
// go on.
TEST(ConsoleLogoff, NeitherEndsNorHoldsTheRun) {
    capture_the_handler();
    os_defer_termination();
    ASSERT_NE(handler, nullptr) << "no handler was installed";

    auto event = [] { return handler(CTRL_LOGOFF_EVENT); };
    HANDLE event_thread = start_thread(&event);
    ASSERT_EQ(WaitForSingleObject(event_thread, 5000), WAIT_OBJECT_0)
        << "the logoff was held back while the adapter was open";
    EXPECT_EQ(exit_code_of(event_thread), static_cast<DWORD>(FALSE));

    auto close_and_open_again = [] {
        os_allow_termination();
        os_defer_termination();
        os_allow_termination();
        return 1;
    };
    HANDLE run_thread = start_thread(&close_and_open_again);
    ASSERT_EQ(WaitForSingleObject(run_thread, 5000), WAIT_OBJECT_0)
        << "the run stopped at its close or its next open after a logoff";
    EXPECT_EQ(exit_code_of(run_thread), 1u);
}

// ---- The device-key matcher ----

struct key_case {
    const char* name;
    const wchar_t* instance;
    uint32_t id;
    const char* serial;  // as the DLL lists it
    bool names;
};

void PrintTo(const key_case& c, std::ostream* out) { *out << c.name; }

class DeviceKey : public testing::TestWithParam<key_case> {};

TEST_P(DeviceKey, NamesTheListedAdapterOnly) {
    const key_case& c = GetParam();
    EXPECT_EQ(names_adapter(c.instance, c.id, c.serial), c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Instances, DeviceKey,
    testing::Values(
        key_case{"channel_a", L"FTDIBUS\\VID_0403+PID_6015+DK0AB1C0A\\0000", 0x04036015,
                 "DK0AB1C0", true},
        key_case{"lower_case_serial", L"FTDIBUS\\VID_0403+PID_6015+dk0ab1c0A\\0000", 0x04036015,
                 "DK0AB1C0", true},
        key_case{"lower_case_listed", L"FTDIBUS\\VID_0403+PID_6015+DK0AB1C0A\\0000", 0x04036015,
                 "dk0ab1c0", true},
        key_case{"lower_case_bus_and_ids", L"ftdibus\\vid_0403+pid_6015+DK0AB1C0A\\0000", 0x04036015,
                 "DK0AB1C0", true},
        key_case{"channel_b", L"FTDIBUS\\VID_0403+PID_6010+FT1234B\\0000", 0x04036010, "FT1234", true},
        key_case{"fifteen_listed_of_a_longer_one",
                 L"FTDIBUS\\VID_0403+PID_6015+ABCDEFGHIJKLMNOPQA\\0000", 0x04036015, "ABCDEFGHIJKLMNO",
                 true},
        key_case{"fourteen_listed_of_a_longer_one",
                 L"FTDIBUS\\VID_0403+PID_6015+ABCDEFGHIJKLMNOPA\\0000", 0x04036015, "ABCDEFGHIJKLMN",
                 false},
        key_case{"serial_that_starts_the_same", L"FTDIBUS\\VID_0403+PID_6015+DK0AB1C01A\\0000",
                 0x04036015, "DK0AB1C0", false},
        key_case{"no_channel_letter", L"FTDIBUS\\VID_0403+PID_6015+DK0AB1C0\\0000", 0x04036015,
                 "DK0AB1C0", false},
        key_case{"missing_0000", L"FTDIBUS\\VID_0403+PID_6015+DK0AB1C0A", 0x04036015, "DK0AB1C0",
                 false},
        key_case{"other_product", L"FTDIBUS\\VID_0403+PID_6001+DK0AB1C0A\\0000", 0x04036015,
                 "DK0AB1C0", false},
        key_case{"other_vendor", L"FTDIBUS\\VID_1234+PID_6015+DK0AB1C0A\\0000", 0x04036015,
                 "DK0AB1C0", false},
        key_case{"other_bus", L"USB\\VID_0403+PID_6015+DK0AB1C0A\\0000", 0x04036015, "DK0AB1C0",
                 false},
        key_case{"no_serial_number", L"FTDIBUS\\VID_0403+PID_6015+A\\0000", 0x04036015, "", true},
        key_case{"no_serial_listed_but_one_named", L"FTDIBUS\\VID_0403+PID_6015+DK0AB1C0A\\0000",
                 0x04036015, "", false}),
    [](const testing::TestParamInfo<key_case>& param) { return std::string(param.param.name); });

}  // namespace
