// The firmware tool's own cost per block: a 1 MiB image downloaded to, and
// read back from, a device that answers every request at once. Real devices
// should be limited by USB alone.

#include "dfu.h"
#include "fake/FakeDfuDevice.h"
#include "fake/FakeDfuIo.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Both benchmarks build an OpenDevice for the block size in their argument, wrap its handle, clock
// and output in a DfuLink, and move the whole image once per iteration. The device's transfer size
// and the size given to the transfer call come from that same argument, so the two agree. The
// block sizes registered here all divide kImageSize exactly, so no transfer ends in a short data
// block.
constexpr size_t kImageSize = 1 << 20;

// Members are destroyed in reverse order, so the handle goes before the backend it was opened
// from.
struct OpenDevice {
    explicit OpenDevice(uint16_t block)
    {
        oskor::FakeDfuConfig config;
        config.startInDfu = true;
        config.transferSize = block;
        config.record = false;
        config.firmware.assign(kImageSize, 0x5A);
        device = &usb.Add(config);
        auto listed = usb.ListDevices();
        listed.at(0)->Open(handle);
    }
    oskor::FakeUsbBackend usb;
    oskor::FakeDfuDevice* device = nullptr;
    std::unique_ptr<oskor::UsbHandle> handle;
    oskor::FakeClock clock;
    oskor::NullOutput out;
};

void BM_DownloadImage(benchmark::State& state)
{
    const auto block = static_cast<uint16_t>(state.range(0));
    OpenDevice dev(block);
    const std::vector<unsigned char> image(kImageSize, 0xA5);
    oskor::DfuLink link{*dev.handle, dev.clock, dev.out};
    for (auto _ : state) {
        if (oskor::write_dfu_image(link, false, nullptr, image.data(), image.size(), block) != 0)
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSize);
    // One iteration counts 1048576 / 64 = 16384 blocks at the smallest size and 256 at 4096.
    state.counters["blocks/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * (kImageSize / block), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DownloadImage)->Arg(64)->Arg(512)->Arg(4096);

void BM_UploadImage(benchmark::State& state)
{
    const auto block = static_cast<uint16_t>(state.range(0));
    OpenDevice dev(block);
    oskor::DfuLink link{*dev.handle, dev.clock, dev.out};
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("oskor-dfu-bench-" + std::to_string(::getpid()) + ".bin"))
                                 .string();
    for (auto _ : state) {
        // One device serves all iterations, so this runs before each read, inside the measured
        // time.
        dev.device->RewindUpload();
        if (oskor::read_dfu_image(link, path.c_str(), block) != 0)
            state.SkipWithError("upload failed");
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSize);
}
BENCHMARK(BM_UploadImage)->Arg(64)->Arg(4096);

} // namespace
