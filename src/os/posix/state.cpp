// The state folder and its files on POSIX systems: the XDG base directory rules, mkstemp, fsync, and a
// rename that never replaces a file (a hard link where the file system can't rename so).
#include "os/state.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

std::string reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Makes `folder` and its missing parents, each new one for the user only.
bool make_folders(const std::string& folder, std::string* why) {
    for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = reason(part.c_str(), errno);
            return false;
        }
    }
    struct stat status;
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        *why = folder + ": not a folder";
        return false;
    }
    return true;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the written temporary file its name unless a file has it already. The rename that refuses to
// replace is Linux's; a file system without it still makes hard links, which never replace either.
int publish(const std::string& temporary, const std::string& path) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    if (link(temporary.c_str(), path.c_str()) != 0) return errno;
    unlink(temporary.c_str());
    return 0;
}

// The folder entry of the new name reaches the disk too; best effort, the file itself is there.
void sync_folder_of(const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool os_state_folder(bool create, std::string* folder, std::string* why) {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state != nullptr && state[0] == '/') {
        *folder = state;
    } else if (home != nullptr && home[0] == '/') {
        *folder = std::string(home) + "/.local/state";
    } else {
        *why = "neither XDG_STATE_HOME nor HOME names a folder";
        return false;
    }
    if (folder->back() != '/') *folder += '/';
    *folder += "cbusctl/";
    return !create || make_folders(*folder, why);
}

bool os_folder_files(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return errno == ENOENT;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names->push_back(entry->d_name);
        }
    }
    closedir(dir);
    return true;
}

bool os_read_file(const std::string& path, std::size_t limit, std::vector<uint8_t>* bytes, std::string* why) {
    bytes->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = reason(path.c_str(), errno);
        return false;
    }
    uint8_t buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = reason(path.c_str(), errno);
            break;
        }
        if (n == 0) {
            close(fd);
            return true;
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
        if (bytes->size() > limit) {
            *why = path + ": too long";
            break;
        }
    }
    close(fd);
    return false;
}

os_write_outcome os_write_new_file(const std::string& path, const std::vector<uint8_t>& bytes,
                                   std::string* why) {
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        *why = reason(temporary.c_str(), errno);
        return os_write_outcome::failed;
    }
    bool written = fchmod(fd, 0600) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(temporary.c_str());
        *why = reason(temporary.c_str(), error);
        return os_write_outcome::failed;
    }
    error = publish(temporary, path);
    if (error != 0) {
        unlink(temporary.c_str());
        *why = reason(path.c_str(), error);
        return error == EEXIST ? os_write_outcome::exists : os_write_outcome::failed;
    }
    sync_folder_of(path);
    return os_write_outcome::written;
}

std::string os_utc_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[24];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}
