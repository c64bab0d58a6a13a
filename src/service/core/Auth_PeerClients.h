#pragma once
// The service's clients of two peers that speak the object-tree protocol:
// the recording application's device service and the DSP mixer engine. Each
// is a counted process-wide singleton: the first acquire connects, the last
// release shuts the client down (pending requests fail, reconnecting stops).
// Both exist only outside command-line mode.

#include "foundation/ZovSingleton.h"
#include "tree/ZovClnt_Client.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Auth_SrvCloudPlugin;

class Auth_DeviceClient : public ZovClnt_Client, public ZovSingleton<Auth_DeviceClient> {
public:
    static constexpr const char* kClientName = "authsrv";
    static constexpr const char* kServiceType = "_zovdevice._tcp.";
    static constexpr const char* kIsPluginUsedPath = "/sessions/is_plugin_used";

    // An error key, or none when the plug-ins are not in use.
    using AvailabilityFn = std::function<void(const std::optional<std::string>& errorKey)>;

    // The port of the feature key default_deviced_port; -1 leaves the client
    // without a server (nothing browses for one).
    Auth_DeviceClient();
    explicit Auth_DeviceClient(int32_t port);

    // Singleton hooks: Initialize connects; Shutdown is the client's (pending
    // requests fail, reconnecting stops).
    void Initialize();
    void Shutdown() override;

    // Asks the recording application whether the plug-ins (and the cloud
    // plug-in's content owner and dependencies) are in use. Not connected:
    // the completion runs at once with none.
    void GetPluginReloadAvailability(const std::vector<std::string>& ids,
                                     const std::shared_ptr<Auth_SrvCloudPlugin>& plugin,
                                     AvailabilityFn completion);
    void GetPluginReloadAvailability(const std::string& id,
                                     const std::shared_ptr<Auth_SrvCloudPlugin>& plugin,
                                     AvailabilityFn completion);

    // The reply's meaning: the error key of an error text or of the reply's
    // "plugin_used" and "recording" flags, else none.
    static std::optional<std::string> InterpretReply(const std::string& error,
                                                     const ZovJsonValue& data);
    // The request's data for the ids and the plug-in.
    static void BuildRequest(const std::vector<std::string>& ids, const Auth_SrvCloudPlugin* plugin,
                             ZovJsonDocument& out);
};

class Auth_MixerServerClient : public ZovClnt_Client, public ZovSingleton<Auth_MixerServerClient> {
public:
    static constexpr const char* kClientName = "auth";
    static constexpr const char* kServiceType = "_zovmixer._tcp.";
    static constexpr int32_t kPort = 4710;

    Auth_MixerServerClient();

    void Initialize();
    void Shutdown() override;
};
