// Files cbusctl keeps between runs (the EEPROM backups): the user's state folder for cbusctl, what it
// holds, whole-file reads, and writes that are atomic and never replace a file. One implementation per
// operating system, linked per program like the sleep. Paths are byte strings as the system takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// cbusctl's folder in the user's state folder, ending with the path separator: on POSIX
// $XDG_STATE_HOME/cbusctl/ (a relative or empty XDG_STATE_HOME counts as unset, as the XDG base
// directory rules say), else $HOME/.local/state/cbusctl/; on Windows %LOCALAPPDATA%\cbusctl\. With
// `create`, the folder and any missing parents are made, only the user may enter the new ones. False,
// with the reason in `why`, when it can't be named (or, with `create`, made).
bool os_state_folder(bool create, std::string* folder, std::string* why);

// The names of the files in `folder` (no "." or ".."); a folder that does not exist holds none. False
// when it can't be read.
bool os_folder_files(const std::string& folder, std::vector<std::string>* names);

// The whole file at `path`, when it is at most `limit` bytes long. False, with the reason in `why`,
// otherwise.
bool os_read_file(const std::string& path, std::size_t limit, std::vector<uint8_t>* bytes, std::string* why);

enum class os_write_outcome { written, exists, failed };

// Makes `bytes` the new file `path`, readable and writable by the user only: written to a temporary
// file in the same folder, flushed to the disk, then given its name only when no file has that name
// (exists: the file there stays as it was). A reader sees either no file or the whole one, also
// after a crash or a power loss. `why` holds the reason of a failure.
os_write_outcome os_write_new_file(const std::string& path, const std::vector<uint8_t>& bytes,
                                   std::string* why);

// The time now in UTC, "YYYYMMDDTHHMMSSZ": sorts as the times do.
std::string os_utc_timestamp();
