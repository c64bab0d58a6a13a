/*
 * Moves firmware to and from a device over USB DFU control transfers. Thin wrappers issue the
 * single requests, and the two image functions build on them, taking device, output and clock from
 * a DfuLink. Writing announces the start, sends numbered blocks and polls the device's status
 * after each, then sends an empty download and announces the end. Reading collects blocks until a
 * short or empty one and puts the result in place by renaming a temporary file. The image
 * functions address interface 0.
 */
#include "dfu.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace oskor {
namespace {

// For requests without a data stage. The result is the transfer's own, negative on a USB error.
int request_out(UsbHandle& devh, uint8_t request, uint16_t value, uint16_t index)
{
    return devh.ControlTransfer(kDfuRequestOut, request, value, index, nullptr, 0, kDfuTimeoutMs);
}

// Drops the result of fclose, which is why read_dfu_image closes its finished file by hand.
struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A fresh file beside path, to be renamed over it once complete.
FilePtr create_temp_beside(const char* path, std::string& tempPath)
{
    // The process id and attempt number make the name, such as "fw.bin.part-4242-0". Staying in
    // the target's folder keeps both on one file system, which rename needs.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = format_text("%s.part-%ld-%d", path, static_cast<long>(::getpid()), attempt);
        // O_EXCL makes the open fail if the name is taken, so an existing file is not overwritten.
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FilePtr fp(::fdopen(fd, "wb"));
            // Without a stream nothing owns the descriptor yet, so it is closed and the new file
            // removed here; the caller then gets null.
            if (!fp) {
                ::close(fd);
                std::remove(tempPath.c_str());
            }
            return fp;
        }
        // Only a taken name is worth another attempt; an error such as a missing folder would come
        // back for each name.
        if (errno != EEXIST)
            break;
    }
    return nullptr;
}

} // namespace

int dfu_detach(UsbHandle& devh, uint16_t interface, uint16_t timeout)
{
    return request_out(devh, eDfuDetach, timeout, interface);
}

// The block number travels in the request's value field and the interface in its index field. A
// length of 0 with null data marks the end of a download.
int dfu_download(UsbHandle& devh, uint16_t interface, uint16_t block, unsigned char* data,
                 uint16_t length)
{
    return devh.ControlTransfer(kDfuRequestOut, eDfuDnload, block, interface, data, length,
                                kDfuTimeoutMs);
}

// A result of 0 or more is the number of bytes received, which may be less than length.
int dfu_upload(UsbHandle& devh, uint16_t interface, uint16_t block, unsigned char* data,
               uint16_t length)
{
    return devh.ControlTransfer(kDfuRequestIn, eDfuUpload, block, interface, data, length,
                                kDfuUploadTimeoutMs);
}

// Leaves status untouched unless all six bytes arrived.
int dfu_getStatus(UsbHandle& devh, uint16_t interface, dfu_status& status)
{
    unsigned char buffer[6] = {};
    const int rc = devh.ControlTransfer(kDfuRequestIn, eDfuGetStatus, 0, interface, buffer,
                                        sizeof buffer, kDfuTimeoutMs);
    if (rc < 0)
        return rc;
    if (rc < static_cast<int>(sizeof buffer))
        return eUsbErrorIo; // a short status is no status
    status.bStatus = buffer[0];
    // The delay is a 24-bit number in milliseconds, lowest byte first: 0x10, 0x27, 0x00 gives
    // 0x2710, or 10000 ms.
    status.bwPollTimeout = static_cast<uint32_t>(buffer[1]) |
                           (static_cast<uint32_t>(buffer[2]) << 8) |
                           (static_cast<uint32_t>(buffer[3]) << 16);
    status.bState = buffer[4];
    status.iString = buffer[5];
    return rc;
}

int dfu_clrStatus(UsbHandle& devh, uint16_t interface)
{
    return request_out(devh, eDfuClrStatus, 0, interface);
}

// State and error share the return value: a state is one byte, 0 to 255, and a failed transfer's
// negative code passes through.
int dfu_getState(UsbHandle& devh, uint16_t interface)
{
    unsigned char state = 0;
    const int rc =
        devh.ControlTransfer(kDfuRequestIn, eDfuGetState, 0, interface, &state, 1, kDfuTimeoutMs);
    if (rc < 0)
        return rc;
    if (rc < 1)
        return eUsbErrorIo;
    return state;
}

int dfu_abort(UsbHandle& devh, uint16_t interface)
{
    return request_out(devh, eDfuAbort, 0, interface);
}

int pellin_dfu_resetdevice(UsbHandle& devh, uint16_t interface)
{
    return request_out(devh, ePellinResetDevice, 0, interface);
}

int pellin_dfu_revertfactory(UsbHandle& devh)
{
    return request_out(devh, ePellinRevertFactory, 0, 0);
}

int pellin_dfu_resetintodfu(UsbHandle& devh, uint16_t interface)
{
    return request_out(devh, ePellinResetIntoDfu, 0, interface);
}

