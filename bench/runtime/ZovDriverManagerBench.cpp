// A device refresh runs when the application opens (the analytics snapshot)
// and would run on every device change of a longer-lived manager; every
// device of another maker is matched against the brands file's patterns.

#include "runtime/audio/ZovDriverManager_OSX.h"

#include "platform/testing/ZovAudioHALFake.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// A machine of `count` devices: built-in halves, the maker's and other
// makers' interfaces, and some that are dropped or unsupported.
std::string MachineDescription(int count)
{
    static const char* const kinds[] = {
        R"("name": "Built-in", "transport": "bltn", "outputs": [2], "rates": [44100, 48000])",
        R"("name": "Pellin 8", "manufacturer": "Zovra", "transport": "usb ", "inputs": [10],
           "outputs": [12], "rates": [[44100, 192000]])",
        R"("name": "Scarlett 2i2", "manufacturer": "Focusrite", "transport": "usb ",
           "inputs": [2], "outputs": [2], "rates": [44100, 48000, 96000])",
        R"("transport": "blue", "outputs": [2], "rates": [44100])",
        R"("name": "Old Box", "transport": "usb ", "outputs": [2], "rates": [32000])",
        R"("name": "Group", "transport": "grup", "inputs": [2], "rates": [48000])",
    };
    std::string text = R"({"default_output": 1, "bluetooth": [{"address": "00-1A-7D-DA-71-13",
                          "name": "Headset"}], "devices": [)";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ",";
        const std::string uid = (i % 6 == 3 ? "00-1A-7D-DA-71-13:" : "uid-") + std::to_string(i);
        text += "{\"uid\": \"" + uid + "\", " + kinds[i % 6] + "}";
    }
    return text + "]}";
}

// A brands file of `count` brands with two patterns each.
std::filesystem::path WriteBrands(int count)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("zov-bench-brands-" + std::to_string(::getpid()) + ".json");
    std::ofstream out(path);
    out << "{";
    for (int i = 0; i < count; ++i)
        out << (i ? "," : "") << "\"Brand" << i << "\": {\"patterns\": [\"model" << i
            << "\\\\s*mk\\\\d+\", \"^box" << i << "$\"], \"priority\": \"medium\"}";
    out << "}";
    return path;
}

void BM_RefreshFakeMachine(benchmark::State& state)
{
    const auto hal = ZovAudioHALFake::FromJSON(MachineDescription(static_cast<int>(state.range(0))));
    const std::filesystem::path brands = WriteBrands(20);
    ZovDriverManager_OSX manager(hal);
    manager.SetBrandsFilePath(brands);
    manager.mSnapshotOnly = true;
    for (auto _ : state) {
        manager.Refresh();
        benchmark::DoNotOptimize(manager.mConnectedDevices.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::filesystem::remove(brands);
}
BENCHMARK(BM_RefreshFakeMachine)->Arg(6)->Arg(60);

void BM_MatchThirdPartyBrand(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::filesystem::path brands = WriteBrands(count);
    ZovDriverManager manager;
    manager.SetBrandsFilePath(brands);
    manager.LoadThirdPartyBrands();
    ZovDriverManager::Device device;
    device.mName = "Box" + std::to_string(count - 1);
    device.mID = "usb:1234";
    device.mManufacturer = "Someone";
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.MatchThirdPartyBrand(device));
    state.SetItemsProcessed(state.iterations() * count);
    std::filesystem::remove(brands);
}
BENCHMARK(BM_MatchThirdPartyBrand)->Arg(5)->Arg(50);

} // namespace
