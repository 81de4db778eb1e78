// The least a client of an emulated adapter does: open its node, hand it to libusb as cbusctl does and
// make N control transfers that change nothing (modem status polls). ftx-emulate --bench runs it beside
// the command measured, so that what any client pays for the umockdev preload and the emulator (about
// 0.5 ms a transfer) is measured in the same run and told apart from the command's own time.
//
// usage: ftx-bench-client NODE N     (NODE: /dev/bus/usb/BBB/DDD); status 0 when every transfer went
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <libusb.h>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ftx-bench-client NODE N\n");
        return 2;
    }
    const int transfers = std::atoi(argv[2]);
    libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return 1;
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    libusb_device_handle* handle = nullptr;
    if (fd < 0 || libusb_wrap_sys_device(context, fd, &handle) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    int failed = 0;
    for (int i = 0; i < transfers; ++i) {
        unsigned char status[2];
        if (libusb_control_transfer(handle, 0xC0, 0x05, 0, 1, status, sizeof status, 1000) != 2) ++failed;
    }
    libusb_close(handle);
    close(fd);
    libusb_exit(context);
    return failed == 0 ? 0 : 1;
}
