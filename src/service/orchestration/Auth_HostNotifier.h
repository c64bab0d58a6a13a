#pragma once
// The orchestration room's share of the host-program notifications: the
// rescan of the recording application, and the deferred notification of the
// Kelto Meter and the mixer engine, told once after the last DSP-platform
// work of a burst has left the download queue. Main context only.

#include "service/core/Auth_HostNotifications.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Auth_DeviceClient;
class Auth_MixerServerClient;
class ZovDispatch;

class Auth_HostNotifier : public Auth_HostNotifications,
                          public std::enable_shared_from_this<Auth_HostNotifier> {
public:
    static constexpr std::chrono::microseconds kCheckInterval{2'000'000};
    // Re-checks while DSP-platform work is pending, before telling anyway.
    static constexpr uint32_t kMaxRetries = 900;

    // What the room asks of the rooms above it, handed in by the
    // composition root.
    struct Links {
        // The catalogue type of the installed item of that id, else of the
        // served plug-in or content item; none when there is neither.
        std::function<std::optional<std::string>(const std::string& id)> mItemType;
        // True while the download manager holds DSP-platform plug-ins or the
        // DSP software; none: never.
        std::function<bool()> mDspWorkPending;
        // The recording application's client (the one core's start-up made);
        // none, or a null answer: the rescan is not sent.
        std::function<std::shared_ptr<Auth_DeviceClient>()> mDeviceClient;
        // The mixer engine's client (the one core's start-up made), asked
        // when the deferred notification is told; none, or a null answer:
        // the mixer engine is not told.
        std::function<std::shared_ptr<Auth_MixerServerClient>()> mMixerClient;
        // The dispatcher whose main context the deferred notification's
        // checks wait on (the service context's, held weakly); none, or gone:
        // no check is posted.
        std::weak_ptr<ZovDispatch> mDispatch;
    };

    explicit Auth_HostNotifier(Links links);

    void SendRescanPlugins(const std::vector<std::string>& ids,
                           const std::vector<std::string>& paths,
                           const std::string& defaultType) override;
    void ScheduleKelto2MeterNotify() override;

    [[nodiscard]] bool IsMeterNotifyPending() const { return mState.mPending; }
    [[nodiscard]] uint32_t GetMeterNotifyRetries() const { return mState.mRetries; }

private:
    struct State {
        bool mPending = false;
        uint32_t mRetries = 0;
    };
    // The check posted by ScheduleKelto2MeterNotify; ends when the room is gone.
    static void Check(const std::weak_ptr<Auth_HostNotifier>& weak);
    void PostCheck();

    Links mLinks;
    State mState;
};
