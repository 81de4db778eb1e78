// A client of the Linux driver alone, without cbusctl's core: lists the adapters, opens the first one
// and describes its chip, then prints what the driver reported, one "key=value" per line, so that the
// USB tests can check the driver's own answers (why an open failed, what chip it is).
#include <cstdio>

#include "adapter/ft_driver.h"

int main() {
    uint32_t count = 0;
    const FT_STATUS listed = FT_CreateDeviceInfoList(&count);
    std::printf("listed=%u\ncount=%u\nlist_failure=%u\n", listed, count, ft_last_open_failure());
    if (count == 0) return 0;
    FT_HANDLE handle = nullptr;
    const FT_STATUS opened = FT_Open(0, &handle);
    std::printf("opened=%u\nopen_failure=%u\n", opened, ft_last_open_failure());
    if (opened != FT_OK) return 0;
    ft_chip chip;
    const FT_STATUS described = ft_describe_chip(handle, &chip);
    std::printf("described=%u\nid=0x%x\nmember=%s\ncbus_pins=0x%x\n", described, chip.id, chip.member,
                chip.cbus_pins);
    FT_Close(handle);
    return 0;
}
