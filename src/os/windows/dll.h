// Where the Windows program's DLLs come from: the process's DLL search kept to the system folder
// before the first DLL of ours is loaded, and the facts about the loader that each load needs.
#pragma once

#include <string>

// Called before every LoadLibrary of the program; acts once. Where the loader has
// SetDefaultDllDirectories, a DLL loaded by bare name from then on, by us or by a DLL we loaded,
// comes from the system folder only: never from the program's folder, the current directory or PATH.
void os_restrict_dll_search();

// Whether the loader knows the LOAD_LIBRARY_SEARCH_* flags: Windows 7 without its loader update
// (KB2533623) lacks them, and AddDllDirectory with them.
bool os_loader_knows_search_flags();

// The system folder, with its trailing backslash; empty when it can't be had.
std::wstring os_system_folder();