int pellin_dfu_resetfromdfu(UsbHandle& devh, uint16_t interface)
{
    return request_out(devh, ePellinResetFromDfu, 0, interface);
}

// write_dfu_image sends value 0 before the first block and 1 once the device is idle again after
// the last.
int pellin_dfu_dnload_notify(UsbHandle& devh, uint16_t interface, uint16_t value)
{
    return request_out(devh, ePellinDnloadNotify, value, interface);
}

int pellin_dfu_save_state(UsbHandle& devh, uint16_t interface)
{
    return request_out(devh, ePellinSaveState, 0, interface);
}

int pellin_dfu_restore_state(UsbHandle& devh, uint16_t interface)
{
    return request_out(devh, ePellinRestoreState, 0, interface);
}

// Returns 0 once the device is idle or ready for another block, and -1 on a USB error, a device
// error or when the polls run out. Running out prints nothing, so callers add their own message.
int wait_for_download_complete(DfuLink& link, int polls)
{
    const int count = std::max(polls, 1);
    for (int i = 0; i < count; ++i) {
        dfu_status status;
        const int rc = dfu_getStatus(link.devh, 0, status);
        if (rc < 0) {
            print_message(link.out,
                          format_text("Error obtaining status from device. Error: %d", rc));
            return -1;
        }
        if (status.bState == eDfuIdle || status.bState == eDfuDnloadIdle)
            return 0;
        if (status.bState == eDfuError) {
            print_message(link.out, format_text("Device entered dfuERROR state (deviceStatus=0x%x)",
                                                status.bStatus));
            // Takes the device out of its error state so that a later download can begin. The
            // result is ignored because this download has failed either way.
            dfu_clrStatus(link.devh, 0);
            return -1;
        }
        // Waits as long as the device asks but at least 5 ms, so 25 polls span at least 125 ms and
        // 500 polls at least 2.5 s.
        link.clock.SleepMs(std::max<uint32_t>(status.bwPollTimeout, 5));
    }
    return -1;
}

// With fromFile the image comes from path and the size argument is replaced by the file's length;
// otherwise data must hold size bytes.
int write_dfu_image(DfuLink& link, bool fromFile, const char* path, const unsigned char* data,
                    size_t size, uint16_t blockSize, size_t maxSize)
{
    if (blockSize == 0) {
        print_message(link.out, "Error: Device reports no usable transfer size.");
        return -1;
    }
    FilePtr fp;
    if (fromFile) {
        fp.reset(std::fopen(path, "rb"));
        off_t fileSize = -1;
        // The length must be known before the device is touched, so the input has to be seekable;
        // a pipe is refused.
        if (fp && ::fseeko(fp.get(), 0, SEEK_END) == 0) {
            fileSize = ::ftello(fp.get());
            std::rewind(fp.get());
        }
        if (!fp || fileSize < 0) {
            print_message(link.out,
                          format_text("Error: Failed to open input data file %s.", path));
            return -1;
        }
        size = static_cast<size_t>(fileSize);
        print_message(link.out, format_text("Downloading image (%s) to device...", path));
    } else {
        print_message(link.out,
                      format_text("Downloading image of %ld bytes to device...", static_cast<long>(size)));
    }

    // An image of 10000 bytes with blocks of 4096 gives 2 full blocks and a remainder of 1808.
    const size_t blocks = size / blockSize;
    const size_t remainder = size % blockSize;
    // This check and the next come before the first request, so a refused image leaves the device
    // alone. A maxSize of 0 means no limit.
    if (maxSize != 0 && size > maxSize) {
        print_message(link.out, format_text("Error: Image of %zu bytes is larger than the %zu "
                                            "bytes the device takes.",
                                            size, maxSize));
        return -1;
    }
    // Block numbers are sent as 16-bit values, and the casts below rely on this bound.
    if (blocks > kDfuMaxBlocks) {
        print_message(link.out, format_text("Error: Image of %zu bytes needs more blocks than a "
                                            "download can number.",
                                            size));
        return -1;
    }

    print_progress(link.out, 0);
    pellin_dfu_dnload_notify(link.devh, 0, 0);

    std::vector<unsigned char> buffer(blockSize);
    size_t offset = 0;
    // Fills the buffer with the next count bytes and zeroes the rest.
    auto fill = [&](size_t count) {
        // Clearing first keeps the previous block's bytes out of the tail of a partly filled
        // buffer.
        std::fill(buffer.begin(), buffer.end(), 0);
        if (fp) {
            // The length was taken earlier, so a file that has shrunk since then ends up here.
            if (std::fread(buffer.data(), 1, count, fp.get()) != count) {
                print_message(link.out,
                              format_text("Error: Failed to read input data file %s.", path));
                return false;
            }
        } else {
            std::memcpy(buffer.data(), data + offset, count);
        }
        // Only the memory source needs the offset; the file keeps its own position.
        offset += count;
        return true;
    };

    int lastPercent = 0;
    for (size_t b = 0; b < blocks; ++b) {
        if (!fill(blockSize))
            return -1;
        const int rc = dfu_download(link.devh, 0, static_cast<uint16_t>(b), buffer.data(), blockSize);
        if (rc < 0) {
            print_message(link.out,
                          format_text("Error downloading block %u to device. Error: %d",
                                      static_cast<unsigned>(b), rc));
            return -1;
        }
        // The first block is given 500 polls and the later ones 25.
        if (wait_for_download_complete(link, b == 0 ? 500 : 25) != 0) {
            print_message(link.out, format_text("Error: device did not reach DNLOAD-IDLE after "
                                                "block %u",
                                                static_cast<unsigned>(b)));
            return -1;
        }
        // Counts the blocks before this one, so four blocks show 25, 50 and 75. The 100 is kept
        // for the confirmed end. An empty image skips the loop and with it the division by zero.
        const int percent = static_cast<int>(b * 100 / blocks);
        if (percent != lastPercent) {
            print_progress(link.out, percent);
            lastPercent = percent;
        }
    }

    // Numbering starts at 0, so the count of full blocks is also the next free number.
    const auto last = static_cast<uint16_t>(blocks);
    if (remainder != 0) {
        if (!fill(remainder))
            return -1;
        // The remainder goes out as a whole block: 1808 bytes of image are followed by 2288 zeros
        // when blocks are 4096 bytes.
        const int rc = dfu_download(link.devh, 0, last, buffer.data(), blockSize);
        if (rc < 0) {
            print_message(link.out,
                          format_text("Error downloading remainder to device. Error: %d", rc));
            return -1;
        }
        if (wait_for_download_complete(link, 25) != 0) {
            print_message(link.out,
                          "Error: device did not reach DNLOAD-IDLE after remainder block");
            return -1;
        }
    }

    // The empty download tells the device that the image is complete. An empty image goes straight
    // to this step.
    const int rc = dfu_download(link.devh, 0, last, nullptr, 0);
    if (rc < 0) {
        print_message(link.out, format_text("Error sending terminating download. Error: %d", rc));
        return -1;
    }
    if (wait_for_download_complete(link, 25) != 0) {
        print_message(link.out, "Error: device did not return to idle after terminating download");
        return -1;
    }

    pellin_dfu_dnload_notify(link.devh, 0, 1);
    print_progress(link.out, 100, true);
    return 0;
}

