// The state folder and its files on Windows: %LOCALAPPDATA%\cbusctl\, a temporary file flushed with
// FlushFileBuffers, and MoveFileEx without replacing, which keeps an existing file as it is. The user's
// local application data folder is the user's own, so no access list is set on the files.
#include "os/state.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace {

// The text buffer holds the longest result: 16 characters of fixed text, up to 10 digits of a
// 32-bit code and the terminator make 27 of 32 bytes.
std::string reason(const std::string& what, DWORD error) {
    char text[32];
    std::snprintf(text, sizeof text, ": Windows error %lu", static_cast<unsigned long>(error));
    return what + text;
}

bool make_folder(const std::string& folder, std::string* why) {
    // An existing folder counts as success, so each run may ask for it again. CreateDirectoryA
    // makes only the last level of the path; its parent must exist.
    if (CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    *why = reason(folder, GetLastError());
    return false;
}

// WriteFile may take fewer bytes than offered, so the loop goes on from `done`. A call that writes
// nothing ends it, or it could spin forever. Empty `bytes` succeed without a write.
bool write_all(HANDLE file, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done);
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

bool os_state_folder(bool create, std::string* folder, std::string* why) {
    char base[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
    // 0 means unset or empty; a value that does not fit returns the size it needs, which is at
    // least sizeof base. Past this check `base` is terminated and not empty, as back() below
    // requires.
    if (length == 0 || length >= sizeof base) {
        *why = "LOCALAPPDATA names no folder";
        return false;
    }
    *folder = base;
    if (folder->back() != '\\') *folder += '\\';
    *folder += "cbusctl\\";
    return !create || make_folder(*folder, why);
}

// `folder` must end in a backslash, as os_state_folder leaves it, because the "*" is appended
// directly. The names come back without the folder.
bool os_folder_files(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A folder that does not exist yet is an empty list, not a failure.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names->push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
}

bool os_read_file(const std::string& path, std::size_t limit, std::vector<uint8_t>* bytes, std::string* why) {
    bytes->clear();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = reason(path, GetLastError());
        return false;
    }
    bool whole = false;
    for (;;) {
        uint8_t buffer[4096];
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            *why = reason(path, GetLastError());
            break;
        }
        if (read == 0) {
            whole = true;
            break;
        }
        bytes->insert(bytes->end(), buffer, buffer + read);
        // Checked after the append: with a limit of 5000, a 9000-byte file stops at 8192 bytes
        // read, while one of exactly 5000 passes. On false, `bytes` may hold a partial file.
        if (bytes->size() > limit) {
            *why = path + ": too long";
            break;
        }
    }
    CloseHandle(file);
    return whole;
}

os_write_outcome os_write_new_file(const std::string& path, const std::vector<uint8_t>& bytes,
                                   std::string* why) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%lu.tmp", static_cast<unsigned long>(GetCurrentProcessId()));
    const std::string temporary = path + suffix;
    // CREATE_NEW refuses a leftover temporary file of the same name; that is reported as failed,
    // since `exists` speaks only of `path`.
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = reason(temporary, GetLastError());
        return os_write_outcome::failed;
    }
    // Flushed before the move, so `path` does not appear before its contents were flushed.
    bool written = write_all(file, bytes) && FlushFileBuffers(file);
    // Saved before CloseHandle and DeleteFileA, which can overwrite the last error.
    DWORD error = GetLastError();
    CloseHandle(file);
    if (written && MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return os_write_outcome::written;
    }
    if (written) error = GetLastError();
    DeleteFileA(temporary.c_str());
    *why = reason(path, error);
    const bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return taken ? os_write_outcome::exists : os_write_outcome::failed;
}

std::string os_utc_timestamp() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    // The text takes 16 characters and the terminator. Fixed widths, largest unit first, make the
    // texts sort by time; two calls within one second return the same text.
    char text[24];
    std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
}
