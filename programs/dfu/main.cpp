// oskor_dfu_utils: updates, reads back, reverts and reboots the firmware of
// the device line over USB DFU. Run with --help for the options.

#include "dfu_libusb.h"
#include "oskor_dfu_utils.h"

int main(int argc, char** argv)
{
    oskor::LibusbBackend usb;
    oskor::SystemClock clock;
    oskor::StdOutput out;
    oskor::DfuEnv env{usb, clock, out};
    return oskor::process(argc, argv, env);
}