// The file at path is replaced only after the whole upload has been written and closed, so a
// failure leaves an earlier file as it was.
int read_dfu_image(DfuLink& link, const char* path, uint16_t blockSize, size_t maxSize)
{
    if (blockSize == 0) {
        print_message(link.out, "Error: Device reports no usable transfer size.");
        return -1;
    }
    std::string tempPath;
    FilePtr fp = create_temp_beside(path, tempPath);
    if (!fp) {
        print_message(link.out, "Error: Failed to open output data file.");
        return -1;
    }
    // Closes the stream before removing its file, and returns -1 so that callers can return its
    // result directly.
    auto fail = [&] {
        fp.reset();
        std::remove(tempPath.c_str());
        return -1;
    };

    std::vector<unsigned char> buffer(blockSize);
    size_t total = 0;
    // Wider than the 16-bit number sent, so that passing 0xFFFF is noticed instead of wrapping to
    // block 0.
    for (uint32_t block = 0;; ++block) {
        if (block > 0xFFFF) {
            print_message(link.out, "Error: Device sent more blocks than an upload can number.");
            return fail();
        }
        const int rc = dfu_upload(link.devh, 0, static_cast<uint16_t>(block), buffer.data(),
                                  blockSize);
        if (rc < 0) {
            link.out.Out(format_text("Error calling dfu_upload, status %i\n", rc));
            return fail();
        }
        // Firmware that is an exact multiple of the block size has no short block, so an empty
        // answer ends it.
        if (rc == 0)
            break;
        // Caps the reported count at the buffer's size, so the write below cannot read past it.
        const auto received = std::min<size_t>(static_cast<size_t>(rc), blockSize);
        if (maxSize != 0 && total + received > maxSize) {
            print_message(link.out, format_text("Error: Device sent more than the %zu bytes of "
                                                "its firmware.",
                                                maxSize));
            return fail();
        }
        if (std::fwrite(buffer.data(), 1, received, fp.get()) != received) {
            print_message(link.out, "Error: Failed to write output data file.");
            return fail();
        }
        total += received;
        // With blocks of 4096, firmware of 10000 bytes arrives as 4096, 4096 and 1808, and the
        // loop ends without asking for a fourth.
        if (received < blockSize)
            break; // a short block is the last one
    }
    // fclose flushes what is still buffered, so a full disk may show only here. The release keeps
    // FilePtr from closing the stream twice, and the rename is not tried if closing failed.
    if (std::fclose(fp.release()) != 0 || std::rename(tempPath.c_str(), path) != 0) {
        print_message(link.out, "Error: Failed to write output data file.");
        std::remove(tempPath.c_str());
        return -1;
    }
    return 0;
}

} // namespace oskor
