#pragma once
// The daily cap of error events: a counter of the current 24-hour window and
// the usage file "zov_usage.json" ({"timestamp": "%FT%TZ", "num_sent_today":
// N}) in the crash-reporter folder. The counter and the file change under
// one mutex, so error reports of several threads count one by one. The
// window is tested at start and at every error, so a long run sends again
// once a new window began.
//
//     CrashReporting_UsageState& usage = CrashReporting_UsageState::Get();
//     usage.Parse(folder);                 // at start
//     if (usage.CountOne(cap)) { send(); usage.Save(); }

#include "foundation/json/ZovJsonDocument.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CrashReporting_UsageState {
public:
    static constexpr const char* kFileName = "zov_usage.json";

    static CrashReporting_UsageState& Get();

    // Loads the usage file of folder (made when missing; a file in its place
    // is removed). An unusable folder is the assertion "false": counting goes
    // on in memory and nothing is saved.
    void Parse(const std::filesystem::path& folder);
    // Counts one error in the current window (a new one when the stored one
    // is over). False when the cap was already reached: the counter stays
    // at the cap and the first refusal of a window writes the warning.
    [[nodiscard]] bool CountOne(uint32_t cap);
    // Stores the counter in the file (after an error was sent).
    void Save();

    int32_t GetCount() const;
    void Reset();

private:
    // The stored window began at most 86 400 s ago.
    bool IsWindowCurrent() const;
    void StartWindow();
    std::chrono::system_clock::time_point Now() const;

    mutable std::mutex mMutex;
    std::filesystem::path mFile;
    std::shared_ptr<ZovJsonDocument> mState;
    int32_t mCount = 0;
    bool mWarned = false;
};
