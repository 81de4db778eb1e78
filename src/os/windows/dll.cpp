// The Windows program's DLL search: kept to the system folder (SetDefaultDllDirectories, looked up
// at run time because Windows 7 without KB2533623 lacks it) before anything of ours is loaded.
#include "os/windows/dll.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

FARPROC kernel32_function(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
}

}  // namespace

void os_restrict_dll_search() {
    static bool done = false;
    if (done) return;
    done = true;
    typedef BOOL(WINAPI * set_default_dll_directories_fn)(DWORD flags);
    // Through void(*)(), the one function type that converts to every other without a warning.
    auto set_default = reinterpret_cast<set_default_dll_directories_fn>(
        reinterpret_cast<void (*)()>(kernel32_function("SetDefaultDllDirectories")));
    // Without it, each load of ours names its folders itself (see the callers).
    if (set_default != nullptr) set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool os_loader_knows_search_flags() {
    static const bool knows = kernel32_function("AddDllDirectory") != nullptr;
    return knows;
}

std::wstring os_system_folder() {
    UINT needed = GetSystemDirectoryW(nullptr, 0);
    if (needed == 0) return std::wstring();
    std::wstring path(needed, L'\0');
    UINT length = GetSystemDirectoryW(&path[0], needed);
    if (length == 0 || length >= needed) return std::wstring();
    path.resize(length);
    if (path.back() != L'\\') path += L'\\';
    return path;
}
