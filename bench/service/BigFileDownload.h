#pragma once
// What the two download benchmarks prepare the same way: a file of the given
// size served by the fake web API (one child process for the whole run), its
// https URL by address (aria2c has no host mapping, and the certificate names
// the address too), and a fresh folder on tmpfs whose "home" the download
// and stage folders follow, removed at the end.

#include "support/FakeWebApi/FakeWebApiProcess.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace servicebench {

class BigFileDownload {
public:
    BigFileDownload() = default;
    ~BigFileDownload()
    {
        std::error_code ignored;
        if (!mFolder.empty())
            std::filesystem::remove_all(mFolder, ignored);
    }
    BigFileDownload(const BigFileDownload&) = delete;
    BigFileDownload& operator=(const BigFileDownload&) = delete;

    // False, with the benchmark skipped and the reason given, when the fake
    // or the folder is not there.
    bool Prepare(benchmark::State& state, const std::string& path, uint64_t size,
                 const std::string& folderPrefix)
    {
        static fakeweb::FakeWebApiProcess fake(ZOV_FAKE_WEB_API);
        if (!fake.Started()) {
            state.SkipWithError(fake.Problem().c_str());
            return false;
        }
        if (!fake.LoadVersionTable(R"({"plugins":{},"files":{")" + path + R"(":{"size":)" +
                                   std::to_string(size) + "}}}")) {
            state.SkipWithError("the version table did not load");
            return false;
        }
        std::string folder = "/dev/shm/" + folderPrefix + "XXXXXX";
        if (!::mkdtemp(folder.data())) {
            state.SkipWithError("no tmpfs folder");
            return false;
        }
        mFolder = folder;
        ::setenv("HOME", (mFolder / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (mFolder / "home/.local/share").c_str(), 1);
        mURL = fake.HttpsURL(path, "127.0.0.1");
        mCABundle = fake.CABundle();
        return true;
    }

    const std::string& URL() const { return mURL; }
    const std::string& CABundle() const { return mCABundle; }
    const std::filesystem::path& Folder() const { return mFolder; }

private:
    std::filesystem::path mFolder;
    std::string mURL;
    std::string mCABundle;
};

} // namespace servicebench
