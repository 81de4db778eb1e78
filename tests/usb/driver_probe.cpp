// A client of the Linux driver alone, without cbusctl's core: lists the adapters, opens the first one
// and describes its chip, then prints what the driver reported, one "key=value" per line, so that the
// USB tests can check the driver's own answers (why an open failed, what chip it is).
// With a file name as its argument, it opens the first adapter by the location the listing gave, and
// only once that file exists; it makes "<file>.listed" when it has listed. The test changes the bus
// between the listing and the open.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/ft_driver.h"

namespace {

// Waits up to 20 s for `path` to exist.
bool wait_for_file(const char* path) {
    for (int look = 0; look < 2000; ++look) {
        if (access(path, F_OK) == 0) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    uint32_t count = 0;
    const FT_STATUS listed = FT_CreateDeviceInfoList(&count);
    std::printf("listed=%u\ncount=%u\nlist_failure=%u\n", listed, count, ft_last_open_failure());
    if (count == 0) return 0;
    FT_HANDLE handle = nullptr;
    FT_STATUS opened;
    if (argc > 1) {
        uint32_t location = 0;
        FT_GetDeviceInfoDetail(0, nullptr, nullptr, nullptr, &location, nullptr, nullptr, nullptr);
        std::printf("location=0x%x\n", location);
        std::fflush(stdout);
        const std::string listed_mark = std::string(argv[1]) + ".listed";
        const int mark = open(listed_mark.c_str(), O_CREAT | O_WRONLY, 0600);
        if (mark < 0) return 1;
        close(mark);
        if (!wait_for_file(argv[1])) return 1;
        opened = FT_OpenEx(reinterpret_cast<void*>(static_cast<uintptr_t>(location)), ft_open_by_location,
                           &handle);
    } else {
        opened = FT_Open(0, &handle);
    }
    std::printf("opened=%u\nopen_failure=%u\n", opened, ft_last_open_failure());
    if (opened != FT_OK) return 0;
    ft_chip chip;
    const FT_STATUS described = ft_describe_chip(handle, &chip);
    std::printf("described=%u\nid=0x%x\nmember=%s\ncbus_pins=0x%x\n", described, chip.id, chip.member,
                chip.cbus_pins);
    FT_Close(handle);
    return 0;
}
