// Loading the vendor's FTD2XX.dll and calling its functions: looked for once per run, all or nothing,
// from a full path so that the current directory is never searched.
#include "driver/windows/ftd2xx.h"

#include "os/windows/dll.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <type_traits>

namespace {


#define DLL_POINTER(name, params, args, kind) FT_STATUS(FT_CALL* name) params = nullptr;
struct dll_functions {
    FT_DLL_FUNCTIONS(DLL_POINTER)
};
#undef DLL_POINTER

// The DLL's functions are WINAPI (stdcall on 32-bit x86). A call through a pointer of another
// convention would leave the stack unbalanced, so a program whose FT_CALL disagrees is not built.
#define DLL_CONVENTION(name, params, args, kind)                                               \
    static_assert(std::is_same<decltype(dll_functions::name), FT_STATUS(WINAPI*) params>::value, \
                  #name " must be called as WINAPI");
FT_DLL_FUNCTIONS(DLL_CONVENTION)
#undef DLL_CONVENTION

constexpr wchar_t driver_file_name[] = L"FTD2XX.dll";

template <typename function>
bool resolve(HMODULE module, const char* name, function* slot) {
    FARPROC address = GetProcAddress(module, name);
    // Through void(*)(), the one function type that converts to every other without a warning.
    *slot = reinterpret_cast<function>(reinterpret_cast<void (*)()>(address));
    return address != nullptr;
}

// All or nothing: a DLL that lacks one function is not used at all.
bool resolve_all(HMODULE module, dll_functions* functions) {
#define DLL_RESOLVE(name, params, args, kind) \
    if (!resolve(module, #name, &functions->name)) return false;
    FT_DLL_FUNCTIONS(DLL_RESOLVE)
#undef DLL_RESOLVE
    return true;
}

// The folder of this program, with its trailing backslash; empty when it can't be had.
std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        // A full buffer means the path was cut short: try again with more room.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return std::wstring();
        path.resize(path.size() * 2);
    }
    std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// Loads the DLL at the full `path`, so the current directory is never searched for it; the DLL's own
// dependencies are looked up in its folder and the system folder.
HMODULE load_by_full_path(const std::wstring& path) {
    if (os_loader_knows_search_flags()) {
        return LoadLibraryExW(path.c_str(), nullptr,
                              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    // The old loader: its altered search order starts at the DLL's folder, and an empty DLL
    // directory takes the current directory out of the rest of it.
    SetDllDirectoryW(L"");
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// All or nothing, as resolve_all, naming the first function the DLL lacks.
const char* first_missing(HMODULE module) {
#define DLL_MISSING(name, params, args, kind) \
    if (GetProcAddress(module, #name) == nullptr) return #name;
    FT_DLL_FUNCTIONS(DLL_MISSING)
#undef DLL_MISSING
    return "";
}

// The ANSI form of a path, for standard error.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr,
                        nullptr);
    return out;
}

// Loads the DLL from `folder` if it is there and complete; otherwise adds to `why` what was wrong.
bool load_from(const std::wstring& folder, dll_functions* functions, std::string* why) {
    if (folder.empty()) return false;
    const std::wstring path = folder + driver_file_name;
    HMODULE module = load_by_full_path(path);
    if (!why->empty()) *why += ", ";
    if (module == nullptr) {
        DWORD error = GetLastError();
        *why += narrow(path);
        bool absent = error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
                      error == ERROR_PATH_NOT_FOUND;
        *why += absent ? " not found" : " can not be loaded (Windows error " + std::to_string(error) + ")";
        return false;
    }
    if (resolve_all(module, functions)) return true;
    *why += narrow(path) + " lacks " + first_missing(module);
    *functions = dll_functions{};
    FreeLibrary(module);
    return false;
}

// Standard error says once which DLL was looked for, where, and what was wrong with each.
void report_no_driver(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "cbusctl: no usable FTD2XX.dll (%s): install FTDI's D2XX driver, which puts it in the "
                 "system folder\n",
                 why.c_str());
}

// The DLL's functions, or null when neither folder has a usable DLL. The system folder comes first:
// the driver package installs there the DLL that matches the installed driver. Looked for once per
// run; the DLL then stays loaded until the process ends.
const dll_functions* dll() {
    static bool looked = false;
    static dll_functions functions{};
    static bool usable = false;
    if (!looked) {
        looked = true;
        os_restrict_dll_search();
        std::string why;
        usable = load_from(os_system_folder(), &functions, &why) ||
                 load_from(program_folder(), &functions, &why);
        if (!usable) report_no_driver(why);
    }
    return usable ? &functions : nullptr;
}

}  // namespace

// dll_FT_Open and the like: the DLL's function, or driver_missing without a usable DLL.
#define DLL_FORWARD(name, params, args, kind)                            \
    FT_STATUS dll_##name params {                                        \
        const dll_functions* d = dll();                                  \
        return d != nullptr ? d->name args : driver_missing;             \
    }
FT_DLL_FUNCTIONS(DLL_FORWARD)
#undef DLL_FORWARD
